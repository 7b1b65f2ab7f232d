// The engine's transport, looping and monitor thread in real time: real files through the
// real decoder and the real renderer on Dummy Output, which plays at the speed of the clock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/filters/SoundTouchFilter.h"
#include "engine/graph/PlaybackGraph.h"
#include "platform/audio/AudioRenderer.h"
#include "platform/base/RegularFile.h"
#include "platform/filtergraph/Registration.h"
#include "platform/filtergraph/Streams.h"
#include "platform/media/FfmpegSource.h"
#include "tests/fixtures/TestFixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A 16-bit PCM WAV file of `toneSeconds` of a sine, then `silenceSeconds` of digital silence.
void WriteWav(const std::string& path, int rate, int channels, double toneSeconds, double silenceSeconds = 0,
              double frequency = 440) {
    // Fractions of a frame are cut off, and the silence needs no loop since the buffer starts out
    // all zero. one.wav, 1 s at 44,100 Hz in stereo, becomes 44,100 frames, or 88,200 samples.
    const auto toneFrames = static_cast<std::uint32_t>(toneSeconds * rate);
    const auto frames = toneFrames + static_cast<std::uint32_t>(silenceSeconds * rate);
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames) * channels, 0);
    for (std::uint32_t f = 0; f < toneFrames; ++f)
        for (int c = 0; c < channels; ++c)
            pcm[f * channels + c] =
                static_cast<std::int16_t>(16383 * std::sin(2 * std::numbers::pi * frequency * f / rate));
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(pcm.size() * 2);
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own eight bytes: 44 bytes of header less 8 are 36. For one.wav
    // the data takes 44,100 * 2 * 2 = 176,400 bytes and this field holds 176,436.
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(static_cast<std::uint16_t>(channels));
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate * channels * 2));
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    out.write(reinterpret_cast<const char*>(pcm.data()), dataBytes);
}

// A source for ".fail" paths: half a second of tone, then a read error.
constexpr CLSID CLSID_FailingSource{0x5D0E4A21, 0x7C3B, 0x4F0E, {0x9A, 0x61, 0x2B, 0x4C, 0x11, 0x80, 0x3E, 0x52}};
constexpr DWORD kFailRate = 44100;

class CFailingStream : public CSourceStream {
  public:
    CFailingStream(CSource* source, HRESULT* hr) : CSourceStream("failing stream", hr, source, u"Output") {}
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        *mt = MakePcmMediaType(kFailRate, 2, 16);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        request->cBuffers = 4;
        request->cbBuffer = 4410 * 4;
        request->cbAlign = 1;
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }
    HRESULT FillBuffer(IMediaSample* sample) override {
        // With 44,100 / 2 = 22,050 as the limit, calls at frames 0, 4,410, 8,820, 13,230 and
        // 17,640 succeed and the sixth, at 22,050, fails.
        if (m_frame >= kFailRate / 2) return E_FAIL;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        auto* pcm = reinterpret_cast<std::int16_t*>(data);
        for (int f = 0; f < 4410; ++f)
            pcm[2 * f] = pcm[2 * f + 1] =
                static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * 440 * (m_frame + f) / kFailRate));
        // Times count in units of 100 ns. The 64-bit product comes before the division so that no
        // fraction is lost early: frame 4,410 gives 44,100,000,000 / 44,100 = 1,000,000, or 0.1 s.
        REFERENCE_TIME start = m_frame * 10'000'000LL / kFailRate, end = (m_frame + 4410) * 10'000'000LL / kFailRate;
        sample->SetTime(&start, &end);
        sample->SetActualDataLength(4410 * 4);
        m_frame += 4410;
        return S_OK;
    }
    // Announces a full second, twice what is delivered, so the error comes well before the
    // stream's stated end.
    HRESULT GetStreamDuration(REFERENCE_TIME* duration) override {
        *duration = 10'000'000;
        return S_OK;
    }

  private:
    LONGLONG m_frame = 0;
};

class CFailingSource : public CSource {
  public:
    CFailingSource() : CSource("failing source", nullptr, CLSID_FailingSource) {
        HRESULT hr = S_OK;
        // The pointer is not kept here: as in the DirectShow base classes, the stream adds itself
        // to the source it is given, which then owns it.
        new CFailingStream(this, &hr);
    }
};

class PlaybackTransportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        RegisterFfmpegSource();
        RegisterAudioRenderers();
        // The path handed to the factory is ignored, so broken.fail needs no file on disk; the
        // registered extension is what leads to this source.
        RegisterSourceFilter(u"Failing Source", {u"fail"}, [](LPCOLESTR, IBaseFilter** filter) -> HRESULT {
            auto* source = new CFailingSource;
            *filter = source;
            // This reference belongs to the caller that receives the pointer.
            source->AddRef();
            return S_OK;
        });
        s_dir = fixtures::MakeTempDir();
        WriteWav(s_dir + "/ten.wav", 44100, 2, 10);
        WriteWav(s_dir + "/three.wav", 44100, 2, 3);
        WriteWav(s_dir + "/one.wav", 44100, 2, 1);
        WriteWav(s_dir + "/tone-silence.wav", 44100, 2, 1, 2);
        WriteWav(s_dir + "/six-minutes.wav", 8000, 1, 360);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        std::filesystem::remove_all(s_dir, ec);
    }

    // A built engine with the default chain for `file` of the test folder; null (with a
    // failure) when the build fails.
    std::unique_ptr<CPlaybackGraph> Built(const std::string& file) {
        auto engine = std::make_unique<CPlaybackGraph>();
        engine->SetSourceName((s_dir + "/" + file).c_str());
        HRESULT hr = engine->BuildGraph();
        EXPECT_EQ(hr, S_OK) << file << ": " << engine->GetErrorText();
        // A success code other than S_OK marks the test as failed but still hands back the engine;
        // a failing one gives null, which callers catch with ASSERT_TRUE before they use it.
        return SUCCEEDED(hr) ? std::move(engine) : nullptr;
    }

    // Waits up to `timeoutSeconds` for the state; the seconds it took, or -1.
    static double WaitForState(CPlaybackGraph& engine, LONG state, double timeoutSeconds) {
        const auto start = Clock::now();
        // The state is read every 10 ms, so a state that comes and goes between two reads is
        // missed. A state already reached returns a value close to 0, hence callers test for >= 0
        // and not for > 0.
        while (SecondsSince(start) < timeoutSeconds) {
            if (engine.QueryGraphState() == state) return SecondsSince(start);
            Sleep(10);
        }
        return -1;
    }

    // Lives as long as the fixture object, which GoogleTest makes anew for each test, so the
    // variable is set before a test body builds its engine and until that engine is gone.
    fixtures::CEnvironmentGuard m_dummy{"AUDIO_OUTPUT", "dummy"};
    static std::string s_dir;
};

std::string PlaybackTransportTest::s_dir;

TEST_F(PlaybackTransportTest, PositionsAndSeeksWhileStopped) {
    auto engine = Built("ten.wav");
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->GetPositionMs(), -1) << "position 0 reads as none";
    EXPECT_EQ(engine->GetDurationMs(), 10000);
    EXPECT_EQ(engine->QueryGraphState(), 0);
    EXPECT_EQ(engine->SeekTo(1), S_OK);
    EXPECT_EQ(engine->GetPositionMs(), 1);
    EXPECT_EQ(engine->SeekTo(4321), S_OK);
    EXPECT_EQ(engine->GetPositionMs(), 4321);

    // Milliseconds times 10,000 pass 2^31 after 3 min 34 s.
    auto longer = Built("six-minutes.wav");
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->GetDurationMs(), 360000);
    // 300,000 ms are 3,000,000,000 units of 100 ns, above the 2,147,483,647 that a signed 32-bit
    // value can hold, so a narrow product would show up here as a wrong position.
    EXPECT_EQ(longer->SeekTo(300000), S_OK);
    EXPECT_EQ(longer->GetPositionMs(), 300000);
    // Switching a loop on and off again must leave the seek in place: the checks below want
    // playback from 300,000 ms, not from the loop start at 250,000.
    ASSERT_EQ(longer->SetLoopRange(true, 250000, 300000), S_OK);
    ASSERT_EQ(longer->SetLoopRange(false, 0, 0), S_OK);
    // A seek applies at the next start: playback goes on from there.
    ASSERT_EQ(longer->Play(), S_OK);
    Sleep(600);
    const LONG playing = longer->GetPositionMs();
    EXPECT_GE(playing, 300000);
    EXPECT_LT(playing, 302000);
}

