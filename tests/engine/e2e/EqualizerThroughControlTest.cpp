// The equaliser as a host meets it: the library registered with the registration runner and
// driven by the test container's scripts, writing output mode 3 WAV files that are measured
// here against the file the test made.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "AudioCheck.h"
#include "tests/tools/ToolRun.h"

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
// Three seconds and a part block: the length is no whole number of the equaliser's blocks.
constexpr std::size_t kFrames = 3 * kRate + 1234;
constexpr double kAmplitude = 0.1;
// One tone at the centre of every other band: each set band has a tone two bands away on
// either side (and the loudest boost below still leaves headroom).
const std::vector<int> kToneBands = {5, 7, 9, 11, 13, 15};

// Bands 1..16 lie between half-octave edges from 65.406392 Hz: the centre is the geometric
// mean of the band's two edges.
double BandCentre(int band) { return 65.406392 * std::pow(2.0, (2.0 * band - 1.0) / 4.0); }

class EqualizerThroughControl : public ::testing::Test {
  protected:
    void SetUp() override {
        const ToolResult r = m_tools.Run(ToolRunner::Quote(REGSVR_PATH) + " " + ToolRunner::Quote(TEMPODECK_LIBRARY));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::vector<double> frequencies;
        for (int band : kToneBands) frequencies.push_back(BandCentre(band));
        m_input = e2e::Tones(frequencies, kAmplitude, kRate, kChannels, kFrames);
        m_source = File("tones.wav");
        ASSERT_TRUE(e2e::WriteWav(m_source, m_input));
    }

    std::string File(const std::string& name) const { return (m_tools.Dir() / name).string(); }

    // Script lines that build the control's graph for mode 3 into `dest`, run `afterBuild`
    // (levels are set on a built graph: every build starts flat) and play to the end.
    static std::string WriteFile(const std::string& dest, const std::string& afterBuild = {}) {
        return "put d DestFilename \"" + dest + "\"\ncall d SetupGraph\n" + afterBuild +
               "call d Play\nwait d GetState 0 60000\n";
    }

    // Runs the lines in one container with the control "d" made, loaded with the test's file
    // and set to output mode 3.
    std::string Run(const std::string& lines) {
        const std::string script = "create d TEMPODECK.TempodeckCtrl.1\nput d SourceFilename \"" + m_source +
                                   "\"\ncall d SetOutputMode 3\n" + lines + "release d\n";
        const auto path = m_tools.WriteFile("script.txt", script);
        const ToolResult r = m_tools.Run("AUDIO_OUTPUT=dummy timeout 300 " + ToolRunner::Quote(TSTCON_PATH) + " " +
                                         ToolRunner::Quote(path.string()));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return r.out;
    }

    e2e::Pcm Written(const std::string& path) const {
        const e2e::WavRead w = e2e::ReadWav(path);
        EXPECT_TRUE(w.ok) << path << ": " << w.error;
        EXPECT_EQ(w.pcm.rate, kRate) << path;
        EXPECT_EQ(w.pcm.channels, kChannels) << path;
        return w.pcm;
    }

    // The tone's amplitude over the steady middle of the file (half a second off each end).
    static double Level(const e2e::Pcm& pcm, int channel, double frequency) {
        return e2e::ToneAmplitude(pcm, channel, frequency, kRate / 2, kFrames - kRate);
    }

    ToolRunner m_tools;
    e2e::Pcm m_input;
    std::string m_source;
};

