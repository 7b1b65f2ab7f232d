/*
 * Tests CDummyOutput through its frame counters: Write hands data in, and the played count follows
 * either the clock or, when unclocked, the writes themselves. A typical test opens the output with
 * a format, starts it with SetPlaying, and compares PlayedFrames and WrittenFrames with the time
 * that passed. The flush test takes its cases from a shared table and runs the blocking call on a
 * second thread, so that the test thread is free to flush it. The last test covers device
 * selection instead: what AUDIO_OUTPUT yields when no sound server answers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/audio/AudioDevices.h"
#include "platform/audio/DummyOutput.h"
#include "tests/fixtures/TestFixtures.h"
#include "tests/platform/audio/FlushCases.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The frame count is cut to a whole number before it is multiplied by the block size, so the data
// ends on a frame boundary: 0.02 s at 8000 Hz mono gives 160 frames.
std::vector<BYTE> Silence(const DeviceFormat& format, double seconds) {
    return std::vector<BYTE>(static_cast<std::size_t>(seconds * format.rate) * format.BlockAlign());
}

TEST(DummyOutput, RefusesFormatsTheRendererDoesNotTake) {
    // Each row breaks one limit: a rate just below 8000, a rate just above 48000, no channels, and
    // more than two channels. The two formats accepted further down stand exactly on the limits.
    const DeviceFormat rows[] = {{7999, 2}, {48001, 2}, {44100, 0}, {44100, 3}};
    for (const auto& format : rows) {
        CDummyOutput output;
        EXPECT_EQ(output.Open(format), E_INVALIDARG) << format.rate << " Hz " << format.channels << " ch";
    }
    CDummyOutput output;
    EXPECT_EQ(output.Open({8000, 1}), S_OK);
    // The second Open comes without a Close, so an output that is already open must take a new
    // format.
    EXPECT_EQ(output.Open({48000, 2}), S_OK);
}

TEST(DummyOutput, ConsumesAtTheClocksPace) {
    const DeviceFormat format{8000, 2};
    CDummyOutput output;
    ASSERT_EQ(output.Open(format), S_OK);
    ASSERT_EQ(output.SetPlaying(true), S_OK);
    const auto data = Silence(format, 1.0);
    const auto start = Clock::now();
    ASSERT_EQ(output.Write(data.data(), data.size()), S_OK);
    ASSERT_EQ(output.Drain(), S_OK);
    const double elapsed = SecondsSince(start);
    // 8000 frames at 8000 Hz last one second. The lower bound gives 20 ms of slack, while the
    // upper one is wide so that a busy machine does not fail the test.
    EXPECT_GE(elapsed, 0.98);
    EXPECT_LT(elapsed, 5.0);
    EXPECT_EQ(output.PlayedFrames(), 8000u);
    EXPECT_EQ(output.WrittenFrames(), 8000u);
}

TEST(DummyOutput, UnclockedConsumesEverythingAtOnce) {
    const DeviceFormat format{48000, 2};
    CDummyOutput output;
    output.SetClocked(false);
    ASSERT_EQ(output.Open(format), S_OK);
    ASSERT_EQ(output.SetPlaying(true), S_OK);
    const auto data = Silence(format, 10.0);
    // Thirty writes of ten seconds are five minutes of sound, which a clocked output would take
    // five minutes to consume.
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(output.Write(data.data(), data.size()), S_OK);
        // Nothing waits for a clock: every frame written is already consumed.
        ASSERT_EQ(output.PlayedFrames(), output.WrittenFrames());
    }
    EXPECT_EQ(output.Drain(), S_OK);
    EXPECT_EQ(output.PlayedFrames(), 30u * 480000u);
}

TEST(DummyOutput, PausedKeepsItsBufferAndPosition) {
    const DeviceFormat format{8000, 1};
    CDummyOutput output;
    ASSERT_EQ(output.Open(format), S_OK);
    const auto data = Silence(format, 0.02);
    ASSERT_EQ(output.Write(data.data(), data.size()), S_OK);  // fits the buffer: no wait
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(output.PlayedFrames(), 0u) << "nothing plays before SetPlaying";

    ASSERT_EQ(output.SetPlaying(true), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(output.SetPlaying(false), S_OK);
    // About 80 of the 160 frames should be gone after 10 ms. The bounds need some played and some
    // left, otherwise the pause below would have nothing to hold back.
    const ULONGLONG played = output.PlayedFrames();
    EXPECT_GT(played, 0u);
    EXPECT_LT(played, 160u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(output.PlayedFrames(), played) << "a paused device does not move";

    ASSERT_EQ(output.SetPlaying(true), S_OK);
    ASSERT_EQ(output.Drain(), S_OK);
    // Reaching exactly 160 shows that the pause neither dropped nor repeated frames.
    EXPECT_EQ(output.PlayedFrames(), 160u);
}

TEST(DummyOutput, UnderrunDoesNotBankTime) {
    const DeviceFormat format{8000, 1};
    CDummyOutput output;
    ASSERT_EQ(output.Open(format), S_OK);
    ASSERT_EQ(output.SetPlaying(true), S_OK);
    // An idle, playing device: 200 ms pass with nothing to play.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto data = Silence(format, 0.5);
    // Timing starts after the idle spell. The 4000 frames need 0.5 s; if the idle 200 ms were
    // credited, 1600 of them would go at once and the rest would end after about 0.3 s.
    const auto start = Clock::now();
    ASSERT_EQ(output.Write(data.data(), data.size()), S_OK);
    ASSERT_EQ(output.Drain(), S_OK);
    EXPECT_GE(SecondsSince(start), 0.48) << "the idle time must not be spent on the new data";
}

TEST(DummyOutput, FlushWakesABlockedWriteAndDrain) {
    const DeviceFormat format{44100, 2};
    for (const auto& row : kBlockedCallFlushes) {
        SCOPED_TRACE(row.name);
        CDummyOutput output;
        ASSERT_EQ(output.Open(format), S_OK);
        const auto data = Silence(format, 1.0);
        // Paused: the buffer fills and the call blocks.
        auto blocked = std::async(std::launch::async, [&] {
            if (row.drain) {
                output.Write(data.data(), format.BlockAlign() * 100);
                return output.Drain();
            }
            return output.Write(data.data(), data.size());
        });
        // The timeout proves that the call is really waiting; otherwise the flush could meet a
        // call that had already returned.
        EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        // Leaving the test here destroys the future first, and that waits for its thread while the
        // output and the data still exist.
        ASSERT_TRUE(FlushEndsBlockedCall(output, blocked, row)) << "the flush did not end the blocked call";
        EXPECT_EQ(blocked.get(), S_FALSE);
        EXPECT_EQ(output.PlayedFrames(), 0u);
        EXPECT_EQ(output.WrittenFrames(), 0u);
        // Rows with endAtOnce have already had their EndFlush inside the helper; in the others the
        // flush is still on. Four bytes are one stereo frame, hence the count of 1 below.
        if (!row.endAtOnce) {
            EXPECT_EQ(output.Write(data.data(), 4), S_FALSE) << "refused until EndFlush";
            output.EndFlush();
        }
        EXPECT_EQ(output.Write(data.data(), 4), S_OK);
        EXPECT_EQ(output.WrittenFrames(), 1u);
    }
}

TEST(AudioDevices, ModeChoosesTheDevices) {
    // A server that cannot be there: the road of a machine without sound.
    fixtures::CEnvironmentGuard server("PULSE_SERVER", "unix:/nonexistent/spinvale/native");
    // In "pulse" mode the list is empty without a server, yet a default device is still given. An
    // unset, "auto" or unknown mode falls back to the dummy, and only "none" leaves no default.
    struct Row {
        const char* mode;
        std::vector<std::string> names;
        bool hasDefault;
    } rows[] = {
        {nullptr, {kDummyOutputName}, true},
        {"auto", {kDummyOutputName}, true},
        {"AUTO", {kDummyOutputName}, true},
        {"dummy", {kDummyOutputName}, true},
        {"none", {}, false},
        {"pulse", {}, true},
        {"something-else", {kDummyOutputName}, true},
    };
    for (const auto& row : rows) {
        fixtures::CEnvironmentGuard mode("AUDIO_OUTPUT", row.mode);
        const char* name = row.mode ? row.mode : "(unset)";
        const auto start = Clock::now();
        const auto devices = ListAudioDevices();
        EXPECT_LT(SecondsSince(start), 2.0) << name << ": an absent server must fail at once";
        std::vector<std::string> names;
        for (const auto& device : devices) names.push_back(device.friendlyName);
        EXPECT_EQ(names, row.names) << name;
        AudioDevice device;
        EXPECT_EQ(GetDefaultAudioDevice(&device), row.hasDefault) << name;
    }
}

}  // namespace
