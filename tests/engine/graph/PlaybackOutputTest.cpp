// The control's playback devices and WAV output, through the registration runner and the test
// container alone: the library as a host loads it, the real decoders, filters and File Writer,
// and the private sound server's two null sinks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/TestFixtures.h"
#include "tests/tools/ToolRun.h"

namespace {

// Checks the control purely from outside: a test builds a tstcon script, runs it through the
// fixture, then judges the printed values, the sink recordings or the written WAV file. SetUp
// registers the library and makes the tone the scripts load, so its pitch, length and level are
// what the later expectations refer to. Tests that need real sinks skip without the private sound
// server; the others name their output through AUDIO_OUTPUT.
const std::string kRegsvr = ToolRunner::Quote(REGSVR_PATH);
const std::string kTstcon = ToolRunner::Quote(TSTCON_PATH);
const std::string kLibrary = ToolRunner::Quote(TEMPODECK_LIBRARY);
constexpr const char* kDeviceMessage =
    "[No audio capture hardware!] There were no audio capture devices detected on this system.\n";

// Counts matches that do not overlap, because the search resumes behind each one: "aa" in "aaaa"
// gives 2. `what` must not be empty, since the search advances by its length.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// `read` turns true only after every header check has passed. Until then some sizes may already be
// filled in, so test `read` before using the other fields.
struct WavFile {
    bool read = false;
    std::size_t size = 0;
    std::uint32_t riffSize = 0;
    std::uint32_t fmtSize = 0;
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
    std::uint32_t dataSize = 0;
    std::vector<std::int16_t> samples;
};

// Accepts one layout only: 12 bytes of RIFF header, 8 of chunk header, an 18-byte format block and
// 8 of data header, 46 in all. A missing file yields no bytes and comes back with `read` false,
// like any other layout.
WavFile ReadWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), {});
    WavFile w;
    // The length test comes first, so the fixed offsets used below lie inside the buffer.
    if (b.size() < 46 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(&b[8], "WAVEfmt ", 8) != 0) return w;
    // WAV numbers are little-endian: the bytes 44 AC give 0xAC44, which is 44100.
    auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); };
    auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | (u16(at + 2) << 16)); };
    w.size = b.size();
    w.riffSize = u32(4);
    w.fmtSize = u32(16);
    // The format block starts at byte 20, so only a size of 18 puts the "data" tag at byte 38.
    if (w.fmtSize != 18 || std::memcmp(&b[38], "data", 4) != 0) return w;
    w.formatTag = u16(20);
    w.channels = u16(22);
    w.rate = u32(24);
    w.bits = u16(34);
    w.dataSize = u32(42);
    // The count comes from the file's length, not from `dataSize`, so a wrong size field cannot
    // hide or invent samples. The tests compare that field with the length separately.
    w.samples.resize((b.size() - 46) / 2);
    std::memcpy(w.samples.data(), &b[46], w.samples.size() * 2);
    w.read = true;
    return w;
}

class PlaybackOutput : public ::testing::Test {
  protected:
    // A failed assertion here keeps the test body from running. The tone is 1000 Hz, 3 seconds,
    // 44100 Hz stereo at amplitude 0.5.
    void SetUp() override {
        ToolResult r = t.Run(kRegsvr + " " + kLibrary);
        ASSERT_EQ(r.status, 0) << r.err;
        m_tone = (t.Dir() / "tone.wav").string();
        ASSERT_TRUE(fixtures::MakeTone(m_tone, 1000, 3, 44100, 2, 0.5));
    }

    // Runs `script` in tstcon with AUDIO_OUTPUT set to `output` (empty: left as it is); a
    // container that does not finish within two minutes is stopped and fails the test.
    ToolResult Script(const std::string& script, const std::string& output = {}) {
        auto path = t.WriteFile("script.tst", script);
        // The assignment stands in front of the command, so it holds for this run only. `output`
        // is not quoted and must be a single plain word.
        std::string env = output.empty() ? std::string() : "AUDIO_OUTPUT=" + output + " ";
        ToolResult r = t.Run(env + "timeout 120 " + kTstcon + " " + ToolRunner::Quote(path.string()));
        // An EXPECT, because an ASSERT cannot be used in a function that returns a value; the
        // caller still gets the output to check. `timeout` reports an expired limit as a non-zero
        // status.
        EXPECT_EQ(r.status, 0) << "tstcon did not finish cleanly\n" << r.out << r.err;
        return r;
    }

