/*
 * Checks the sample player against a running PulseAudio server by recording what the server plays
 * and asking pactl about its streams and clients. The fixture waits for the server's recorder,
 * makes a temporary folder and initialises a player; each test then starts samples the way the
 * main window does and examines the recording or the server's lists. Loudness is judged per
 * frequency, so overlapping tones can be told apart. The last test runs without the fixture, on a
 * server of its own that it can stop midway.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "ConsoleCalls.h"
#include "TestSounds.h"
#include "console/dmc2/DMC2.h"
#include "platform/audio/PulseOutput.h"
#include "platform/mixer/Mixer.h"
#include "tests/fixtures/TestFixtures.h"

namespace {

using consolecalls::StartSample;
using fixtures::CMonitorRecording;

// The amplitude (fraction of full scale) of the `frequency` component of the left channel over
// frames [from, from + count).
double AmplitudeAt(const std::vector<std::int16_t>& samples, size_t from, size_t count, double frequency) {
    // Correlates the signal with a cosine and a sine of the frequency, so the phase does not
    // matter. A sine of amplitude 0.5 sums to about 0.25 * count, and the factor 2 / count turns
    // that back into 0.5.
    const double step = 2.0 * M_PI * frequency / CMonitorRecording::kRate;
    double re = 0, im = 0;
    for (size_t i = 0; i < count; ++i) {
        double x = samples[(from + i) * CMonitorRecording::kChannels] / 32768.0;
        re += x * std::cos(step * static_cast<double>(i));
        im -= x * std::sin(step * static_cast<double>(i));
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(count);
}

// The first frame whose level is clearly above silence, or the frame count when there is none.
size_t FirstSound(const std::vector<std::int16_t>& samples) {
    size_t frames = samples.size() / CMonitorRecording::kChannels;
    for (size_t f = 0; f < frames; ++f) {
        // The threshold of 300 is about 0.9 percent of full scale (300 / 32768).
        if (std::abs(samples[f * CMonitorRecording::kChannels]) > 300) return f;
    }
    return frames;
}

// The short listing has one line per stream, so newlines are counted. If the pipe cannot be
// opened, -1 matches no expected count.
int StreamsOnTheServer() {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen("pactl list short sink-inputs", "r"), pclose);
    if (!pipe) return -1;
    int lines = 0;
    for (int c; (c = std::fgetc(pipe.get())) != EOF;) lines += c == '\n' ? 1 : 0;
    return lines;
}

// Whether the server's only playback stream is paused ("Corked: yes"); nothing when there is none.
std::optional<bool> OnlyStreamCorked() {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen("pactl list sink-inputs", "r"), pclose);
    if (!pipe) return std::nullopt;
    std::string text;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) text.append(buffer, n);
    std::smatch match;
    // The search stops at the first match, so the answer is meaningful only while a single stream
    // exists.
    if (!std::regex_search(text, match, std::regex("Corked: (yes|no)"))) return std::nullopt;
    return match[1] == "yes";
}

// The server's clients that this process opened, by their process id (pactl's own is another).
int ClientsOfThisProcess() {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen("pactl list clients", "r"), pclose);
    if (!pipe) return -1;
    std::string text;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) text.append(buffer, n);
    // The closing quote is part of the pattern, so process 12 is not found inside 123.
    const std::regex pid("application\\.process\\.id = \"" + std::to_string(getpid()) + "\"");
    return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), pid), std::sregex_iterator()));
}

// The fixture's monitor recorder starts writing a moment after the server answers; a take
// marked before that would miss what was played.
bool RecorderRunning() {
    const char* dir = std::getenv("SPINVALE_PULSE_DIR");
    if (!dir) return false;
    std::string path = std::string(dir) + "/" + fixtures::kSinkA + ".raw";
    std::error_code error;
    auto first = std::filesystem::file_size(path, error);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto now = std::filesystem::file_size(path, error);
        // Growth is the proof that the recorder writes; a file that merely exists is not enough.
        // If it does not grow in ten seconds, the result is false and SetUp's assertion fails.
        if (!error && now > first) return true;
    }
    return false;
}

class DMC2PulseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fixtures::PulseServerConfigured()) GTEST_SKIP() << "needs the private sound server";
        // Comes before any test marks the start of a recording, so the beginning of a sound is not
        // missed.
        ASSERT_TRUE(RecorderRunning());
        m_dir = fixtures::MakeTempDir();
        ASSERT_FALSE(m_dir.empty());
        ASSERT_EQ(m_player.Init(nullptr, 44100, false, false), S_OK);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after SetUp skipped or failed, so the player may never
        // have been initialised and m_dir may be empty. The player stops before its sample files
        // are deleted.
        m_player.Shutdown();
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
    }

    std::string Tone(const std::string& name, double frequency, double seconds) {
        std::string path = m_dir + "/" + name;
        // EXPECT, not ASSERT, because a fatal assertion cannot be used in a function that returns
        // a value. The amplitude of 0.5 is the base for the levels the tests expect.
        EXPECT_TRUE(fixtures::MakeTone(path, frequency, seconds, 44100, 2, 0.5));
        return path;
    }

    // Declared ahead of m_player, so it is constructed before the player and destroyed after it.
    fixtures::CEnvironmentGuard m_output{"AUDIO_OUTPUT", "pulse"};
    std::string m_dir;
    DMC2 m_player;
};

TEST_F(DMC2PulseTest, ThreeSamplesOverlapEachAtItsVolume) {
    struct Row {
        double frequency;
        // At a base of 0.5 these volumes give 0.5, 0.25 and 0.125; the sum of 0.875 stays below
        // full scale, so the mix does not clip and distort the levels.
        LONG volume;
    } rows[] = {{441.0, 100}, {1102.5, 50}, {2756.25, 25}};
    std::vector<std::string> paths;
    // All files are made before the recording starts, so writing them does not spread the three
    // starts apart.
    for (const Row& row : rows)
        paths.push_back(Tone("tone" + std::to_string(paths.size()) + ".wav", row.frequency, 1.0));

    CMonitorRecording monitor;
    for (size_t i = 0; i < paths.size(); ++i) {
        // Landing on channels 1, 2 and 3 in turn also shows that the earlier samples were still
        // busy when the next one started.
        ASSERT_EQ(StartSample(m_player, paths[i], rows[i].volume), static_cast<LONG>(i + 1));
    }
    EXPECT_EQ(m_player.OutputName(), "PulseAudio");
    EXPECT_EQ(StreamsOnTheServer(), 1) << "all channels play through one stream";
    std::vector<std::int16_t> take = monitor.Take(1500);

    size_t start = FirstSound(take);
    const size_t window = CMonitorRecording::kRate / 2;
    ASSERT_GT(take.size() / CMonitorRecording::kChannels, start + CMonitorRecording::kRate / 4 + window)
        << "the samples were not heard";
    // A half second well inside the samples' second: all three sound together.
    size_t from = start + CMonitorRecording::kRate / 4;
    for (const Row& row : rows) {
        // The tolerance is relative: at volume 25 the expected 0.125 may be off by about 0.019.
        double expected = 0.5 * row.volume / 100.0;
        EXPECT_NEAR(AmplitudeAt(take, from, window, row.frequency), expected, expected * 0.15)
            << row.frequency << " Hz at volume " << row.volume;
    }
    for (LONG c = 1; c <= 3; ++c) {
        m_player.SetChannel(c);
        EXPECT_FALSE(m_player.ChannelBusy()) << "channel " << c << " after its sample";
    }
}

TEST_F(DMC2PulseTest, ASampleFiredWhileAllChannelsAreBusyPlaysNowhere) {
    std::string silence = m_dir + "/silence.wav";
    // Three seconds of zeros keep every channel busy without a sound, so anything in the recording
    // must come from the tone.
    ASSERT_TRUE(testsounds::WriteWav(silence, 44100, 2, testsounds::Constant(44100 * 3, 2, 0)));
    for (LONG c = 1; c <= DMC2::kChannels; ++c) ASSERT_EQ(StartSample(m_player, silence, 100), c);

    CMonitorRecording monitor;
    std::string tone = Tone("tone.wav", 1000.0, 0.5);
    // With no idle channel, StartSample selects channel 0, finds it busy and returns before
    // loading. Channel 0 stays selected for the two direct calls below.
    EXPECT_EQ(StartSample(m_player, tone, 100), 0);
    // Even a caller that went on with channel 0 would start nothing there.
    EXPECT_EQ(m_player.LoadChannel(tone), S_FALSE);
    EXPECT_EQ(m_player.PlayChannel(false), S_FALSE);
    std::vector<std::int16_t> take = monitor.Take(1000);
    // Needed for the next check: in an empty recording FirstSound and the frame count would both
    // be 0 and agree.
    ASSERT_GT(take.size(), static_cast<size_t>(CMonitorRecording::kRate));
    EXPECT_EQ(FirstSound(take), take.size() / CMonitorRecording::kChannels) << "something was heard";
}

TEST_F(DMC2PulseTest, ADeckTheSamplePlayerAndTheMixerAreOneClientOfTheServer) {
    // What a deck's renderer opens, a playing sample and the master volume, all at once.
    CPulseOutput deck(fixtures::kSinkA);
    ASSERT_EQ(deck.Open({44100, 2}), S_OK) << deck.LastError();
    ASSERT_EQ(deck.SetPlaying(true), S_OK);
    ASSERT_EQ(StartSample(m_player, Tone("tone.wav", 1000.0, 2.0), 50), 1);
    EXPECT_EQ(m_player.OutputName(), "PulseAudio");
    HMIXER mixer = nullptr;
    ASSERT_EQ(mixerOpen(&mixer, 0), MMSYSERR_NOERROR);
    DWORD levels[2] = {};
    EXPECT_EQ(mixerGetControlDetails(mixer, kSpeakersVolumeControlId, levels, 2), MMSYSERR_NOERROR);
    // The counts are taken while all three users are open: two streams, yet one client, so they
    // share a connection.
    EXPECT_EQ(StreamsOnTheServer(), 2) << "the deck's stream and the sample player's";
    EXPECT_EQ(ClientsOfThisProcess(), 1);
    mixerClose(mixer);
    deck.Close();
}

TEST_F(DMC2PulseTest, AnIdlePlayerPausesItsStreamAndTheNextSampleIsHeardWhole) {
    // Once the last sample ended the stream streamed silence for ever, a wake-up every period.
    ASSERT_EQ(StartSample(m_player, Tone("short.wav", 1000.0, 0.3), 100), 1);
    m_player.SetChannel(1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (m_player.ChannelBusy() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(m_player.ChannelBusy());
    std::optional<bool> corked;
    // Polls for about a second, since the pause may follow the end of the sample with a delay. An
    // empty answer also differs from true and keeps the loop going.
    for (int i = 0; i < 50 && corked != true; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        corked = OnlyStreamCorked();
    }
    EXPECT_EQ(corked, std::optional<bool>(true)) << "the idle player's stream is paused";

    CMonitorRecording monitor;
    ASSERT_EQ(StartSample(m_player, Tone("again.wav", 441.0, 0.5), 100), 1);
    // Asked once, without polling: the stream must be running again by the time StartSample has
    // returned.
    EXPECT_EQ(OnlyStreamCorked(), std::optional<bool>(false));
    const std::vector<std::int16_t> take = monitor.Take(1200);
    const fixtures::ToneMeasure heard =
        fixtures::MeasureTone(take, CMonitorRecording::kChannels, 0, CMonitorRecording::kRate);
    EXPECT_NEAR(heard.activeSeconds, 0.5, 0.05) << "the sample after the pause plays whole";
    const size_t start = FirstSound(take);
    ASSERT_GT(take.size() / CMonitorRecording::kChannels, start + CMonitorRecording::kRate / 2);
    // Skips the first 0.05 seconds and measures 0.4, so the window ends at 0.45, inside the
    // half-second tone.
    EXPECT_NEAR(AmplitudeAt(take, start + CMonitorRecording::kRate / 20, CMonitorRecording::kRate * 2 / 5, 441.0), 0.5,
                0.05);
}

TEST(DMC2LostServer, ChannelsEndWhenTheServerGoesAway) {
    fixtures::CPrivatePulseServer server;
    ASSERT_TRUE(server.Start());
    std::string address = server.Address();
    // The address is known only after Start, and both variables are set before the player is
    // created and initialised.
    fixtures::CEnvironmentGuard pulse("PULSE_SERVER", address.c_str());
    fixtures::CEnvironmentGuard output("AUDIO_OUTPUT", "pulse");
    std::string dir = fixtures::MakeTempDir();
    std::string sample = dir + "/long.wav";
    ASSERT_TRUE(testsounds::WriteWav(sample, 44100, 2, testsounds::Constant(44100 * 10, 2, 1000)));

    DMC2 player;
    ASSERT_EQ(player.Init(nullptr, 44100, false, false), S_OK);
    ASSERT_EQ(StartSample(player, sample, 50), 1);
    EXPECT_EQ(player.OutputName(), "PulseAudio");
    server.Stop();

    player.SetChannel(1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (player.ChannelBusy() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(player.ChannelBusy()) << "a channel of a lost device must not stay busy";
    // Busy must clear without a further call to play, and a new play must report the missing
    // device and leave the channel idle.
    EXPECT_EQ(player.PlayChannel(false), DMC2::kNoDevice);
    EXPECT_FALSE(player.ChannelBusy());
    player.Shutdown();
    std::filesystem::remove_all(dir);
}

}  // namespace
