/*
 * Drives DMC2 through its public calls: Init, then SetChannel, LoadChannel and PlayChannel, with
 * ChannelBusy answering for whichever channel is selected at that moment. Sounds are generated WAV
 * files in a temporary directory that belongs to one test. The tests that play something choose
 * the sound device through environment variables, set before the player is created. Results
 * distinguish refusals (E_ codes), calls with nothing to do (S_FALSE) and a missing device
 * (kNoDevice).
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "ConsoleCalls.h"
#include "TestSounds.h"
#include "console/dmc2/DMC2.h"
#include "tests/fixtures/TestFixtures.h"

namespace {

using consolecalls::StartSample;

class DMC2Test : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = fixtures::MakeTempDir();
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // The length is cut to whole stereo frames: 0.5 seconds gives 22050 frames, or 44100 samples.
    // EXPECT is used because ASSERT cannot appear in a function that returns a value.
    std::string Wav(const std::string& name, double seconds, std::int16_t value = 8000) {
        std::string path = m_dir + "/" + name;
        EXPECT_TRUE(
            testsounds::WriteWav(path, 44100, 2, testsounds::Constant(static_cast<int>(44100 * seconds), 2, value)));
        return path;
    }

    // Waits (at most a generous while) for `channel` to finish.
    static bool EndsInTime(DMC2& player, LONG channel) {
        // ChannelBusy takes no channel, so the wanted one is selected first, and it stays selected
        // for the caller afterwards.
        player.SetChannel(channel);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (player.ChannelBusy()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    std::string m_dir;
};

TEST_F(DMC2Test, EveryCallIsHarmlessBeforeInitAndAfterShutdown) {
    std::string sample = Wav("s.wav", 0.2);
    DMC2 player;
    // The contract of a player that is not running: calls fail, the length is zero, yet
    // ChannelBusy says true, so nobody takes the channel for a free one. `when` tells which phase
    // broke it.
    auto expectInert = [&](const char* when) {
        EXPECT_EQ(player.SetChannel(1), E_UNEXPECTED) << when;
        EXPECT_TRUE(player.ChannelBusy()) << when;
        EXPECT_EQ(player.LoadChannel(sample), E_UNEXPECTED) << when;
        EXPECT_EQ(player.PlayChannel(false), E_UNEXPECTED) << when;
        EXPECT_EQ(player.SetChannelVolume(50), E_UNEXPECTED) << when;
        EXPECT_TRUE(FAILED(player.OpenFile(sample))) << when;
        EXPECT_EQ(player.FileLength(), 0.0) << when;
        // Nothing is open here; the call only has to return quietly.
        player.CloseFile();
        EXPECT_EQ(player.OutputName(), "") << when;
    };
    expectInert("before Init");
    // Only what the sound device takes.
    for (LONG rate : {0L, -44100L, 7999L, 48001L, 96000L, 1000000L})
        EXPECT_EQ(player.Init(nullptr, rate, false, false), E_INVALIDARG) << rate;
    // A refused rate must leave the player as if Init had never been called, so that the valid
    // Init below still gets S_OK.
    expectInert("after a refused Init");
    EXPECT_EQ(player.Init(nullptr, 44100, false, false), S_OK);
    // A repeated Init is not an error, but S_FALSE tells the caller that it changed nothing.
    EXPECT_EQ(player.Init(nullptr, 44100, false, false), S_FALSE);
    player.Shutdown();
    player.Shutdown();
    expectInert("after Shutdown");
    // Shutdown is final: playing again takes a new DMC2 object.
    EXPECT_EQ(player.Init(nullptr, 44100, false, false), E_UNEXPECTED);
}

TEST_F(DMC2Test, TheProbeMeasuresWithoutOpeningADevice) {
    DMC2 probe;
    ASSERT_EQ(probe.Init(nullptr, 44100, false, false), S_OK);
    std::string wav = Wav("two.wav", 2.0);
    EXPECT_EQ(probe.OpenFile(wav), S_OK);
    EXPECT_NEAR(probe.FileLength(), 2.0, 0.001);
    probe.CloseFile();
    // Closing drops the measured length, so FileLength has to be read before CloseFile.
    EXPECT_EQ(probe.FileLength(), 0.0);
    EXPECT_TRUE(FAILED(probe.OpenFile(m_dir + "/missing.mp3")));
    EXPECT_EQ(probe.FileLength(), 0.0);
    EXPECT_EQ(probe.OutputName(), "");
    probe.Shutdown();
}

TEST_F(DMC2Test, ChannelZeroReadsBusyAndPlaysNothing) {
    fixtures::CEnvironmentGuard output("AUDIO_OUTPUT", "dummy");
    DMC2 player;
    ASSERT_EQ(player.Init(nullptr, 44100, false, false), S_OK);
    EXPECT_TRUE(player.ChannelBusy()) << "nothing is selected at first";
    EXPECT_EQ(player.SetChannel(0), S_OK);
    EXPECT_TRUE(player.ChannelBusy());
    // S_FALSE is a success code, so a FAILED() check does not catch a sample that was dropped
    // because no channel is selected.
    EXPECT_EQ(player.LoadChannel(Wav("s.wav", 0.5)), S_FALSE);
    EXPECT_EQ(player.PlayChannel(false), S_FALSE);
    EXPECT_EQ(player.SetChannelVolume(100), S_FALSE);
    EXPECT_EQ(player.OutputName(), "") << "no device for a sample that cannot play";

    EXPECT_EQ(player.SetChannel(4), S_OK);
    // A valid channel with nothing loaded is idle, unlike channel 0.
    EXPECT_FALSE(player.ChannelBusy());
    for (LONG bad : {-1L, 33L, 1000L}) EXPECT_EQ(player.SetChannel(bad), E_INVALIDARG) << bad;
    EXPECT_EQ(player.LoadChannel(Wav("t.wav", 0.5)), S_OK) << "channel 4 is still selected";
}

TEST_F(DMC2Test, QuickStartsTakeSuccessiveChannelsAndEndOnTime) {
    fixtures::CEnvironmentGuard output("AUDIO_OUTPUT", "dummy");
    DMC2 player;
    ASSERT_EQ(player.Init(nullptr, 44100, false, false), S_OK);
    std::string sample = Wav("s.wav", 1.0);
    EXPECT_EQ(StartSample(player, sample, 70), 1);
    // Channel 1 is still playing, so the second start has to move on to channel 2.
    EXPECT_EQ(StartSample(player, sample, 70), 2);
    EXPECT_EQ(player.OutputName(), "Dummy Output");
    // Dummy Output takes the audio in real time, so a one-second sample is still playing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    player.SetChannel(1);
    EXPECT_TRUE(player.ChannelBusy());
    EXPECT_TRUE(EndsInTime(player, 1));
    EXPECT_TRUE(EndsInTime(player, 2));
    EXPECT_EQ(StartSample(player, sample, 70), 1) << "a finished channel is idle again";
    // Shutdown turns the answer back to busy, even for a channel that had been played and
    // finished.
    player.Shutdown();
    player.SetChannel(1);
    EXPECT_TRUE(player.ChannelBusy());
}

TEST_F(DMC2Test, WhenAllChannelsAreBusyTheSampleIsNotStarted) {
    fixtures::CEnvironmentGuard output("AUDIO_OUTPUT", "dummy");
    DMC2 player;
    ASSERT_EQ(player.Init(nullptr, 44100, false, false), S_OK);
    // Five seconds keeps the first channel playing until the last one has been started; a short
    // sample could free channel 1 again before the loop ends.
    std::string sample = Wav("s.wav", 5.0);
    for (LONG c = 1; c <= DMC2::kChannels; ++c) ASSERT_EQ(StartSample(player, sample, 10), c);
    // 0 means that no channel was free, the same number that selects no channel in SetChannel.
    EXPECT_EQ(StartSample(player, sample, 10), 0);
    player.Shutdown();
}

TEST_F(DMC2Test, WithoutADeviceNothingReadsBusy) {
    struct Row {
        const char* name;
        const char* output;
        const char* server;
    } rows[] = {
        {"no device asked for", "none", nullptr},
        {"the server asked for and not there", "pulse", "unix:/nonexistent/spinvale/native"},
    };
    std::string sample = Wav("s.wav", 1.0);
    for (const Row& row : rows) {
        fixtures::CEnvironmentGuard output("AUDIO_OUTPUT", row.output);
        fixtures::CEnvironmentGuard server("PULSE_SERVER", row.server);
        DMC2 player;
        ASSERT_EQ(player.Init(nullptr, 44100, false, false), S_OK);
        player.SetChannel(1);
        // Loading works without a device; its absence is first reported by PlayChannel.
        ASSERT_EQ(player.LoadChannel(sample), S_OK) << row.name;
        EXPECT_EQ(player.PlayChannel(false), DMC2::kNoDevice) << row.name;
        // A channel left busy here would never finish, and a caller polling ChannelBusy, as
        // EndsInTime does, would wait in vain.
        EXPECT_FALSE(player.ChannelBusy()) << row.name;
        EXPECT_EQ(player.OutputName(), "") << row.name;
    }
}

// The same unreachable server gives kNoDevice when "pulse" is asked for by name, as in the test
// above; without a named output the player falls back and really plays.
TEST_F(DMC2Test, WithNoServerAutomaticOutputIsTheDummy) {
    fixtures::CEnvironmentGuard output("AUDIO_OUTPUT", nullptr);
    fixtures::CEnvironmentGuard server("PULSE_SERVER", "unix:/nonexistent/spinvale/native");
    DMC2 player;
    ASSERT_EQ(player.Init(nullptr, 44100, false, false), S_OK);
    EXPECT_EQ(StartSample(player, Wav("s.wav", 0.2), 50), 1);
    EXPECT_EQ(player.OutputName(), "Dummy Output");
    EXPECT_TRUE(EndsInTime(player, 1));
}

}  // namespace