// Plays the ten-second file at four settings and compares the slope of the position with the
// clock. With tempo 1.25, two seconds of listening should move it about 2,500 ms. The run needs
// about 2.7 s * 1.25 = 3.4 s of source at most, so the end stays out of reach.
TEST_F(PlaybackTransportTest, PositionRisesOnTheSourceTimelineAtAnyTempo) {
    struct Row {
        const char* name;
        float tempo, rate;
        double speed;
    };
    const Row rows[] = {
        {"unchanged", 1.0f, 1.0f, 1.0},
        {"tempo 1.25", 1.25f, 1.0f, 1.25},
        {"tempo 0.8", 0.8f, 1.0f, 0.8},
        {"rate 1.2", 1.0f, 1.2f, 1.2},
    };
    for (const Row& row : rows) {
        auto engine = Built("ten.wav");
        ASSERT_TRUE(engine) << row.name;
        ASSERT_TRUE(engine->GetSoundTouchFilter());
        ASSERT_EQ(engine->GetSoundTouchFilter()->SetTempo(row.tempo), S_OK);
        ASSERT_EQ(engine->GetSoundTouchFilter()->SetRate(row.rate), S_OK);
        ASSERT_EQ(engine->Play(), S_OK);
        // Lets playback settle, so that the delay before the first sound stays out of the measured
        // span.
        Sleep(700);
        const auto t0 = Clock::now();
        const LONG p0 = engine->GetPositionMs();
        LONG last = p0;
        for (int i = 0; i < 20; ++i) {
            Sleep(100);
            const LONG p = engine->GetPositionMs();
            EXPECT_GE(p, last) << row.name << ": the position went back";
            last = p;
        }
        const double elapsed = SecondsSince(t0);
        const double speed = (last - p0) / 1000.0 / elapsed;
        EXPECT_NEAR(speed, row.speed, 0.08) << row.name << ": " << p0 << " -> " << last << " ms in " << elapsed << " s";
    }
}

TEST_F(PlaybackTransportTest, ATempoChangeWhilePlayingKeepsThePositionOnTheSourceTimeline) {
    auto engine = Built("ten.wav");
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->Play(), S_OK);
    Sleep(2000);
    const LONG before = engine->GetPositionMs();
    ASSERT_EQ(engine->GetSoundTouchFilter()->SetTempo(1.25f), S_OK);
    const auto changed = Clock::now();
    Sleep(2000);
    const LONG after = engine->GetPositionMs();
    const double elapsed = SecondsSince(changed);
    // What was already processed at tempo 1 (the renderer's queue and the equaliser's block)
    // still plays at the old speed, so somewhat less than 1.25 x the time passes in the source;
    // the output's own timeline would give 1 x.
    const double advanced = (after - before) / 1000.0;
    // With 2 s elapsed the position must advance by more than 2.3 s and less than 2.58 s.
    EXPECT_GT(advanced, elapsed * 1.15) << before << " -> " << after << " ms in " << elapsed << " s";
    EXPECT_LT(advanced, elapsed * 1.25 + 0.08) << before << " -> " << after << " ms in " << elapsed << " s";
}

TEST_F(PlaybackTransportTest, TheNaturalEndStopsTheGraphAfterTheLastSampleWasHeard) {
    struct Row {
        const char* file;
        float tempo;
        double seconds;  // of output
    };
    // three.wav at tempo 1.5 gives 3 / 1.5 = 2 s of output, so the stop is expected in output time
    // while the position below is checked against the 3,000 ms of the source.
    for (const Row& row : {Row{"one.wav", 1.0f, 1.0}, Row{"three.wav", 1.5f, 2.0}}) {
        auto engine = Built(row.file);
        ASSERT_TRUE(engine);
        ASSERT_EQ(engine->GetSoundTouchFilter()->SetTempo(row.tempo), S_OK);
        const auto start = Clock::now();
        ASSERT_EQ(engine->Play(), S_OK);
        // The graph must read as running first, or the wait for state 0 would succeed on a graph
        // that had not started.
        ASSERT_EQ(engine->QueryGraphState(), 2);
        ASSERT_GE(WaitForState(*engine, 0, row.seconds + 5), 0) << row.file << ": the graph never stopped";
        const double stoppedAfter = SecondsSince(start);
        // Not before the output has played out (the processor's last ~110 ms included), and
        // within a monitor pass of it.
        EXPECT_GE(stoppedAfter, row.seconds) << row.file;
        EXPECT_LE(stoppedAfter, row.seconds + 0.8) << row.file;
        const LONG end = engine->GetPositionMs();
        Sleep(300);
        EXPECT_EQ(engine->GetPositionMs(), end) << row.file << ": the position stays at the end";
        EXPECT_EQ(engine->QueryGraphState(), 0) << row.file;
        const LONG duration = engine->GetDurationMs();
        EXPECT_GE(end, duration - 150) << row.file;
        EXPECT_LE(end, duration) << row.file;
    }
}