TEST_F(EqualizerThroughControl, ABandsLevelMovesItsCentreToneByTheRuleAndLeavesTheOthers) {
    struct Row {
        int band;
        int level;
        double expectDb;  // each step below 20 is 1 dB up, each step above 1 dB down
    };
    const Row rows[] = {{7, 10, 10.0}, {9, 30, -10.0}, {11, 26, -6.0}, {13, 35, -15.0}, {15, 14, 6.0}};
    std::string lines = WriteFile(File("flat.wav"));
    for (const Row& row : rows) {
        const std::string set = std::to_string(row.band) + " " + std::to_string(row.level);
        lines +=
            WriteFile(File("band" + std::to_string(row.band) + ".wav"),
                      "call d SetEQBandLevel " + set + "\ncall d GetEQBandLevel " + std::to_string(row.band) + "\n");
    }
    const std::string out = Run(lines);
    const std::vector<std::string> builds = PrintedValues(out, "d.SetupGraph");
    ASSERT_EQ(builds, std::vector<std::string>(std::size(rows) + 1, "0")) << out;
    const std::vector<std::string> readBack = PrintedValues(out, "d.GetEQBandLevel");
    ASSERT_EQ(readBack.size(), std::size(rows)) << out;
    EXPECT_EQ(PrintedValues(out, "d.GetState").size(), std::size(rows) + 1) << out;

    const e2e::Pcm flat = Written(File("flat.wav"));
    ASSERT_EQ(flat.Frames(), kFrames);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE("band " + std::to_string(row.band) + " at level " + std::to_string(row.level));
        EXPECT_EQ(readBack[i], std::to_string(row.level));
        const e2e::Pcm shaped = Written(File("band" + std::to_string(row.band) + ".wav"));
        ASSERT_EQ(shaped.Frames(), kFrames);
        for (int channel = 0; channel < kChannels; ++channel) {
            for (int band : kToneBands) {
                const double frequency = BandCentre(band);
                const double change = e2e::Db(Level(shaped, channel, frequency) / Level(flat, channel, frequency));
                if (band == row.band) {
                    EXPECT_NEAR(change, row.expectDb, 0.2) << "channel " << channel << ", its own tone";
                } else {
                    EXPECT_NEAR(change, 0.0, 0.5) << "channel " << channel << ", the tone of band " << band;
                }
            }
        }
    }
}

TEST_F(EqualizerThroughControl, TheEqualiserIsInTheChainUntilEnableEqIsFalse) {
    // The same band cut with the default chain and with the switch off.
    const std::string cut = "call d SetEQBandLevel 9 30\ncall d GetEQBandLevel 9\n";
    const std::string out = Run(WriteFile(File("flat.wav")) + WriteFile(File("default.wav"), cut) +
                                "put d EnableEQ false\n" + WriteFile(File("off.wav"), cut));
    ASSERT_EQ(PrintedValues(out, "d.SetupGraph"), std::vector<std::string>(3, "0")) << out;
    // Without the filter there is no level to keep.
    EXPECT_EQ(PrintedValues(out, "d.GetEQBandLevel"), (std::vector<std::string>{"30", "20"})) << out;

    const e2e::Pcm flat = Written(File("flat.wav"));
    const e2e::Pcm withEq = Written(File("default.wav"));
    const e2e::Pcm withoutEq = Written(File("off.wav"));
    const double centre = BandCentre(9);
    for (int channel = 0; channel < kChannels; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        EXPECT_NEAR(e2e::Db(Level(withEq, channel, centre) / Level(flat, channel, centre)), -10.0, 0.2);
        EXPECT_NEAR(e2e::Db(Level(withoutEq, channel, centre) / Level(flat, channel, centre)), 0.0, 0.05);
    }
    // Without the equaliser the chain hands the file on as it is, to the step.
    ASSERT_EQ(withoutEq.Frames(), kFrames);
    int worst = 0;
    for (std::size_t i = 0; i < m_input.samples.size(); ++i)
        worst = std::max(worst, std::abs(withoutEq.samples[i] - m_input.samples[i]));
    EXPECT_LE(worst, 1);
}

TEST_F(EqualizerThroughControl, AtFlatLevelsTheWrittenFileIsTheInputFrameForFrameToTheLastOne) {
    const std::string out = Run(WriteFile(File("flat.wav")));
    ASSERT_EQ(PrintedValues(out, "d.SetupGraph"), std::vector<std::string>{"0"}) << out;
    const e2e::Pcm flat = Written(File("flat.wav"));
    ASSERT_EQ(flat.Frames(), kFrames) << "the equaliser's held block and a half must reach the file";
    // Unity gain scales by 32767/32768 and truncates, the FFT's rounding adds a step, and the
    // time-stretcher at tempo 1 may add another. A frame early or late is off by hundreds.
    int worst = 0;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i < m_input.samples.size(); ++i) {
        const int d = std::abs(flat.samples[i] - m_input.samples[i]);
        if (d > worst) {
            worst = d;
            worstAt = i / kChannels;
        }
    }
    EXPECT_LE(worst, 3) << "frame " << worstAt;
    // The tail is the input's tail, not silence.
    EXPECT_NEAR(e2e::ToneAmplitude(flat, 0, BandCentre(9), kFrames - 4096, 4096), kAmplitude, 0.005);
}

}  // namespace