    // Returns -1 when soxi fails, which no expected length can match.
    double SoxiSeconds(const std::string& path) {
        ToolResult r = t.Run("soxi -D " + ToolRunner::Quote(path));
        EXPECT_EQ(r.status, 0) << "soxi cannot read " << path << ": " << r.err;
        return r.status == 0 ? std::atof(r.out.c_str()) : -1;
    }

    ToolRunner t;
    std::string m_tone;
};

TEST_F(PlaybackOutput, TheDeviceListHoldsTheSoundServersSinksInOrder) {
    if (!fixtures::PulseServerConfigured()) GTEST_SKIP() << "needs the private sound server";
    ToolResult r = Script(
        "create d TEMPODECK.TempodeckCtrl.1\n"
        "get d PlaybackSoundDeviceCount\n"
        "call d GetPlaybackSoundDeviceName 0\n"
        "call d GetPlaybackSoundDeviceName 1\n"
        "call d GetPlaybackSoundDeviceName 2\n"
        "call d GetPlaybackSoundDeviceName -1\n");
    EXPECT_EQ(PrintedValues(r.out, "d.PlaybackSoundDeviceCount"), std::vector<std::string>{"2"});
    // Two devices make 0 and 1 the valid indexes; 2 and -1 lie just outside on either side and
    // must give an empty name.
    EXPECT_EQ(PrintedValues(r.out, "d.GetPlaybackSoundDeviceName"),
              (std::vector<std::string>{"\"Test Sink A\"", "\"Test Sink B\"", "\"\"", "\"\""}));
    EXPECT_EQ(Count(r.err, kDeviceMessage), 0u);
}

TEST_F(PlaybackOutput, TheSelectedDeviceAloneGetsTheSound) {
    if (!fixtures::PulseServerConfigured()) GTEST_SKIP() << "needs the private sound server";
    struct Row {
        int device;
        const char* heard;
        const char* silent;
    };
    // Both directions are run, so a control that ignored the selection and used one fixed sink
    // would fail a row.
    for (const Row& row : {Row{1, fixtures::kSinkB, fixtures::kSinkA}, Row{0, fixtures::kSinkA, fixtures::kSinkB}}) {
        SCOPED_TRACE("device " + std::to_string(row.device));
        // Both recordings exist before the script starts, so sound on the wrong sink is caught as
        // well.
        fixtures::CMonitorRecording heard(row.heard), silent(row.silent);
        ToolResult r = Script(
            "create d TEMPODECK.TempodeckCtrl.1\n"
            "put d SelectedPlaybackSoundDeviceId " +
            std::to_string(row.device) +
            "\n"
            "put d SourceFilename \"" +
            m_tone +
            "\"\n"
            "call d SetupGraph\n"
            "call d Play\n"
            "wait d GetState 0 20000\n"
            "release d\n");
        ASSERT_EQ(PrintedValues(r.out, "d.SetupGraph"), std::vector<std::string>{"0"}) << r.out << r.err;
        // This also backs the next check: with no GetState line at all, both searches there would
        // return npos and compare equal.
        EXPECT_EQ(PrintedValues(r.out, "d.GetState").size(), 1u);
        EXPECT_EQ(r.out.find("d.GetState = 0 after"), r.out.find("d.GetState")) << r.out;

        const auto played = heard.Take();
        const auto quiet = silent.Take();
        const int rate = fixtures::CMonitorRecording::kRate;
        const fixtures::ToneMeasure tone = fixtures::MeasureTone(played, 2, 0, rate);
        EXPECT_NEAR(tone.activeSeconds, 3.0, 0.25) << row.heard << " played the whole tone";
        EXPECT_NEAR(tone.frequency, 1000, 10);
        // Channel 1 is measured here and channel 0 above, so a tone missing from one side is
        // noticed.
        EXPECT_GT(fixtures::ToneLevel(played, 2, 1, rate, 1000), 0.3);
        // The limit is a hundredth of the tone's 0.5 amplitude.
        EXPECT_LT(fixtures::ToneLevel(quiet, 2, 0, rate, 1000), 0.005) << row.silent << " stayed silent";
        EXPECT_EQ(fixtures::MeasureTone(quiet, 2, 0, rate).activeSeconds, 0.0);
    }
}