TEST_F(PlaybackTransportTest, AStreamThatFailsIsStoppedLikeOneThatEnded) {
    auto engine = std::make_unique<CPlaybackGraph>();
    engine->SetSourceName((s_dir + "/broken.fail").c_str());
    ASSERT_EQ(engine->BuildGraph(), S_OK) << engine->GetErrorText();
    ASSERT_EQ(engine->Play(), S_OK);
    // The source gives out after half a second; the five seconds allowed tell a stop from a graph
    // that stays in the running state with nothing left to play.
    EXPECT_GE(WaitForState(*engine, 0, 5), 0) << "a graph whose source failed was left running";
}

TEST_F(PlaybackTransportTest, ALoopKeepsRestartingAtItsStart) {
    auto engine = Built("three.wav");
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->SetLoopRange(true, 500, 1500), S_OK);
    // Stopped and never started: the monitor starts it from the loop start.
    ASSERT_GE(WaitForState(*engine, 2, 1.0), 0) << "the loop did not start the graph";
    LONG previous = engine->GetPositionMs();
    int wraps = 0;
    const auto start = Clock::now();
    while (SecondsSince(start) < 5) {
        Sleep(40);
        const LONG p = engine->GetPositionMs();
        // A reading of -1 carries no position, so it neither counts as a wrap nor replaces the
        // previous value.
        if (p == -1) continue;
        EXPECT_GE(p, 450) << "before the loop start";
        EXPECT_LE(p, 1500 + 700) << "the loop end was passed by more than a pass";
        // A drop of more than 300 ms is a jump back to the loop start, as from 1,600 to 520;
        // smaller steps back are not counted. Even laps of 500 to 2,200 ms, the longest the bound
        // above allows, take 1.7 s each, so two wraps fit in the five seconds.
        if (p + 300 < previous) ++wraps;
        previous = p;
    }
    EXPECT_GE(wraps, 2);

    // Stop is undone while looping ...
    ASSERT_EQ(engine->Stop(), S_OK);
    EXPECT_EQ(engine->QueryGraphState(), 0);
    EXPECT_GE(WaitForState(*engine, 2, 1.0), 0) << "Stop was not undone";
    // ... and holds once looping is off.
    ASSERT_EQ(engine->SetLoopRange(false, 0, 0), S_OK);
    // Looping has to be off before this call, or the monitor would start the graph again. The
    // state is then watched for a full second, the time within which the restart above had to
    // happen.
    ASSERT_EQ(engine->Stop(), S_OK);
    const auto stopped = Clock::now();
    while (SecondsSince(stopped) < 1.0) {
        EXPECT_EQ(engine->QueryGraphState(), 0);
        Sleep(50);
    }
}

TEST_F(PlaybackTransportTest, ALoopEndOfMinusOneBeforeAnyBuildIsZero) {
    auto engine = std::make_unique<CPlaybackGraph>();
    // No duration is cached yet, so the loop ends at 0: every pass at or after it stops the
    // graph and the next one starts it again at 1 s.
    ASSERT_EQ(engine->SetLoopRange(true, 1000, -1), S_OK);
    engine->SetSourceName((s_dir + "/three.wav").c_str());
    ASSERT_EQ(engine->BuildGraph(), S_OK);
    // Both states have to be caught by reads 20 ms apart, because the graph keeps switching
    // between them. The highest position shows that a start happens at 1,000 ms and that the
    // overrun stays within 700 ms.
    bool sawRunning = false, sawStopped = false;
    LONG highest = 0;
    const auto start = Clock::now();
    while (SecondsSince(start) < 3) {
        const LONG state = engine->QueryGraphState();
        sawRunning |= state == 2;
        sawStopped |= state == 0;
        highest = std::max(highest, engine->GetPositionMs());
        Sleep(20);
    }
    EXPECT_TRUE(sawRunning);
    EXPECT_TRUE(sawStopped);
    EXPECT_GE(highest, 1000);
    EXPECT_LE(highest, 1000 + 700);
}

