/*
 * Tests CPulseOutput against running sound servers, with the fixture refusing to run a test when
 * none is configured. Sound is checked from both ends: the output's own frame counters and timing
 * on one side, and a recording of the sink's monitor on the other. Calls that may block run on a
 * second thread, so that the test thread can flush them, stop the server or sample the counters
 * meanwhile. The remaining tests cover an unreachable server and the list of devices with their
 * sinks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "platform/audio/AudioDevices.h"
#include "platform/audio/PulseOutput.h"
#include "tests/fixtures/TestFixtures.h"
#include "tests/platform/audio/FlushCases.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Makes interleaved 16-bit samples with the same sine in each channel. An amplitude of 0.5 peaks
// near 16384, and 1.5 s at 22050 Hz gives 33075 frames.
std::vector<BYTE> Tone(const DeviceFormat& format, double seconds, double frequency = 1000, double amplitude = 0.5) {
    const auto frames = static_cast<std::size_t>(seconds * format.rate);
    std::vector<std::int16_t> samples(frames * format.channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const double value = amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(i) / format.rate);
        for (WORD c = 0; c < format.channels; ++c)
            samples[i * format.channels + c] = static_cast<std::int16_t>(std::lround(value * 32767));
    }
    // Two bytes per sample, copied in the machine's own byte order.
    std::vector<BYTE> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

class PulseOutput : public testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so a missing server shows up as
    // this one message.
    void SetUp() override { ASSERT_TRUE(fixtures::PulseServerConfigured()) << "needs the PULSE fixture"; }
};

TEST_F(PulseOutput, PlaysOnTheChosenSinkAtRealTimePace) {
    struct Row {
        const char* sink;
        const char* other;
        DeviceFormat format;
        double frequency;
    } rows[] = {
        {fixtures::kSinkA, fixtures::kSinkB, {44100, 2}, 1000},
        {fixtures::kSinkB, fixtures::kSinkA, {22050, 1}, 440},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.sink);
        // Both recordings start before the output opens, so the beginning of the tone is captured
        // and the measured length can be compared with 1.5 s.
        fixtures::CMonitorRecording heard(row.sink);
        fixtures::CMonitorRecording other(row.other);
        CPulseOutput output(row.sink);
        ASSERT_EQ(output.Open(row.format), S_OK) << output.LastError();
        ASSERT_EQ(output.SetPlaying(true), S_OK);
        const auto tone = Tone(row.format, 1.5, row.frequency);
        const auto start = Clock::now();
        ASSERT_EQ(output.Write(tone.data(), tone.size()), S_OK) << output.LastError();
        // Write returns once the last data is accepted, with some of it still queued. Drain waits
        // for that rest, so the elapsed time covers the whole tone.
        ASSERT_EQ(output.Drain(), S_OK) << output.LastError();
        const double elapsed = SecondsSince(start);
        EXPECT_GE(elapsed, 1.4) << "a sound server plays in real time";
        EXPECT_LT(elapsed, 10.0);
        EXPECT_EQ(output.WrittenFrames(), static_cast<ULONGLONG>(1.5 * row.format.rate));
        // The played position may trail the written one by a twentieth of a second, which is 2205
        // frames at 44100 Hz. Adding on the left avoids an unsigned subtraction.
        EXPECT_GE(output.PlayedFrames() + row.format.rate / 20, output.WrittenFrames());
        output.Close();

        const auto samples = heard.Take();
        // The recording is stereo at its own rate whatever the row plays, so the mono 22050 Hz
        // tone must arrive on both channels with its pitch, level and length unchanged.
        for (int channel = 0; channel < 2; ++channel) {
            const auto measure = fixtures::MeasureTone(samples, 2, channel, fixtures::CMonitorRecording::kRate);
            EXPECT_NEAR(measure.frequency, row.frequency, 3) << "channel " << channel;
            EXPECT_NEAR(measure.amplitude, 0.5, 0.05) << "channel " << channel;
            EXPECT_NEAR(measure.activeSeconds, 1.5, 0.05) << "channel " << channel;
        }
        EXPECT_EQ(fixtures::MeasureTone(other.Take(0), 2, 0, fixtures::CMonitorRecording::kRate).activeSeconds, 0)
            << "nothing on the other sink";
    }
}

TEST_F(PulseOutput, KeepsItsBufferUnderFiftyMilliseconds) {
    const DeviceFormat format{48000, 2};
    CPulseOutput output(fixtures::kSinkA);
    ASSERT_EQ(output.Open(format), S_OK) << output.LastError();
    ASSERT_EQ(output.SetPlaying(true), S_OK);
    std::atomic<bool> done{false};
    // These plain variables belong to the watcher until join and are read only afterwards; only
    // the stop flag is shared while both threads run.
    double worst = 0;
    ULONGLONG previous = 0;
    bool monotonic = true;
    int samples = 0;
    std::thread watcher([&] {
        // The first 200 ms are left out so that the start of playback does not count as delay.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        while (!done) {
            // The written count is read first, so the played count may have passed it by the
            // second read. The comparison below then yields 0 instead of a wrapped unsigned
            // difference. With 4800 written and 2880 played, 1920 frames are queued, or 40 ms.
            const ULONGLONG written = output.WrittenFrames();
            const ULONGLONG played = output.PlayedFrames();
            if (played < previous) monotonic = false;
            previous = played;
            // What is written now is heard after everything still queued.
            worst = std::max(worst, static_cast<double>(written > played ? written - played : 0) / format.rate);
            ++samples;
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
    });
    const auto tone = Tone(format, 2.0);
    // This must not be an ASSERT: returning before the join would destroy a running std::thread,
    // which terminates the program.
    EXPECT_EQ(output.Write(tone.data(), tone.size()), S_OK);
    done = true;
    watcher.join();
    EXPECT_EQ(output.Drain(), S_OK);
    // Guards against an empty result: a watcher that hardly ran would leave the worst delay at 0
    // and pass.
    EXPECT_GT(samples, 50);
    EXPECT_TRUE(monotonic);
    EXPECT_LT(worst, 0.050) << "a gain change upstream would be heard " << worst * 1000 << " ms late";
}

TEST_F(PulseOutput, PausedStreamHoldsAndFlushWakesAWriteOrDrain) {
    const DeviceFormat format{44100, 2};
    // None of a flushed call's data reaches the stream afterwards.
    const auto tone = Tone(format, 2.0);
    const std::size_t shortBytes = format.BlockAlign() * 100;
    for (const auto& row : kBlockedCallFlushes) {
        SCOPED_TRACE(row.name);
        CPulseOutput output(fixtures::kSinkA);
        ASSERT_EQ(output.Open(format), S_OK) << output.LastError();
        // SetPlaying has not been called yet, so the stream is paused. Two seconds of data
        // overfill its buffer, while the 100 frames of the Drain rows fit and leave only Drain to
        // block.
        auto blocked = std::async(std::launch::async, [&] {
            if (row.drain) {
                const HRESULT written = output.Write(tone.data(), shortBytes);
                // A failed or flushed write is passed on as it is, so it cannot be mistaken for
                // the result of Drain.
                return written == S_OK ? output.Drain() : written;
            }
            return output.Write(tone.data(), tone.size());
        });
        ASSERT_EQ(blocked.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
            << "a paused stream takes only its small buffer and does not drain";
        // A fifth of a second is 8820 frames, against the 88200 offered.
        EXPECT_LT(output.WrittenFrames(), format.rate / 5);
        EXPECT_EQ(output.PlayedFrames(), 0u);
        ASSERT_TRUE(FlushEndsBlockedCall(output, blocked, row)) << "the flush did not end the blocked call";
        EXPECT_EQ(blocked.get(), S_FALSE);
        EXPECT_EQ(output.WrittenFrames(), 0u);
        if (!row.endAtOnce) output.EndFlush();
        ASSERT_EQ(output.SetPlaying(true), S_OK);
        // The same output must work again after the flush. The count of exactly 4410 shows that it
        // restarted from zero and took in nothing from the flushed call.
        EXPECT_EQ(output.Write(tone.data(), format.BlockAlign() * 4410), S_OK);
        EXPECT_EQ(output.Drain(), S_OK);
        EXPECT_EQ(output.WrittenFrames(), 4410u);
    }
}

TEST_F(PulseOutput, LosingTheServerEndsAWriteWithAFailure) {
    fixtures::CPrivatePulseServer server;
    ASSERT_TRUE(server.Start());
    CPulseOutput output(fixtures::kSinkA);
    {
        // The variable is needed only while Open connects; afterwards the output keeps the
        // connection it has made.
        fixtures::CEnvironmentGuard address("PULSE_SERVER", server.Address().c_str());
        ASSERT_EQ(output.Open({44100, 2}), S_OK) << output.LastError();
    }
    ASSERT_EQ(output.SetPlaying(true), S_OK);
    // Twenty seconds of sound outlast the 300 ms pause and the 10 s wait together, so a real-time
    // Write cannot end just by finishing its data.
    const auto tone = Tone({44100, 2}, 20.0);
    auto writing = std::async(std::launch::async, [&] { return output.Write(tone.data(), tone.size()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server.Stop();
    ASSERT_EQ(writing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(FAILED(writing.get()));
    EXPECT_FALSE(output.LastError().empty());
    // The failure lasts: a later Drain must report it too instead of waiting for a server that is
    // gone.
    EXPECT_TRUE(FAILED(output.Drain()));
}

TEST_F(PulseOutput, NoServerFailsAtOnce) {
    fixtures::CEnvironmentGuard address("PULSE_SERVER", "unix:/nonexistent/spinvale/native");
    CPulseOutput output("");
    const auto start = Clock::now();
    EXPECT_TRUE(FAILED(output.Open({44100, 2})));
    EXPECT_LT(SecondsSince(start), CPulseConnection::kTimeoutMs / 1000.0) << "must not wait for a timeout";
    EXPECT_FALSE(output.LastError().empty());
    EXPECT_FALSE(output.IsOpen());
    const BYTE frame[4] = {};
    EXPECT_TRUE(FAILED(output.Write(frame, 4)));
}

TEST_F(PulseOutput, DeviceListNamesTheSinksInAStableOrder) {
    // Names and sinks are compared as whole vectors, so order counts as well as content. The
    // "dummy" and "none" rows show that the mode wins even though a server is reachable.
    struct Row {
        const char* mode;
        std::vector<std::string> names;
        std::vector<std::string> sinks;
    } rows[] = {
        {nullptr, {fixtures::kSinkADescription, fixtures::kSinkBDescription}, {fixtures::kSinkA, fixtures::kSinkB}},
        {"pulse", {fixtures::kSinkADescription, fixtures::kSinkBDescription}, {fixtures::kSinkA, fixtures::kSinkB}},
        {"dummy", {kDummyOutputName}, {""}},
        {"none", {}, {}},
    };
    for (const auto& row : rows) {
        fixtures::CEnvironmentGuard mode("AUDIO_OUTPUT", row.mode);
        const char* name = row.mode ? row.mode : "(unset)";
        std::vector<std::string> names, sinks;
        for (const auto& device : ListAudioDevices()) {
            names.push_back(device.friendlyName);
            sinks.push_back(device.sink);
        }
        EXPECT_EQ(names, row.names) << name;
        EXPECT_EQ(sinks, row.sinks) << name;
    }
    fixtures::CEnvironmentGuard mode("AUDIO_OUTPUT", nullptr);
    AudioDevice device;
    // Fatal on failure, because the kind checked next is meaningful only if a device was filled
    // in.
    ASSERT_TRUE(GetDefaultAudioDevice(&device));
    EXPECT_EQ(device.kind, AudioDevice::Kind::Pulse) << "a reachable server is the default";
}

}  // namespace
