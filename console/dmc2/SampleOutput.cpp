/*
 * Delivers mixed samples to PulseAudio, or to a clock that takes the place of a device.
 * OpenSampleOutput chooses between them from the setting and falls back to the clock only for
 * Auto. Both kinds pace their caller by blocking in Write. PulseOutput has no thread of its own,
 * so its main loop advances only while Open or Write turns it. Interrupt sets a flag that nothing
 * clears, so an interrupted output cannot be used again.
 */
#include "console/dmc2/SampleOutput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace {

constexpr std::chrono::milliseconds kConnectTimeout{3000};
// How far the stream runs ahead of what is heard.
constexpr std::chrono::milliseconds kLatency{50};

class PulseOutput final : public ISampleOutput {
public:
    // Open may stop half-way, so each handle is tested. The loop is freed last because the context
    // and the stream work through it.
    ~PulseOutput() override {
        if (m_stream) {
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        if (m_loop) pa_mainloop_free(m_loop);
    }

    bool Open(DWORD rate) {
        m_loop = pa_mainloop_new();
        if (!m_loop) return false;
        m_context = pa_context_new(pa_mainloop_get_api(m_loop), "Spinvale");
        // NOAUTOSPAWN keeps the library from launching a server, so a machine without one fails
        // here and the caller can fall back.
        if (!m_context || pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        // One deadline covers both stages: a server that takes 2 seconds to accept the context
        // leaves 1 second for the stream.
        auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
        if (!RunUntil(deadline, [this] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; })) return false;

        pa_sample_spec spec{PA_SAMPLE_S16LE, rate, 2};
        m_stream = pa_stream_new(m_context, "Samples", &spec, nullptr);
        if (!m_stream) return false;
        // At 48000 frames per second and 4 bytes a frame, 50 ms comes to 9600 bytes.
        auto latencyBytes = static_cast<uint32_t>(pa_usec_to_bytes(
            std::chrono::duration_cast<std::chrono::microseconds>(kLatency).count(), &spec));
        pa_buffer_attr attr{};
        // A value of -1 leaves the choice to the server; only the target length is set here.
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = latencyBytes;
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        // ADJUST_LATENCY makes the target length cover the device's own latency as well as the
        // stream's buffer.
        if (pa_stream_connect_playback(m_stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0)
            return false;
        return RunUntil(deadline, [this] { return pa_stream_get_state(m_stream) == PA_STREAM_READY; });
    }

    bool Write(const std::int16_t* samples, size_t frames) override {
        const auto* data = reinterpret_cast<const uint8_t*>(samples);
        size_t left = frames * 2 * sizeof(std::int16_t);
        while (left > 0) {
            // Tested on every pass, because the wait below can end through an interrupt or a lost
            // connection as well as through new room.
            if (m_interrupted.load(std::memory_order_acquire) || !Healthy()) return false;
            size_t writable = pa_stream_writable_size(m_stream);
            if (writable == static_cast<size_t>(-1)) return false;
            if (writable == 0) {
                // Waits for the server to ask for more (or for Interrupt's wake-up).
                if (pa_mainloop_iterate(m_loop, 1, nullptr) < 0) return false;
                continue;
            }
            // The server may take a period in pieces: with room for 1200 of 1920 bytes, 1200 go
            // now and 720 on a later pass.
            size_t chunk = std::min(writable, left);
            if (pa_stream_write(m_stream, data, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) return false;
            data += chunk;
            left -= chunk;
        }
        // One pass that does not block. Without it, a run of Writes that all found room would
        // never turn the loop, so data would not be sent on and state changes would go unseen.
        return pa_mainloop_iterate(m_loop, 0, nullptr) >= 0 && Healthy();
    }

    void Interrupt() override {
        // The flag is set before the wake-up, so the Write that wakes finds it on its next test.
        m_interrupted.store(true, std::memory_order_release);
        if (m_loop) pa_mainloop_wakeup(m_loop);
    }

    std::string Name() const override { return "PulseAudio"; }

private:
    bool Healthy() const {
        return pa_context_get_state(m_context) == PA_CONTEXT_READY && pa_stream_get_state(m_stream) == PA_STREAM_READY;
    }

    // Turns the loop until `done` holds; false when the context or stream fails or the deadline
    // passes. States change only while the loop is dispatched, so they are read afresh after every
    // turn. The stream is still null while the context connects.
    template <class Done>
    bool RunUntil(std::chrono::steady_clock::time_point deadline, Done done) {
        while (!done()) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) return false;
            if (m_stream && !PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) return false;
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return false;
            auto wait = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
            // The wait is in microseconds and capped at one second, which fits an int; a longer
            // remainder just takes more turns.
            if (pa_mainloop_prepare(m_loop, static_cast<int>(std::min<long long>(wait, 1000000))) < 0 ||
                pa_mainloop_poll(m_loop) < 0 || pa_mainloop_dispatch(m_loop) < 0)
                return false;
        }
        return true;
    }

    // The loop and stream belong to the opening thread until the mixing thread takes them over;
    // only pa_mainloop_wakeup is called from elsewhere.
    pa_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    std::atomic<bool> m_interrupted{false};
};

class DummyOutput final : public ISampleOutput {
public:
    explicit DummyOutput(DWORD rate) : m_rate(rate) {}

    bool Write(const std::int16_t*, size_t frames) override {
        auto now = std::chrono::steady_clock::now();
        // After a stall the clock starts afresh instead of racing to catch up.
        if (m_next < now - std::chrono::seconds(1)) m_next = now;
        // Each deadline builds on the last one instead of on the present time, so small delays do
        // not add up. With 480 frames at 48000, a Write entered 3 ms after the previous deadline
        // waits only 7 ms.
        m_next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(static_cast<double>(frames) / m_rate));
        std::unique_lock<std::mutex> lock(m_lock);
        m_wake.wait_until(lock, m_next, [this] { return m_interrupted; });
        return !m_interrupted;
    }

    void Interrupt() override {
        {
            // Without the lock, the notification could fall between the waiter's test of the flag
            // and its sleep, and the Write would wait out its full period.
            std::lock_guard<std::mutex> lock(m_lock);
            m_interrupted = true;
        }
        m_wake.notify_all();
    }

    std::string Name() const override { return "Dummy Output"; }

private:
    const DWORD m_rate;
    std::chrono::steady_clock::time_point m_next = std::chrono::steady_clock::now();
    // Guards m_interrupted between the mixing thread and Interrupt's caller; a leaf lock.
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_interrupted = false;
};

}  // namespace

AudioOutputSetting AudioOutputFromEnvironment() {
    const char* value = std::getenv("AUDIO_OUTPUT");
    std::string_view setting = value ? value : "";
    // The match is exact and case-sensitive, so "Pulse" ends up as Auto.
    if (setting == "pulse") return AudioOutputSetting::Pulse;
    if (setting == "dummy") return AudioOutputSetting::Dummy;
    if (setting == "none") return AudioOutputSetting::None;
    return AudioOutputSetting::Auto;
}

std::unique_ptr<ISampleOutput> OpenSampleOutput(AudioOutputSetting setting, DWORD rate) {
    if (setting == AudioOutputSetting::None) return nullptr;
    if (setting != AudioOutputSetting::Dummy) {
        auto pulse = std::make_unique<PulseOutput>();
        // When Open fails, the destructor releases whatever it had created before the next choice
        // is tried.
        if (pulse->Open(rate)) return pulse;
        if (setting == AudioOutputSetting::Pulse) return nullptr;
    }
    return std::make_unique<DummyOutput>(rate);
}