// The monitor waits on its own references with the graph lock free, so rebuilds land at every
// point of its pass; each must leave it serving the new graph and never acting on an old one.
TEST_F(PlaybackTransportTest, RebuildsDuringMonitorPassesLeaveItServingOnlyTheNewGraph) {
    auto engine = Built("three.wav");
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->SetLoopRange(true, 500, 1500), S_OK);
    ASSERT_GE(WaitForState(*engine, 2, 2.0), 0) << "the loop did not start the first graph";
    for (int round = 0; round < 8; ++round) {
        // The delay differs from round to round, 0, 37, 74 and so on up to 259 ms, to move the
        // rebuild through the monitor's pass.
        Sleep(37 * round % 300);
        ASSERT_EQ(engine->BuildGraph(), S_OK) << "round " << round << ": " << engine->GetErrorText();
        EXPECT_GE(WaitForState(*engine, 2, 2.0), 0) << "round " << round << ": the new graph was not started";
        EXPECT_GE(engine->GetPositionMs(), 450) << "round " << round << ": not started at the loop start";
    }
    EXPECT_TRUE(engine->HasMonitorThread());

    // The end of a graph that was torn down during the completion wait must not stop its
    // successor: one second of sound, rebuilt just around its end and played again at once.
    ASSERT_EQ(engine->SetLoopRange(false, 0, 0), S_OK);
    ASSERT_EQ(engine->SetSourceName((s_dir + "/one.wav").c_str()), S_OK);
    for (int round = 0; round < 4; ++round) {
        ASSERT_EQ(engine->BuildGraph(), S_OK) << "round " << round;
        ASSERT_EQ(engine->Play(), S_OK);
        // The waits are 900, 950, 1,000 and 1,050 ms, so the rebuilds fall shortly before, at and
        // shortly after the end of the one-second sound.
        Sleep(900 + 50 * round);
        ASSERT_EQ(engine->BuildGraph(), S_OK) << "round " << round;
        ASSERT_EQ(engine->Play(), S_OK);
        Sleep(400);
        // At 400 ms the new graph has more than half of its second left, so a stop seen here
        // points to the old graph's end.
        EXPECT_EQ(engine->QueryGraphState(), 2) << "round " << round << ": the new graph was stopped";
        EXPECT_GE(WaitForState(*engine, 0, 3.0), 0) << "round " << round << ": the new graph's own end was missed";
    }
}

TEST_F(PlaybackTransportTest, DestroyingAPlayingEngineReturnsWithinAPassAndLeavesNoThread) {
    // Counted before this test makes an engine, so whatever threads the process already has drop
    // out of the comparison.
    const int baseline = ThreadCount();
    {
        const auto start = Clock::now();
        { CPlaybackGraph never; }
        EXPECT_LT(SecondsSince(start), 0.2) << "an engine without a thread waited";
    }
    auto engine = Built("ten.wav");
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->Play(), S_OK);
    Sleep(800);
    ASSERT_EQ(engine->QueryGraphState(), 2);
    ASSERT_GT(ThreadCount(), baseline);
    const auto start = Clock::now();
    // Destroyed while playing, with no Stop first: the destructor itself has to end playback and
    // the threads that came with it.
    engine.reset();
    EXPECT_LT(SecondsSince(start), 1.5) << "destruction waited for more than a monitor pass";
    EXPECT_EQ(ThreadCountSettling(baseline), baseline);
}

