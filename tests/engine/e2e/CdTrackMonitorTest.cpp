// A CD track heard through the private sound server: a disc image made here stands in for
// drive D:, the control (registered with the registration runner, driven by the test
// container) plays "D:\Track02.cda" to the default sink, and the sink's monitor holds track 2.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "AudioCheck.h"
#include "tests/fixtures/TestFixtures.h"
#include "tests/tools/ToolRun.h"

namespace {

constexpr int kCdRate = 44100;
constexpr double kTrack1Tone = 440.0;
constexpr double kTrack2Tone = 880.0;
constexpr double kAmplitude = 0.5;

TEST(CdTrackMonitor, TrackTwoOfADiscImagePlaysTrackTwosToneOnTheSink) {
    ASSERT_TRUE(fixtures::PulseServerConfigured()) << "needs the PULSE fixture";
    ToolRunner tools;
    const ToolResult registered =
        tools.Run(ToolRunner::Quote(REGSVR_PATH) + " " + ToolRunner::Quote(TEMPODECK_LIBRARY));
    ASSERT_EQ(registered.status, 0) << registered.out << registered.err;

    // Track 1: 1 s (75 sectors) at 440 Hz; track 2: 2 s at 880 Hz; raw CD audio.
    const e2e::Pcm track1 = e2e::Tones({kTrack1Tone}, kAmplitude, kCdRate, 2, kCdRate);
    const e2e::Pcm track2 = e2e::Tones({kTrack2Tone}, kAmplitude, kCdRate, 2, 2 * kCdRate);
    tools.WriteFile("disc.bin", e2e::RawBytes(track1) + e2e::RawBytes(track2));
    const auto cue = tools.WriteFile("disc.cue",
                                     "FILE \"disc.bin\" BINARY\n"
                                     "  TRACK 01 AUDIO\n"
                                     "    INDEX 01 00:00:00\n"
                                     "  TRACK 02 AUDIO\n"
                                     "    INDEX 01 00:01:00\n");
    const auto script = tools.WriteFile("play.txt",
                                        "create d TEMPODECK.TempodeckCtrl.1\n"
                                        "put d SourceFilename \"D:\\\\Track02.cda\"\n"
                                        "call d SetupGraph\n"
                                        "call d GetDuration\n"
                                        "call d Play\n"
                                        "wait d GetState 0 60000\n"
                                        "release d\n");

    fixtures::CMonitorRecording sink(fixtures::kSinkA);
    // The default output: the sound server's default sink.
    const ToolResult r =
        tools.Run("env -u AUDIO_OUTPUT CD_DRIVES=" + ToolRunner::Quote("D=" + cue.string()) + " timeout 120 " +
                  ToolRunner::Quote(TSTCON_PATH) + " " + ToolRunner::Quote(script.string()));
    const std::vector<std::int16_t> played = sink.Take();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(PrintedValues(r.out, "d.SetupGraph"), std::vector<std::string>{"0"}) << r.out << r.err;
    EXPECT_EQ(PrintedValues(r.out, "d.GetDuration"), std::vector<std::string>{"2000"}) << r.out;
    ASSERT_NE(r.out.find("d.GetState = 0 after"), std::string::npos) << r.out;

    constexpr int kRate = fixtures::CMonitorRecording::kRate;
    constexpr int kChannels = fixtures::CMonitorRecording::kChannels;
    for (int channel = 0; channel < kChannels; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        const fixtures::ToneMeasure tone = fixtures::MeasureTone(played, kChannels, channel, kRate);
        EXPECT_NEAR(tone.activeSeconds, 2.0, 0.25) << "track 2's length, not the disc's";
        EXPECT_NEAR(tone.frequency, kTrack2Tone, 5);
        // Over the sound, less 50 ms at each end.
        const std::size_t first = tone.firstActiveFrame + kRate / 20;
        const auto count = static_cast<std::size_t>((tone.activeSeconds - 0.1) * kRate);
        const double track2Level = e2e::ToneAmplitude(played, kChannels, channel, kRate, kTrack2Tone, first, count);
        const double track1Level = e2e::ToneAmplitude(played, kChannels, channel, kRate, kTrack1Tone, first, count);
        EXPECT_NEAR(track2Level, kAmplitude, 0.05);
        EXPECT_LT(track1Level, 0.001) << "track 1's tone on the sink";
    }
}

}  // namespace
