/*
 * Reads and sets the default sink's volume through PulseAudio, turning its asynchronous calls into
 * blocking ones. PulseSession turns the main loop until a condition holds, the connection fails or
 * time runs out; the callbacks fill a query struct on the caller's stack and set its done flag,
 * which ends the wait. PulseMixerDriver looks the sink up afresh for each operation, folds its
 * channels into left and right when reading and spreads two levels over them when writing. A
 * session must be connected before it is queried, which OpenPulseMixerDriver sees to.
 */
#include "platform/mixer/PulseMixerDriver.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

#include "platform/mixer/Mixer.h"

namespace {

// One client connection with its own main loop, run only on the calling thread.
class PulseSession {
public:
    PulseSession() = default;
    // The session owns its loop and context; a copy would free them a second time.
    PulseSession(const PulseSession&) = delete;
    PulseSession& operator=(const PulseSession&) = delete;
    ~PulseSession() {
        // The context works through the loop's API, so it has to go before the loop. The null
        // checks cover a Connect that stopped part way, which leaves its cleanup to this
        // destructor.
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        if (m_loop) pa_mainloop_free(m_loop);
    }

    bool Connect() {
        m_loop = pa_mainloop_new();
        if (!m_loop) return false;
        m_context = pa_context_new(pa_mainloop_get_api(m_loop), "Spinvale");
        if (!m_context) return false;
        // A result of zero or more only means the attempt has started. The loop must run until the
        // context is ready before any query is sent.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        return RunUntil([this] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; });
    }

    pa_context* Context() const { return m_context; }

    // Runs `op` to its end; false when it could not start, the connection failed or the server
    // did not answer in time (the operation is then cancelled so its callback never runs).
    template <class Done>
    bool Complete(pa_operation* op, Done done) {
        if (!op) return false;
        bool finished = RunUntil(done);
        // The callback writes into a local variable of the caller, so a reply arriving after the
        // return would hit a dead stack frame.
        if (!finished) pa_operation_cancel(op);
        pa_operation_unref(op);
        return finished;
    }

private:
    template <class Done>
    bool RunUntil(Done done) {
        // One deadline covers the whole wait, however many turns it takes, and a steady clock
        // ignores changes to the system time.
        auto deadline = std::chrono::steady_clock::now() + kPulseMixerTimeout;
        // Tested before the connection state, so an answer that has already arrived counts even if
        // the connection has failed since.
        while (!done()) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) return false;
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return false;
            auto wait = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
            // The wait cannot be negative here, which prepare would take as no time limit. The cap
            // of one second keeps it within an int: with 3,000,000 microseconds left it polls for
            // at most 1,000,000, then looks again.
            if (pa_mainloop_prepare(m_loop, static_cast<int>(std::min<long long>(wait, 1000000))) < 0 ||
                pa_mainloop_poll(m_loop) < 0 || pa_mainloop_dispatch(m_loop) < 0)
                return false;
        }
        return true;
    }

    pa_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
};

bool IsLeft(pa_channel_position_t position) {
    switch (position) {
    case PA_CHANNEL_POSITION_FRONT_LEFT:
    case PA_CHANNEL_POSITION_REAR_LEFT:
    case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER:
    case PA_CHANNEL_POSITION_SIDE_LEFT:
    case PA_CHANNEL_POSITION_TOP_FRONT_LEFT:
    case PA_CHANNEL_POSITION_TOP_REAR_LEFT: return true;
    // Centre, bass and mono positions fail both this test and IsRight, which is how WriteSpeakers
    // recognises a channel on neither side.
    default: return false;
    }
}

bool IsRight(pa_channel_position_t position) {
    switch (position) {
    case PA_CHANNEL_POSITION_FRONT_RIGHT:
    case PA_CHANNEL_POSITION_REAR_RIGHT:
    case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER:
    case PA_CHANNEL_POSITION_SIDE_RIGHT:
    case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT:
    case PA_CHANNEL_POSITION_TOP_REAR_RIGHT: return true;
    default: return false;
    }
}

struct SinkQuery {
    // Kept apart from found because a query can finish without having delivered a sink.
    bool done = false;
    bool found = false;
    std::uint32_t index = PA_INVALID_INDEX;
    pa_cvolume volume{};
    pa_channel_map map{};
};

void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* query = static_cast<SinkQuery*>(data);
    // The callback runs for the sink and then once more with eol set: positive at the end of the
    // list, negative on an error. Either one ends the wait, and after an error found is still
    // false.
    if (eol != 0) {
        query->done = true;
        return;
    }
    if (!info) return;
    query->found = true;
    query->index = info->index;
    // Copied by value, since info is valid only during the callback.
    query->volume = info->volume;
    query->map = info->channel_map;
}