TEST_F(PlaybackTransportTest, GainIsKeptAcrossBuildsAndTheLevelFollowsTheSound) {
    auto engine = std::make_unique<CPlaybackGraph>();
    EXPECT_EQ(engine->GetGain(), 1.0f);
    EXPECT_EQ(engine->GetStreamLevel(), 0.0);
    ASSERT_EQ(engine->SetGain(0.5f), S_OK);
    // The refused value must not replace the kept one: the gain still reads 0.5 after the build.
    EXPECT_EQ(engine->SetGain(std::nanf("")), E_INVALIDARG);
    engine->SetSourceName((s_dir + "/tone-silence.wav").c_str());
    ASSERT_EQ(engine->BuildGraph(), S_OK);
    EXPECT_EQ(engine->GetGain(), 0.5f);
    ASSERT_EQ(engine->SetGain(1.0f), S_OK);
    ASSERT_EQ(engine->Play(), S_OK);
    // The file holds 1 s of tone and 2 s of silence. The first reading falls at 0.5 s, inside the
    // tone, and the second at 500 + 1,700 = 2,200 ms, inside the silence and before the end of the
    // file.
    Sleep(500);
    // A sine centred on zero reads near 1.
    const double sound = engine->GetStreamLevel();
    EXPECT_GT(sound, 0.5);
    EXPECT_LT(sound, 1.5);
    Sleep(1700);
    EXPECT_EQ(engine->GetStreamLevel(), 0.0) << "digital silence";
    // A second build starts with the kept gain.
    ASSERT_EQ(engine->SetGain(0.25f), S_OK);
    ASSERT_EQ(engine->BuildGraph(), S_OK);
    EXPECT_EQ(engine->GetGain(), 0.25f);
    EXPECT_EQ(engine->GetStreamLevel(), 0.0) << "a new gain filter has measured nothing yet";
}

}  // namespace