TEST_F(PlaybackOutput, WithoutAnyDeviceEachControlWritesTheMessageOnceAndNothingBlocks) {
    const std::string out = (t.Dir() / "alone.wav").string();
    ToolResult r = Script(
        "create a TEMPODECK.TempodeckCtrl.1\n"
        "create b TEMPODECK.TempodeckCtrl.1\n"
        "create c TEMPODECK.TempodeckCtrl.1\n"
        "get a PlaybackSoundDeviceCount\n"
        "call a GetPlaybackSoundDeviceName 0\n"
        "put a SelectedPlaybackSoundDeviceId 0\n"
        "put a SourceFilename \"" +
            m_tone +
            "\"\n"
            "call a SetupGraph\n"
            "put b SourceFilename \"" +
            m_tone +
            "\"\n"
            "call b SetOutputMode 3\n"
            "put b DestFilename \"" +
            out +
            "\"\n"
            "call b SetupGraph\n"
            "call b Play\n"
            "wait b GetState 0 20000\n",
        "none");
    // One message for each of the three controls. `c` is only created, so its message needs no
    // call, and the device calls on `a` must not add a fourth.
    EXPECT_EQ(Count(r.err, kDeviceMessage), 3u) << r.err;
    EXPECT_EQ(PrintedValues(r.out, "a.PlaybackSoundDeviceCount"), std::vector<std::string>{"0"});
    EXPECT_EQ(PrintedValues(r.out, "a.GetPlaybackSoundDeviceName"), std::vector<std::string>{"\"\""});
    // With no device there is nothing to render to; the build says so instead of waiting.
    ASSERT_EQ(PrintedValues(r.out, "a.SetupGraph").size(), 1u);
    EXPECT_NE(PrintedValues(r.out, "a.SetupGraph")[0], "0");
    // Writing a file needs no device.
    EXPECT_EQ(PrintedValues(r.out, "b.SetupGraph"), std::vector<std::string>{"0"});
    EXPECT_NE(r.out.find("b.GetState = 0 after"), std::string::npos) << r.out;
    EXPECT_NEAR(SoxiSeconds(out), 3.0, 0.01);
}