struct SuccessQuery {
    bool done = false;
    bool success = false;
};

void OnSuccess(pa_context*, int success, void* data) {
    auto* query = static_cast<SuccessQuery*>(data);
    query->success = success != 0;
    query->done = true;
}

class PulseMixerDriver final : public IMixerDriver {
public:
    bool Open() { return m_session.Connect(); }

    bool HasSpeakers() override { return QuerySink().found; }

    std::optional<SpeakerLevels> ReadSpeakers() override {
        SinkQuery sink = QuerySink();
        if (!sink.found) return std::nullopt;
        return SpeakerLevels{SinkVolumeToMixerLevel(SideVolume(sink, IsLeft)),
                             SinkVolumeToMixerLevel(SideVolume(sink, IsRight))};
    }

    bool WriteSpeakers(const SpeakerLevels& levels) override {
        SinkQuery sink = QuerySink();
        if (!sink.found || sink.volume.channels == 0) return false;
        pa_volume_t left = MixerLevelToSinkVolume(levels.left);
        pa_volume_t right = MixerLevelToSinkVolume(levels.right);
        pa_cvolume volume{};
        volume.channels = sink.volume.channels;
        // If the map does not describe the same number of channels, its positions are ignored and
        // each channel is treated as mono.
        bool mapped = sink.map.channels == sink.volume.channels;
        // With levels 20000 and 40000 on a 5.1 sink, the left channels get 20000 and the right
        // ones, centre and bass get 40001. Differences between front and rear on one side are
        // overwritten.
        for (unsigned i = 0; i < volume.channels; ++i) {
            pa_channel_position_t position = mapped ? sink.map.map[i] : PA_CHANNEL_POSITION_MONO;
            // A channel on neither side (mono, centre, bass) follows the louder side.
            volume.values[i] = IsLeft(position)    ? left
                               : IsRight(position) ? right
                                                                        : std::max(left, right);
        }
        SuccessQuery result;
        pa_operation* op =
            pa_context_set_sink_volume_by_index(m_session.Context(), sink.index, &volume, OnSuccess, &result);
        // The wait can end well and the server still have refused, so both results count.
        return m_session.Complete(op, [&] { return result.done; }) && result.success;
    }

private:
    SinkQuery QuerySink() {
        SinkQuery query;
        pa_operation* op =
            pa_context_get_sink_info_by_name(m_session.Context(), "@DEFAULT_SINK@", OnSinkInfo, &query);
        // The sink may have arrived before the wait failed; dropping it keeps a half-finished
        // query from passing as an answer.
        if (!m_session.Complete(op, [&] { return query.done; })) query.found = false;
        return query;
    }

    // The loudest channel on one side; a sink with no channel on that side (mono) gives its
    // loudest channel.
    static pa_volume_t SideVolume(const SinkQuery& sink, bool (*onSide)(pa_channel_position_t)) {
        pa_volume_t loudest = PA_VOLUME_MUTED;
        // Tells a muted side from a missing one. A muted left channel reads as 0, while a sink
        // with no left channel falls back to its loudest.
        bool any = false;
        if (sink.map.channels == sink.volume.channels) {
            for (unsigned i = 0; i < sink.volume.channels; ++i) {
                if (!onSide(sink.map.map[i])) continue;
                loudest = std::max(loudest, sink.volume.values[i]);
                any = true;
            }
        }
        return any ? loudest : pa_cvolume_max(&sink.volume);
    }

    PulseSession m_session;
};

}  // namespace

std::unique_ptr<IMixerDriver> OpenPulseMixerDriver() {
    auto driver = std::make_unique<PulseMixerDriver>();
    if (!driver->Open()) return nullptr;
    return driver;
}

std::uint32_t MixerLevelToSinkVolume(DWORD level) {
    std::uint64_t clamped = std::min<DWORD>(level, kMixerLevelMax);
    // Adding half the divisor rounds to nearest: 32767 stays 32767 and 32768 becomes 32769.
    // SinkVolumeToMixerLevel turns 32769 back into 32768, and each level in range survives the
    // round trip.
    return static_cast<std::uint32_t>((clamped * PA_VOLUME_NORM + kMixerLevelMax / 2) / kMixerLevelMax);
}

DWORD SinkVolumeToMixerLevel(std::uint32_t volume) {
    // Amplified sinks go above the normal volume and are reported as full, so writing such a
    // reading back lowers them to normal.
    if (volume >= PA_VOLUME_NORM) return kMixerLevelMax;
    return static_cast<DWORD>((std::uint64_t{volume} * kMixerLevelMax + PA_VOLUME_NORM / 2) / PA_VOLUME_NORM);
}