namespace {

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FileNameFailure(HRESULT hr) {
    char text[96];
    std::snprintf(text, sizeof text, "Failed to set filename on File Writer filter.\nReturn Code: 0x%X",
                  static_cast<unsigned>(hr));
    return text;
}

// Padding after a WAV file's data chunk is not read: the file opens as a clean one does, its
// duration is its data chunk's, and it plays that and ends.
TEST_F(PlaybackTransportTest, ZerosAfterTheDataChunkAreNeitherReadNorPlayed) {
    const std::string padded = s_dir + "/padded.wav";
    std::filesystem::copy_file(s_dir + "/one.wav", padded, std::filesystem::copy_options::overwrite_existing);
    const auto clean = std::filesystem::file_size(padded);
    for (long long padding : {64LL << 20, 2LL << 30}) {
        ASSERT_EQ(::truncate(padded.c_str(), static_cast<off_t>(clean) + padding), 0);
        const auto building = Clock::now();
        auto engine = Built("padded.wav");
        ASSERT_TRUE(engine);
        // Not a speed target (the bench has the ratio): reading 2 GiB of zeros took minutes.
        EXPECT_LT(SecondsSince(building), 5.0) << padding;
        EXPECT_EQ(engine->GetDurationMs(), 1000) << padding;
        const auto start = Clock::now();
        ASSERT_EQ(engine->Play(), S_OK);
        ASSERT_GE(WaitForState(*engine, 0, 6), 0) << padding << ": the graph never stopped";
        EXPECT_GE(SecondsSince(start), 1.0) << padding;
        EXPECT_LE(SecondsSince(start), 1.8) << padding << ": the zeros were played";
    }
    std::filesystem::remove(padded);
}

// A destination that is no regular file is refused by the build at once, in both recording
// modes, and is left as it was.
TEST_F(PlaybackTransportTest, ADestinationThatIsNoRegularFileIsRefusedAtTheBuild) {
    const std::string dir = fixtures::MakeTempDir();
    const std::vector<fixtures::OddFile> odd = fixtures::MakeOddFiles(dir);
    ASSERT_EQ(odd.size(), 4u);
    for (int mode : {2, 3}) {
        for (const fixtures::OddFile& row : odd) {
            const std::string which = row.what + " in mode " + std::to_string(mode);
            CPlaybackGraph engine;
            engine.SetSourceName((s_dir + "/one.wav").c_str());
            engine.SetDestName(row.path.c_str());
            engine.SetOutputMode(mode);
            const auto start = Clock::now();
            EXPECT_EQ(engine.BuildGraph(), E_NOT_REGULAR_FILE) << which;
            EXPECT_EQ(engine.Play(), E_FAIL) << which << ": there is no graph to run";
            EXPECT_LT(SecondsSince(start), 1.0) << which;
            EXPECT_EQ(engine.GetErrorText(), FileNameFailure(E_NOT_REGULAR_FILE)) << which;
        }
    }
    struct stat st {};
    ASSERT_EQ(::lstat((dir + "/fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(std::filesystem::read_symlink(dir + "/device-link"), "/dev/zero");
    EXPECT_TRUE(std::filesystem::is_empty(dir + "/folder"));
    std::filesystem::remove_all(dir);
}

// A recording build without the memory for it (a low `ulimit -v`) fails with an error; it
// never ends the program, and the destination is not made.
TEST_F(PlaybackTransportTest, ARecordingBuildWithoutTheMemoryForItFails) {
    if (!fixtures::kMemoryLimitsWork) GTEST_SKIP() << "the sanitizer's allocator cannot run out of address space";
    const std::string dir = fixtures::MakeTempDir();
    const std::string dest = dir + "/out.wav";
    const int status = fixtures::RunUnderMemoryLimit(64u << 10, [&] {
        CPlaybackGraph engine;
        engine.SetSourceName((s_dir + "/one.wav").c_str());
        engine.SetDestName(dest.c_str());
        engine.SetOutputMode(3);
        return FAILED(engine.BuildGraph()) ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "-1: the build ended the process; 1: it succeeded";
    EXPECT_FALSE(std::filesystem::exists(dest));
    std::filesystem::remove_all(dir);
}

// A destination that is the source under another name would be cut before it is read: the
// build refuses it and the source stays byte for byte as it was.
TEST_F(PlaybackTransportTest, ADestinationThatIsTheSourceIsRefusedAndTheSourceKept) {
    const std::string dir = fixtures::MakeTempDir();
    const std::string source = dir + "/song.wav";
    std::filesystem::copy_file(s_dir + "/one.wav", source);
    const std::string before = ReadBytes(source);
    std::filesystem::create_hard_link(source, dir + "/hard.wav");
    std::filesystem::create_symlink(source, dir + "/soft.wav");
    const std::string names[] = {dir + "/hard.wav", dir + "/soft.wav", dir + "/./song.wav", source};
    for (int mode : {2, 3}) {
        for (const std::string& name : names) {
            const std::string which = name + " in mode " + std::to_string(mode);
            CPlaybackGraph engine;
            engine.SetSourceName(source.c_str());
            engine.SetDestName(name.c_str());
            engine.SetOutputMode(mode);
            EXPECT_EQ(engine.BuildGraph(), E_INVALIDARG) << which;
            EXPECT_EQ(engine.GetErrorText(), FileNameFailure(E_INVALIDARG)) << which;
            engine.Play();
            EXPECT_EQ(ReadBytes(source), before) << which;
        }
    }
    std::filesystem::remove_all(dir);
}

// A recording whose disk is full ends, says so in the debug output and in the error text, and
// in mode 2 the playback beside it goes on to its end.
TEST_F(PlaybackTransportTest, ARecordingOnAFullDiskIsReportedAndPlaybackGoesOn) {
    const std::string dir = fixtures::MakeTempDir();
    const std::string dest = dir + "/out.wav";
    for (int mode : {2, 3}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        DebugCapture capture;
        CPlaybackGraph engine;
        engine.SetSourceName((s_dir + "/three.wav").c_str());
        engine.SetDestName(dest.c_str());
        engine.SetOutputMode(mode);
        ASSERT_EQ(engine.BuildGraph(), S_OK) << engine.GetErrorText();
        const auto start = Clock::now();
        {
            // Room for about a quarter of a second of the recording.
            fixtures::CFileSizeLimit full(48 * 1024);
            ASSERT_EQ(engine.Play(), S_OK);
            ASSERT_GE(WaitForState(engine, 0, 8), 0) << "the graph never stopped";
        }
        if (mode == 2) {
            EXPECT_GE(SecondsSince(start), 3.0) << "the playback was cut with the recording";
            EXPECT_GE(engine.GetPositionMs(), engine.GetDurationMs() - 150);
        }
        bool told = false;
        for (const std::string& text : capture.Texts())
            told = told || text.find("Tempodeck: WAV Dest: the file could not be written") == 0;
        EXPECT_TRUE(told);
        EXPECT_EQ(engine.GetErrorText(), "Unable to write the WAV file.\nReturn Code: 0x8007001D");
        struct stat st {};
        ASSERT_EQ(::stat(dest.c_str(), &st), 0);
        EXPECT_LE(st.st_size, 48 * 1024);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
