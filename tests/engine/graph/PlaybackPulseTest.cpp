// What a deck sounds like, through the control alone: the library registered with the
// registration runner, driven by the test container's scripts, playing on the private sound
// server, and checked on the recording of the sink's monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "tests/fixtures/TestFixtures.h"
#include "tests/tools/ToolRun.h"

namespace {

constexpr int kRate = fixtures::CMonitorRecording::kRate;
constexpr int kChannels = fixtures::CMonitorRecording::kChannels;

class PlaybackPulseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fixtures::PulseServerConfigured()) << "needs the PULSE fixture";
        const ToolResult r = m_tools.Run(ToolRunner::Quote(REGSVR_PATH) + " " + ToolRunner::Quote(TEMPODECK_LIBRARY));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    std::string File(const std::string& name) const { return (m_tools.Dir() / name).string(); }

    std::string Tone(const std::string& name, double frequency, double seconds) const {
        const std::string path = File(name);
        EXPECT_TRUE(fixtures::MakeTone(path, frequency, seconds, 44100, 2));
        return path;
    }

    // Runs the script (the control is "d", made and loaded with `source` first) while the
    // sink's monitor records; returns the container's output.
    std::string Play(const std::string& source, const std::string& script) {
        const std::string text =
            "create d TEMPODECK.TempodeckCtrl.1\nput d SourceFilename \"" + source + "\"\n" + script + "release d\n";
        const auto path = m_tools.WriteFile("script.txt", text);
        m_recording.Mark();
        const ToolResult r = m_tools.Run(ToolRunner::Quote(TSTCON_PATH) + " " + ToolRunner::Quote(path.string()));
        m_played = m_recording.Take();
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return r.out;
    }

    // The value printed for `name` ("d.GetPosition"), the n-th time.
    static double Printed(const std::string& out, const std::string& name, int n = 0) {
        const std::string prefix = name + " = ";
        int seen = 0;
        std::size_t at = 0;
        while (at < out.size()) {
            const std::size_t end = std::min(out.find('\n', at), out.size());
            const std::string line = out.substr(at, end - at);
            if (line.starts_with(prefix) && seen++ == n) return std::stod(line.substr(prefix.size()));
            at = end + 1;
        }
        ADD_FAILURE() << "no " << name << " #" << n << " in:\n" << out;
        return std::nan("");
    }

    // The milliseconds a "wait" line for `name` reports.
    static double WaitedMs(const std::string& out, const std::string& name) {
        std::smatch m;
        if (std::regex_search(out, m, std::regex(name + " = [-0-9]+ after ([0-9]+) ms"))) return std::stod(m[1]);
        ADD_FAILURE() << "no wait for " << name << " in:\n" << out;
        return std::nan("");
    }

    // RMS of the left channel per 10-ms window of what was played.
    std::vector<double> WindowLevels() const {
        const std::size_t window = kRate / 100;
        std::vector<double> levels;
        for (std::size_t w = 0; (w + window) * kChannels <= m_played.size(); w += window) {
            double sum = 0;
            for (std::size_t i = w; i < w + window; ++i) sum += std::pow(m_played[i * kChannels] / 32768.0, 2);
            levels.push_back(std::sqrt(sum / window));
        }
        return levels;
    }

    ToolRunner m_tools;
    fixtures::CMonitorRecording m_recording;
    std::vector<std::int16_t> m_played;
};

TEST_F(PlaybackPulseTest, TwelveSemitonesUpPlaysA440HzToneAt880Hz) {
    const std::string out = Play(Tone("a440.wav", 440, 3),
                                 "call d SetupGraph\ncall d SetPitchSemitones 12\ncall d Play\n"
                                 "wait d GetState 0 10000\n");
    EXPECT_EQ(Printed(out, "d.SetupGraph"), 0);
    const fixtures::ToneMeasure m = fixtures::MeasureTone(m_played, kChannels, 0, kRate);
    EXPECT_NEAR(m.frequency, 880, 4);
    // Same length, same level.
    EXPECT_NEAR(m.activeSeconds, 3.0, 0.1);
    EXPECT_NEAR(m.amplitude, 0.5, 0.05);
}

TEST_F(PlaybackPulseTest, TempoOneAndAQuarterPlaysTenSecondsInEightAt440Hz) {
    const std::string out = Play(Tone("a440-10s.wav", 440, 10),
                                 "call d SetupGraph\ncall d SetTempoAbsolute 1.25\ncall d Play\n"
                                 "wait d GetState 0 20000\n");
    const fixtures::ToneMeasure m = fixtures::MeasureTone(m_played, kChannels, 0, kRate);
    EXPECT_NEAR(m.activeSeconds, 8.0, 0.1);
    EXPECT_NEAR(m.frequency, 440, 3);
    // The graph reads stopped after the last sound (the output's 8 s from the start) and
    // within a pass of it, give or take the delay before the first sound.
    const double stoppedMs = WaitedMs(out, "d.GetState");
    EXPECT_GE(stoppedMs, 8000);
    EXPECT_LE(stoppedMs, 8000 + 1500);
}