TEST_F(PlaybackOutput, ModeThreeWritesTheSourceAtTheTemposLength) {
    struct Row {
        const char* tempo;
        const char* switches;  // the gain and equaliser switches, or the defaults
        double seconds;
    };
    // At tempo 1.25 the three seconds shrink to 3.0 / 1.25 = 2.4. The rows with both switches off
    // must give the same lengths as the defaults.
    const Row rows[] = {
        {"1", "", 3.0},
        {"1.25", "", 3.0 / 1.25},
        {"1", "put d EnableEQ false\nput d EnableGain false\n", 3.0},
        {"1.25", "put d EnableEQ false\nput d EnableGain false\n", 3.0 / 1.25},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("tempo ") + row.tempo + (*row.switches ? ", no gain or equaliser" : ""));
        const std::string out = (t.Dir() / "mode3.wav").string();
        // The rows share one path; without this, a row that wrote nothing could pass on the file
        // of the row before.
        std::remove(out.c_str());
        // The switches are set before SetupGraph, the tempo after it and before Play. The "dummy"
        // output lets this test run without the sound server.
        ToolResult r = Script(std::string("create d TEMPODECK.TempodeckCtrl.1\n") + row.switches +
                                  "put d SourceFilename \"" + m_tone +
                                  "\"\n"
                                  "call d SetOutputMode 3\n"
                                  "put d DestFilename \"" +
                                  out +
                                  "\"\n"
                                  "call d SetupGraph\n"
                                  "call d SetTempoAbsolute " +
                                  row.tempo +
                                  "\n"
                                  "call d Play\n"
                                  "wait d GetState 0 20000\n"
                                  "release d\n",
                              "dummy");
        ASSERT_EQ(PrintedValues(r.out, "d.SetupGraph"), std::vector<std::string>{"0"}) << r.out << r.err;
        EXPECT_NE(r.out.find("d.GetState = 0 after"), std::string::npos) << r.out;

        EXPECT_NEAR(SoxiSeconds(out), row.seconds, 0.01);
        const WavFile wav = ReadWav(out);
        ASSERT_TRUE(wav.read) << "not a 46-byte-header WAV file";
        // The RIFF size leaves out the tag and the size field itself, 8 bytes together.
        EXPECT_EQ(wav.riffSize, wav.size - 8);
        EXPECT_EQ(wav.dataSize, wav.size - 46);
        EXPECT_EQ(wav.formatTag, 1);
        EXPECT_EQ(wav.channels, 2);
        EXPECT_EQ(wav.rate, 44100u);
        EXPECT_EQ(wav.bits, 16);
        // The tempo changes the length, not the pitch.
        const fixtures::ToneMeasure tone = fixtures::MeasureTone(wav.samples, 2, 0, 44100);
        EXPECT_NEAR(tone.frequency, 1000, 10);
        EXPECT_NEAR(tone.amplitude, 0.5, 0.05);
    }
}

// The script selects no device, so the sound is expected on sink A, index 0 in the device list.
TEST_F(PlaybackOutput, ModeTwoPlaysAndWritesTheSameAudio) {
    if (!fixtures::PulseServerConfigured()) GTEST_SKIP() << "needs the private sound server";
    const std::string out = (t.Dir() / "mode2.wav").string();
    fixtures::CMonitorRecording sink(fixtures::kSinkA);
    ToolResult r = Script(
        "create d TEMPODECK.TempodeckCtrl.1\n"
        "put d SourceFilename \"" +
        m_tone +
        "\"\n"
        "call d SetOutputMode 2\n"
        "put d DestFilename \"" +
        out +
        "\"\n"
        "call d SetupGraph\n"
        "call d Play\n"
        "wait d GetState 0 20000\n"
        "release d\n");
    ASSERT_EQ(PrintedValues(r.out, "d.SetupGraph"), std::vector<std::string>{"0"}) << r.out << r.err;
    EXPECT_NE(r.out.find("d.GetState = 0 after"), std::string::npos) << r.out;

    EXPECT_NEAR(SoxiSeconds(out), 3.0, 0.01);
    const WavFile wav = ReadWav(out);
    ASSERT_TRUE(wav.read);
    EXPECT_EQ(wav.dataSize, wav.size - 46);
    const fixtures::ToneMeasure written = fixtures::MeasureTone(wav.samples, 2, 0, 44100);
    // Each side is measured at its own rate, the file at 44100 and the recording at kRate, so
    // seconds and hertz can be compared directly.
    const fixtures::ToneMeasure played = fixtures::MeasureTone(sink.Take(), 2, 0, fixtures::CMonitorRecording::kRate);
    EXPECT_NEAR(written.activeSeconds, 3.0, 0.02);
    // The live recording gets a far wider margin in length than the file, 0.25 s against 0.02 s.
    EXPECT_NEAR(played.activeSeconds, written.activeSeconds, 0.25);
    EXPECT_NEAR(played.frequency, written.frequency, 5);
    EXPECT_NEAR(written.frequency, 1000, 10);
    EXPECT_NEAR(played.amplitude, written.amplitude, 0.05);
}

}  // namespace
