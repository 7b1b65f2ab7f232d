/*
 * Reads and sets the volume of the sound server's default sink as a left and a right mixer level.
 * Each request is an asynchronous server operation: Complete starts it and waits, while a callback
 * fills a query struct on the caller's stack, whose content counts only if the wait succeeded. A
 * write queries the sink first, because it needs the sink's index and channel layout to build one
 * volume per channel. Both directions go through the two conversion functions at the end, which
 * round to the nearest step.
 */
#include "platform/mixer/PulseMixerDriver.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/audio/PulseConnection.h"
#include "platform/mixer/Mixer.h"

namespace {

bool IsLeft(pa_channel_position_t position) {
    switch (position) {
        case PA_CHANNEL_POSITION_FRONT_LEFT:
        case PA_CHANNEL_POSITION_REAR_LEFT:
        case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER:
        case PA_CHANNEL_POSITION_SIDE_LEFT:
        case PA_CHANNEL_POSITION_TOP_FRONT_LEFT:
        case PA_CHANNEL_POSITION_TOP_REAR_LEFT:
            return true;
        default:
            return false;
    }
}

bool IsRight(pa_channel_position_t position) {
    switch (position) {
        case PA_CHANNEL_POSITION_FRONT_RIGHT:
        case PA_CHANNEL_POSITION_REAR_RIGHT:
        case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER:
        case PA_CHANNEL_POSITION_SIDE_RIGHT:
        case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT:
        case PA_CHANNEL_POSITION_TOP_REAR_RIGHT:
            return true;
        default:
            return false;
    }
}

// Lives on the stack of the waiting call, so no callback may run once that call has returned; it
// would write through a dangling pointer.
struct SinkQuery {
    bool done = false;
    bool found = false;
    std::uint32_t index = PA_INVALID_INDEX;
    pa_cvolume volume{};
    pa_channel_map map{};
};

// libpulse calls this with the sink's data and eol 0, then with eol nonzero and no data: positive
// at the end of the list, negative on an error such as an unknown sink. In the error case found
// stays false.
void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* query = static_cast<SinkQuery*>(data);
    if (eol != 0) {
        query->done = true;
        return;
    }
    if (!info) return;
    query->found = true;
    query->index = info->index;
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
    bool Open() { return Connection() != nullptr; }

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
        // Positions can be matched to volumes only if both lists have the same length; otherwise
        // every channel counts as mono and gets the louder level.
        bool mapped = sink.map.channels == sink.volume.channels;
        // All channels of one side get the same value, so a difference between front and rear is
        // levelled out. With left 65535 and right 0 on a 5.1 sink, the left channels, centre and
        // bass get 65536 and the right channels 0.
        for (unsigned i = 0; i < volume.channels; ++i) {
            pa_channel_position_t position = mapped ? sink.map.map[i] : PA_CHANNEL_POSITION_MONO;
            // A channel on neither side (mono, centre, bass) follows the louder side.
            volume.values[i] = IsLeft(position) ? left : IsRight(position) ? right : std::max(left, right);
        }
        SuccessQuery result;
        // Two conditions: the server answered in time, and its answer was that it accepted the
        // volume.
        return Complete([&](pa_context* context) {
                   return pa_context_set_sink_volume_by_index(context, sink.index, &volume, OnSuccess, &result);
               }) &&
               result.success;
    }

  private:
    // The process's server connection: the one held while it lasts, a new one once the server
    // went away (it may be back), null while none answers.
    CPulseConnection* Connection() {
        // Checked before every operation, so an open driver outlives a server restart. After the
        // reset the pointer stays null unless Shared sets it.
        if (!m_connection || m_connection->Lost()) {
            m_connection.reset();
            CPulseConnection::Shared(&m_connection);
        }
        return m_connection.get();
    }

    // Starts an operation with `start` and waits for it under the main-loop lock; false when
    // there is no server, the operation could not start or the server did not answer in time
    // (it is then cancelled, so its callback never runs).
    template <class Start>
    bool Complete(Start start) {
        CPulseConnection* connection = Connection();
        if (!connection) return false;
        // The context may be touched only with the main loop held, so one lock spans both starting
        // the operation and waiting for it.
        connection->Lock();
        const bool done = connection->WaitFor(start(connection->Context()));
        connection->Unlock();
        return done;
    }

    SinkQuery QuerySink() {
        SinkQuery query;
        // The sink's data may arrive before the wait gives up; found is then cleared so that an
        // unfinished query does not pass for a complete one.
        if (!Complete([&](pa_context* context) {
                return pa_context_get_sink_info_by_name(context, "@DEFAULT_SINK@", OnSinkInfo, &query);
            }))
            query.found = false;
        return query;
    }

    // The loudest channel on one side; a sink with no channel on that side (mono) gives its
    // loudest channel.
    static pa_volume_t SideVolume(const SinkQuery& sink, bool (*onSide)(pa_channel_position_t)) {
        pa_volume_t loudest = PA_VOLUME_MUTED;
        // Tells a silent side from a missing one: a left channel at 0 must read as 0, not as the
        // sink's loudest channel.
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

    std::shared_ptr<CPulseConnection> m_connection;
};

}  // namespace

// Connects at once, so that a missing server shows when the mixer is opened and not at the first
// read.
std::unique_ptr<IMixerDriver> OpenPulseMixerDriver() {
    auto driver = std::make_unique<PulseMixerDriver>();
    if (!driver->Open()) return nullptr;
    return driver;
}

// Adding half the divisor rounds to nearest: 32768 gives 32769, and 65535 gives exactly 65536.
std::uint32_t MixerLevelToSinkVolume(DWORD level) {
    std::uint64_t clamped = std::min<DWORD>(level, kMixerLevelMax);
    return static_cast<std::uint32_t>((clamped * PA_VOLUME_NORM + kMixerLevelMax / 2) / kMixerLevelMax);
}

// Undoes MixerLevelToSinkVolume exactly for every level in range, so a level written reads back
// unchanged: 32769 gives 32768 again. Sink volume 32768 also reads as 32768, since there is one
// more sink step than there are levels.
DWORD SinkVolumeToMixerLevel(std::uint32_t volume) {
    if (volume >= PA_VOLUME_NORM) return kMixerLevelMax;
    return static_cast<DWORD>((std::uint64_t{volume} * kMixerLevelMax + PA_VOLUME_NORM / 2) / PA_VOLUME_NORM);
}