TEST_F(PlaybackPulseTest, HalfTheGainIsSixDecibelsDownAtOnce) {
    Play(Tone("a440-4s.wav", 440, 4),
         "call d SetupGraph\ncall d Play\nsleep 1500\nput d Gain 0.5\nget d Gain\nwait d GetState 0 10000\n");
    const std::vector<double> levels = WindowLevels();
    const fixtures::ToneMeasure m = fixtures::MeasureTone(m_played, kChannels, 0, kRate);
    ASSERT_GT(m.activeSeconds, 3.5);
    const std::size_t first = m.firstActiveFrame / (kRate / 100);
    auto median = [&](std::size_t from, std::size_t to) {
        std::vector<double> part(levels.begin() + static_cast<std::ptrdiff_t>(from),
                                 levels.begin() + static_cast<std::ptrdiff_t>(to));
        std::nth_element(part.begin(), part.begin() + part.size() / 2, part.end());
        return part[part.size() / 2];
    };
    const double before = median(first + 50, first + 120);
    const double after = median(first + 250, first + 350);
    EXPECT_NEAR(20 * std::log10(after / before), -6.02, 0.3);
    // The step lies between buffers: at most 50 ms from one level to the other.
    int between = 0;
    for (std::size_t w = first + 50; w < first + 350; ++w)
        if (levels[w] < before * 0.97 && levels[w] > after * 1.03) ++between;
    EXPECT_LE(between, 5);
}

TEST_F(PlaybackPulseTest, StreamLevelIsAboveZeroInSoundAndZeroInSilence) {
    // A second and a half of tone, then two seconds of digital silence.
    const std::string tone = Tone("a440-1.5s.wav", 440, 1.5);
    const std::string source = File("tone-silence.wav");
    const ToolResult made = m_tools.Run("ffmpeg -hide_banner -loglevel error -y -i " + ToolRunner::Quote(tone) +
                                        " -af apad=pad_dur=2 -c:a pcm_s16le " + ToolRunner::Quote(source));
    ASSERT_EQ(made.status, 0) << made.err;
    // The level is that of the last buffer through the gain stage, and a short one (the rest of
    // what the stretcher had ready) covers part of a cycle: the middle of five readings is the tone's.
    std::string during;
    for (int i = 0; i < 5; ++i) during += "sleep 60\nget d StreamLevel\n";
    const std::string out = Play(source, "get d StreamLevel\ncall d SetupGraph\ncall d Play\nsleep 600\n" + during +
                                             "sleep 2000\nget d StreamLevel\nwait d GetState 0 10000\n");
    EXPECT_EQ(Printed(out, "d.StreamLevel", 0), 0.0) << "no graph";
    std::vector<double> sound;
    for (int i = 1; i <= 5; ++i) sound.push_back(Printed(out, "d.StreamLevel", i));
    std::nth_element(sound.begin(), sound.begin() + 2, sound.end());
    EXPECT_GT(sound[2], 0.5);
    EXPECT_LT(sound[2], 1.5);
    EXPECT_EQ(Printed(out, "d.StreamLevel", 6), 0.0);
}

TEST_F(PlaybackPulseTest, PositionRisesOnTheSourcesTimeline) {
    const std::string out = Play(Tone("a440-10s-pos.wav", 440, 10),
                                 "call d SetupGraph\ncall d GetPosition\n"
                                 "call d SetTempoAbsolute 1.25\ncall d Play\nsleep 1000\ncall d GetPosition\n"
                                 "sleep 2000\ncall d GetPosition\ncall d Stop\n");
    EXPECT_EQ(Printed(out, "d.GetPosition", 0), -1);
    const double a = Printed(out, "d.GetPosition", 1), b = Printed(out, "d.GetPosition", 2);
    EXPECT_NEAR(b - a, 2500, 250) << a << " -> " << b;
}

TEST_F(PlaybackPulseTest, PositionAtStopIsWhatTheSinkPlayed) {
    // A cue point is stored from the position at Stop: it must be what was heard, not what the
    // chain has taken in (that ran some 60 ms ahead).
    struct Row {
        const char* tempo;
        const char* eq;
    };
    const std::string source = Tone("a440-5s-stop.wav", 440, 5);
    for (const Row& row : {Row{"1", "1"}, Row{"1.25", "1"}, Row{"1.25", "0"}}) {
        SCOPED_TRACE(std::string("tempo ") + row.tempo + ", EQ " + row.eq);
        const std::string out =
            Play(source, std::string("put d EnableEQ ") + row.eq + "\ncall d SetupGraph\ncall d SetTempoAbsolute " +
                             row.tempo + "\ncall d Play\nsleep 1800\ncall d Stop\ncall d GetPosition\n");
        // From the first to the last frame of the tone the sink played, on the source's timeline.
        std::size_t first = 0, last = 0;
        bool any = false;
        for (std::size_t f = 0; f * kChannels < m_played.size(); ++f) {
            if (std::abs(m_played[f * kChannels]) < 3000) continue;
            if (!any) first = f;
            any = true;
            last = f;
        }
        ASSERT_TRUE(any) << "nothing was heard";
        const double heardMs = static_cast<double>(last - first) * 1000.0 / kRate * std::stod(row.tempo);
        EXPECT_NEAR(Printed(out, "d.GetPosition"), heardMs, 20);
    }
}

}  // namespace
