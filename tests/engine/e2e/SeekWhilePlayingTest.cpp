// A seek while playing, as a host makes it: the library registered with the registration
// runner and made through the registry, playing in output mode 2 on Dummy Output (in real
// time) while writing the WAV file. The seek flushes the graph before it returns, so what the
// file holds past its length at that moment was delivered after the seek; none of it may be
// audio from before the seek, whatever the filters held when it came. (Stale output that a
// faulty filter wrote between the seek's return and the reading of the length would go
// unseen; it comes only after the new stream has filled the time-stretcher, so a faulty
// filter is still caught, and a sound one cannot fail this way.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "AudioCheck.h"
#include "engine/control/TempodeckIds.h"
#include "platform/com/Com.h"
#include "tests/engine/control/DispatchHelpers.h"
#include "tests/fixtures/TestFixtures.h"
#include "tests/tools/ToolRun.h"

namespace D = TempodeckDispid;

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr std::size_t kFrameBytes = 2 * kChannels;
// Eight seconds of the first tone, then four of the second; the seek goes to 9 s.
constexpr double kFirstTone = 500.0;
constexpr double kSecondTone = 2000.0;
constexpr std::size_t kFirstFrames = 8 * kRate;
constexpr std::size_t kFrames = 12 * kRate;
constexpr LONG kSeekMs = 9000;
constexpr double kAmplitude = 0.5;
// Windows of 1,024 frames (23 ms): a stale stretch of either tone fills at least one.
constexpr std::size_t kWindow = 1024;

std::size_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

LONG AsLong(const CallResult& r) { return r.hr == S_OK && r.value.v.vt == VT_I4 ? r.value.v.lVal : -999; }

// Polls `done` every 10 ms for at most `seconds`: a guard against hanging, not a speed test.
template <class F>
bool WaitFor(F done, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(SeekWhilePlaying, NothingFromBeforeTheSeekIsWrittenAfterIt) {
    ToolRunner tools;
    const ToolResult registered =
        tools.Run(ToolRunner::Quote(REGSVR_PATH) + " " + ToolRunner::Quote(TEMPODECK_LIBRARY));
    ASSERT_EQ(registered.status, 0) << registered.out << registered.err;
    const std::string source = (tools.Dir() / "two-tones.wav").string();
    const std::string dest = (tools.Dir() / "written.wav").string();
    const e2e::Pcm input = e2e::Synthesize(kRate, kChannels, kFrames, [](std::size_t f, int) {
        const double frequency = f < kFirstFrames ? kFirstTone : kSecondTone;
        return kAmplitude * std::sin(2 * M_PI * frequency * static_cast<double>(f) / kRate);
    });
    ASSERT_TRUE(e2e::WriteWav(source, input));

    fixtures::CEnvironmentGuard output("AUDIO_OUTPUT", "dummy");
    CoInitialize(nullptr);
    std::size_t sizeAtSeek = 0;
    {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(kTempodeckProgIdW, &clsid), S_OK);
        CComPtr<IDispatch> d;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&d)), S_OK);
        ASSERT_EQ(Put(d, D::SourceFilename, Var::Text(source.c_str())).hr, S_OK);
        ASSERT_EQ(AsLong(Call(d, D::SetOutputMode, {Var::Long(2)})), 0);
        ASSERT_EQ(Put(d, D::DestFilename, Var::Text(dest.c_str())).hr, S_OK);
        ASSERT_EQ(AsLong(Call(d, D::SetupGraph)), 0);
        // A boost far from both tones: the equaliser's filter is more than a delay, so it holds
        // a convolution tail as well as unfinished input.
        ASSERT_EQ(Call(d, D::SetEQBandLevel, {Var::Long(3), Var::Long(10)}).hr, S_OK);
        ASSERT_EQ(AsLong(Call(d, D::Play)), 0);
        // Seek once the first tone is being written (well before its 8 s are through).
        ASSERT_TRUE(WaitFor([&] { return FileSize(dest) > 46 + kRate / 4 * kFrameBytes; }, 60))
            << "nothing written after a minute";
        EXPECT_EQ(AsLong(Call(d, D::SetPosition, {Var::Long(kSeekMs)})), 0);
        sizeAtSeek = FileSize(dest);
        EXPECT_TRUE(WaitFor([&] { return AsLong(Call(d, D::GetState)) == 0; }, 60)) << "still playing after a minute";
        Call(d, D::Stop);
    }
    CoUninitialize();

    const e2e::WavRead w = e2e::ReadWav(dest);
    ASSERT_TRUE(w.ok) << w.error;
    const e2e::Pcm& written = w.pcm;
    ASSERT_GT(sizeAtSeek, w.dataOffset);
    const std::size_t seekFrame = (sizeAtSeek - w.dataOffset) / kFrameBytes;
    const std::size_t afterFrames = written.Frames() - seekFrame;
    // The second tone from 9 s on: three seconds of it, no more (a stale stretch would add to
    // it) and hardly less (the file's length was read a moment after the seek).
    EXPECT_LE(afterFrames, kFrames - kSeekMs * kRate / 1000) << "seek at written frame " << seekFrame;
    EXPECT_GE(afterFrames, 2 * kRate);

    const double kQuiet = 0.01 * kAmplitude;  // 40 dB down
    std::size_t firstLoud = 0, secondLoud = 0, firstStale = 0;
    for (int channel = 0; channel < kChannels; ++channel) {
        // Before the seek: the first tone only (else the seek came too late to test anything).
        for (std::size_t f = 0; f + kWindow <= seekFrame; f += kWindow) {
            EXPECT_LT(e2e::ToneAmplitude(written, channel, kSecondTone, f, kWindow), kQuiet)
                << "second tone at frame " << f << ", before the seek at " << seekFrame;
            if (e2e::ToneAmplitude(written, channel, kFirstTone, f, kWindow) > 0.9 * kAmplitude) ++firstLoud;
        }
        // After it, from the first frame written after it on, windows at half-window steps.
        for (std::size_t f = seekFrame; f + kWindow <= written.Frames(); f += kWindow / 2) {
            const double first = e2e::ToneAmplitude(written, channel, kFirstTone, f, kWindow);
            if (first >= kQuiet && firstStale++ < 5)
                ADD_FAILURE() << "first tone at " << first << " in frames " << f << ".." << f + kWindow
                              << ", after the seek at written frame " << seekFrame << " (channel " << channel << ")";
            if (e2e::ToneAmplitude(written, channel, kSecondTone, f, kWindow) > 0.9 * kAmplitude) ++secondLoud;
        }
    }
    EXPECT_EQ(firstStale, 0u);
    EXPECT_GT(firstLoud, 0u) << "the first tone was written before the seek";
    // All but the windows at the seam and at the end hold the whole second tone.
    EXPECT_GE(secondLoud, kChannels * (2 * afterFrames / kWindow - 4));
}

}  // namespace
