/*
 * Plays generated tones through a Pulse sound server and judges the renderer by what comes out of
 * the sinks. In most tests a monitor recording opens before the graph is built, the graph runs to
 * completion and stops, and the captured samples are then measured for frequency, level and active
 * time. The rest watch the graph's clock position, completion events, debug texts or device
 * enumeration. Timing is part of what is checked: the tones last about three seconds and must take
 * that long to play. The fixture registers the source and the renderers before a test body runs,
 * because building a graph depends on both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/audio/AudioRenderer.h"
#include "platform/base/Debug.h"
#include "platform/media/FfmpegSource.h"
#include "tests/fixtures/TestFixtures.h"
#include "tests/platform/media/PlaybackGraph.h"

namespace {

namespace fs = std::filesystem;
using fixtures::CMonitorRecording;
using playback::Graph;

const char* const kFormats[] = {"wav", "mp3", "ogg", "wma", "aif"};
// Positions count 100-nanosecond units, so dividing by this gives seconds: 30,000,000 becomes 3.0.
constexpr double kUnits = 1e7;

std::string Tone(const char* ext) { return fixtures::TestAudioPath(std::string("tone.") + ext); }

// The sink's recording holds the tone on both channels, at its level, for `seconds`.
void ExpectTone(const std::vector<std::int16_t>& samples, double frequency, double amplitude, double seconds) {
    for (int channel = 0; channel < 2; ++channel) {
        // The samples are interleaved stereo, so the 2 is the channel count and `channel` picks
        // one of the pair. A renderer that filled only one side would fail on the other.
        const auto tone = fixtures::MeasureTone(samples, 2, channel, CMonitorRecording::kRate);
        EXPECT_NEAR(tone.frequency, frequency, 3) << "channel " << channel;
        EXPECT_NEAR(tone.amplitude, amplitude, 0.05) << "channel " << channel;
        EXPECT_NEAR(tone.activeSeconds, seconds, 0.1) << "channel " << channel;
    }
}

class AudioRendererOnPulse : public testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so without the server each test
        // reports this one message instead of a string of playback errors.
        ASSERT_TRUE(fixtures::PulseServerConfigured()) << "needs the PULSE fixture";
        RegisterFfmpegSource();
        RegisterAudioRenderers();
    }

    // As a member it is constructed before SetUp and lasts for the whole test, so an AUDIO_OUTPUT
    // value from the caller's shell does not decide which devices a test sees.
    fixtures::CEnvironmentGuard m_output{"AUDIO_OUTPUT", nullptr};
};

TEST_F(AudioRendererOnPulse, EachFormatPlaysThroughTheSoundServer) {
    for (const char* ext : kFormats) {
        SCOPED_TRACE(ext);
        // Opened before the graph exists, so the start of the tone is captured too; a fresh one
        // for each format keeps the previous tone out of the measurement.
        CMonitorRecording heard(fixtures::kSinkA);
        Graph graph;
        ASSERT_EQ(graph.Build(Tone(ext)), S_OK);
        const double elapsed = graph.PlayToEnd();
        // The lower bound catches a renderer that swallows the three seconds of data without
        // waiting for the device. The upper one is only a loose limit against stalls.
        EXPECT_GE(elapsed, 2.9) << "the server plays in real time";
        EXPECT_LT(elapsed, 20.0);
        EXPECT_NEAR(graph.Position() / kUnits, 3.0, 0.1);
        ASSERT_EQ(graph.control->Stop(), S_OK);
        ExpectTone(heard.Take(), 1000, 0.5, 3.0);
    }
}

// The source has more channels and a higher rate than the stereo recording. Frequency and duration
// show that the rate conversion is right: samples passed on unconverted would shift the pitch and
// stretch the tone. The level gets only a lower bound, not an exact value.
TEST_F(AudioRendererOnPulse, AManyChannelHighRateFilePlaysFolded) {
    CMonitorRecording heard(fixtures::kSinkA);
    Graph graph;
    ASSERT_EQ(graph.Build(fixtures::TestAudioPath("tone-5.1-96k.wav")), S_OK);
    EXPECT_GE(graph.PlayToEnd(), 1.9);
    graph.control->Stop();
    const auto samples = heard.Take();
    for (int channel = 0; channel < 2; ++channel) {
        const auto tone = fixtures::MeasureTone(samples, 2, channel, CMonitorRecording::kRate);
        EXPECT_NEAR(tone.frequency, 1000, 3) << "channel " << channel;
        EXPECT_NEAR(tone.activeSeconds, 2.0, 0.1) << "channel " << channel;
        EXPECT_GT(tone.amplitude, 0.2) << "channel " << channel;
    }
}

TEST_F(AudioRendererOnPulse, PositionIsWhatIsBeingHeard) {
    Graph graph;
    ASSERT_EQ(graph.Build(Tone("wav")), S_OK);
    const auto start = playback::Clock::now();
    ASSERT_EQ(graph.control->Run(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The position is read before the elapsed time, so a delay between the two reads can only
    // enlarge `elapsed` and cannot break the first check. With 1.5 s elapsed, the position must
    // lie above 1.35 and at most at 1.5.
    const double heard = graph.Position() / kUnits;
    const double elapsed = playback::SecondsSince(start);
    EXPECT_LE(heard, elapsed);
    EXPECT_GT(heard, elapsed - 0.15) << "the device holds only a few tens of milliseconds";
    LONG code = 0;
    ASSERT_EQ(graph.events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_NEAR(graph.Position() / kUnits, 3.0, 0.05);
}

TEST_F(AudioRendererOnPulse, SampleTimesNeitherInsertSilenceNorDropAudio) {
    // Stretched times: gaps between samples (doubled) and overlaps (halved).
    for (REFERENCE_TIME factor : {2, -2}) {
        SCOPED_TRACE(factor > 0 ? "gaps" : "overlaps");
        CMonitorRecording heard(fixtures::kSinkA);
        Graph graph;
        ASSERT_EQ(graph.AddSource(Tone("wav")), S_OK);
        CComPtr<IBaseFilter> restamp;
        // Attach takes over the reference Create returns without adding another. The lambda
        // changes only the stamps, and the sign of `factor` selects the operation: a sample at 1.0
        // to 1.1 s becomes 2.0 to 2.2 s with 2, and 0.5 to 0.55 s with -2.
        restamp.Attach(playback::CRestampFilter::Create([factor](REFERENCE_TIME* start, REFERENCE_TIME* end, LONG) {
            *start = factor > 0 ? *start * factor : *start / -factor;
            *end = factor > 0 ? *end * factor : *end / -factor;
        }));
        ASSERT_EQ(graph.builder->AddFilter(restamp, u"restamp"), S_OK);
        // Connecting by hand puts the restamping filter directly behind the source; Render then
        // completes the chain from its output, so the renderer sees the altered times.
        ASSERT_EQ(graph.builder->Connect(graph.SourcePin(), playback::PinOf(restamp, PINDIR_INPUT)), S_OK);
        ASSERT_EQ(graph.builder->Render(playback::PinOf(restamp, PINDIR_OUTPUT)), S_OK);
        const double elapsed = graph.PlayToEnd();
        EXPECT_GE(elapsed, 2.9);
        // A renderer that obeyed the stamps would need about 6 s for the doubled times and about
        // 1.5 s for the halved ones, so the two bounds rule out both.
        EXPECT_LT(elapsed, 5.0) << "the times do not pace the device";
        graph.control->Stop();
        const auto samples = heard.Take();
        ExpectTone(samples, 1000, 0.5, 3.0);
        // No window of the tone went silent (the first and last may hold its edges).
        const auto tone = fixtures::MeasureTone(samples, 2, 0, CMonitorRecording::kRate);
        // A hundredth of a second holds ten full cycles of the 1000 Hz tone: enough to measure a
        // level, yet short enough for a brief dropout to show.
        const std::size_t window = CMonitorRecording::kRate / 100;
        const auto active = static_cast<std::size_t>(tone.activeSeconds * CMonitorRecording::kRate);
        const std::size_t end = tone.firstActiveFrame + active - window;
        double quietest = 1;
        std::size_t where = 0;
        // Starts one window after the first active frame and stops one window before the last,
        // stepping without overlap. `where` is kept relative to the tone's start so that a failure
        // can be located.
        for (std::size_t at = tone.firstActiveFrame + window; at + window <= end; at += window) {
            const double level = fixtures::ToneLevel(samples, 2, 0, CMonitorRecording::kRate, 1000, at, window);
            if (level < quietest) {
                quietest = level;
                where = at - tone.firstActiveFrame;
            }
        }
        EXPECT_GT(quietest, 0.3) << "at frame " << where << " of " << active;
    }
}

TEST_F(AudioRendererOnPulse, TheSelectedDeviceGetsTheSound) {
    CComPtr<ICreateDevEnum> devices;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&devices)), S_OK);
    CComPtr<IEnumMoniker> monikers;
    ASSERT_EQ(devices->CreateClassEnumerator(CLSID_AudioRendererCategory, &monikers, 0), S_OK);
    std::vector<std::u16string> names;
    CComPtr<IBaseFilter> second;
    IMoniker* moniker = nullptr;
    while (monikers->Next(1, &moniker, nullptr) == S_OK) {
        CComPtr<IMoniker> held;
        // Next hands over a reference, which Attach adopts, so it is released at the end of each
        // pass, also when an assertion returns early.
        held.Attach(moniker);
        CComPtr<IPropertyBag> bag;
        ASSERT_EQ(held->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)), S_OK);
        VARIANT name{};
        name.vt = VT_BSTR;
        ASSERT_EQ(bag->Read(u"FriendlyName", &name, nullptr), S_OK);
        names.emplace_back(name.bstrVal);
        // The plain VARIANT does not free its string; the name has been copied into `names` by
        // now.
        SysFreeString(name.bstrVal);
        // The second moniker's renderer is the one played below. The name check after the loop
        // confirms that it belongs to sink B.
        if (names.size() == 2) {
            ASSERT_EQ(held->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&second)), S_OK);
        }
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Test Sink A", u"Test Sink B"}));
    ASSERT_TRUE(second);

    // The same renderer serves two graphs in turn, as the device list's cached one does.
    for (const char* ext : {"ogg", "mp3"}) {
        SCOPED_TRACE(ext);
        CMonitorRecording heardB(fixtures::kSinkB);
        // Sink A is recorded as well, because sound arriving at B does not prove that A stayed
        // silent.
        CMonitorRecording heardA(fixtures::kSinkA);
        {
            // The block destroys the graph before the next round, while `second` keeps the
            // renderer alive to join another graph.
            Graph graph;
            ASSERT_EQ(graph.AddSource(Tone(ext)), S_OK);
            // Added before Render, so that the graph already holds a renderer to connect to and
            // need not pick the default device.
            ASSERT_EQ(graph.builder->AddFilter(second, u"Test Sink B"), S_OK);
            ASSERT_EQ(graph.builder->Render(graph.SourcePin()), S_OK);
            EXPECT_GE(graph.PlayToEnd(), 2.9);
            graph.control->Stop();
        }
        ExpectTone(heardB.Take(), 1000, 0.5, 3.0);
        EXPECT_EQ(fixtures::MeasureTone(heardA.Take(0), 2, 0, CMonitorRecording::kRate).activeSeconds, 0)
            << "nothing on the default sink";
    }
}

TEST_F(AudioRendererOnPulse, TwoRenderersMixInTheServer) {
    const std::string dir = fixtures::MakeTempDir();
    const std::string low = dir + "/low.wav";
    // A different pitch lets each tone be measured separately in the mix, and the peaks add up to
    // at most 0.5 + 0.3 = 0.8, which stays below full scale.
    ASSERT_TRUE(fixtures::MakeTone(low, 500, 3, 48000, 2, 0.3));
    CMonitorRecording heard(fixtures::kSinkA);
    Graph first, second;
    ASSERT_EQ(first.Build(Tone("wav")), S_OK);
    ASSERT_EQ(second.Build(low), S_OK);
    ASSERT_EQ(first.control->Run(), S_OK);
    ASSERT_EQ(second.control->Run(), S_OK);
    LONG code = 0;
    EXPECT_EQ(first.events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(second.events->WaitForCompletion(20000, &code), S_OK);
    first.control->Stop();
    second.control->Stop();
    const auto samples = heard.Take();
    // The second where both play: the window in which the weaker of the two tones is strongest,
    // so a late start of one stream or a stray sound before them cannot move it.
    const std::size_t rate = CMonitorRecording::kRate;
    const std::size_t frames = samples.size() / 2;
    std::size_t middle = 0;
    double best = -1;
    for (std::size_t at = 0; at + rate <= frames; at += rate / 20) {
        // Each level is divided by its expected value, so a tone at full strength scores 1
        // whatever its loudness. A window with the first tone at 0.5 and the second at 0.15 scores
        // min(1, 0.5) = 0.5 and loses to one where both are complete.
        const double both = std::min(fixtures::ToneLevel(samples, 2, 0, rate, 1000, at, rate) / 0.5,
                                     fixtures::ToneLevel(samples, 2, 0, rate, 500, at, rate) / 0.3);
        if (both > best) {
            best = both;
            middle = at;
        }
    }
    for (int channel = 0; channel < 2; ++channel) {
        EXPECT_NEAR(
            fixtures::ToneLevel(samples, 2, channel, CMonitorRecording::kRate, 1000, middle, CMonitorRecording::kRate),
            0.5, 0.05);
        EXPECT_NEAR(
            fixtures::ToneLevel(samples, 2, channel, CMonitorRecording::kRate, 500, middle, CMonitorRecording::kRate),
            0.3, 0.05);
    }
    fs::remove_all(dir);
}

TEST_F(AudioRendererOnPulse, LosingTheServerEndsTheStreamLikeItsEnd) {
    std::mutex lock;
    std::vector<std::string> texts;
    // The lambda refers to locals, so the previous sink must be put back before they go away. The
    // mutex allows texts to arrive from another thread.
    DebugOutputSink previous = SetDebugOutputSink([&](std::string_view text) {
        std::lock_guard<std::mutex> guard(lock);
        texts.emplace_back(text);
    });
    {
        fixtures::CPrivatePulseServer server;
        ASSERT_TRUE(server.Start());
        Graph graph;
        {
            // The private server's address is set only while the graph is built; running it
            // afterwards does not depend on the variable.
            fixtures::CEnvironmentGuard address("PULSE_SERVER", server.Address().c_str());
            ASSERT_EQ(graph.Build(Tone("wav")), S_OK);
        }
        ASSERT_EQ(graph.control->Run(), S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        server.Stop();
        LONG code = 0;
        EXPECT_EQ(graph.events->WaitForCompletion(10000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        // Half a second was played before the server stopped. The position must stay near that
        // point and not jump to the file's 3 s, although the stream reports a normal completion.
        EXPECT_LT(graph.Position() / kUnits, 1.5) << "the rest was never heard";
        EXPECT_EQ(graph.control->Stop(), S_OK);
    }
    SetDebugOutputSink(std::move(previous));
    bool said = false;
    // rfind with position 0 matches only at the start of the text. The list is read without the
    // lock because the local sink has been replaced.
    for (const auto& text : texts) said = said || text.rfind("Tempodeck: ", 0) == 0;
    EXPECT_TRUE(said) << "a \"Tempodeck: \" debug text says why the stream ended";
}

TEST_F(AudioRendererOnPulse, AServerRestartEndsEveryStreamOnceAndTheNextBuildPlays) {
    // Two decks share the process's server connection: both notice the server going away,
    // each ends its stream with its own debug text, and a graph built after the server is
    // back plays on a new connection.
    std::mutex lock;
    std::vector<std::string> texts;
    DebugOutputSink previous = SetDebugOutputSink([&](std::string_view text) {
        std::lock_guard<std::mutex> guard(lock);
        // Only device failure texts are kept, so unrelated debug output cannot upset the exact
        // count below.
        if (text.starts_with("Tempodeck: the sound device") && text.find("failed") != std::string_view::npos)
            texts.emplace_back(text);
    });
    {
        fixtures::CPrivatePulseServer server;
        ASSERT_TRUE(server.Start());
        // Unlike in the previous test, this guard covers the whole block, since the graph built
        // after the restart needs the address too.
        fixtures::CEnvironmentGuard address("PULSE_SERVER", server.Address().c_str());
        Graph first, second;
        ASSERT_EQ(first.Build(Tone("wav")), S_OK);
        ASSERT_EQ(second.Build(Tone("mp3")), S_OK);
        ASSERT_EQ(first.control->Run(), S_OK);
        ASSERT_EQ(second.control->Run(), S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_TRUE(server.Restart());
        for (Graph* graph : {&first, &second}) {
            LONG code = 0;
            EXPECT_EQ(graph->events->WaitForCompletion(10000, &code), S_OK);
            EXPECT_EQ(code, EC_COMPLETE);
            EXPECT_LT(graph->Position() / kUnits, 1.5) << "the rest was never heard";
            EXPECT_EQ(graph->control->Stop(), S_OK);
        }
        {
            // The sink is still installed, so the count needs the lock. The small scope releases
            // it before the next build, where a debug text on this thread would otherwise block on
            // a mutex it already holds.
            std::lock_guard<std::mutex> guard(lock);
            EXPECT_EQ(texts.size(), 2u) << "one debug text per deck";
        }
        Graph next;
        ASSERT_EQ(next.Build(Tone("wav")), S_OK);
        ASSERT_EQ(next.control->Run(), S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        LONG code = 0;
        // A zero timeout only polls. E_ABORT means no completion has arrived, which tells real
        // playback from a stream that ended at once on a dead connection.
        EXPECT_EQ(next.events->WaitForCompletion(0, &code), E_ABORT) << "still playing";
        EXPECT_GT(next.Position() / kUnits, 0.5) << "the new graph plays";
        EXPECT_EQ(next.control->Stop(), S_OK);
    }
    SetDebugOutputSink(std::move(previous));
}

TEST_F(AudioRendererOnPulse, AudioOutputNoneEmptiesTheCategory) {
    struct Row {
        const char* mode;
        // S_FALSE is a success code meaning the category is empty, so the result is compared
        // exactly; a SUCCEEDED test could not tell the rows apart.
        HRESULT expected;
    } rows[] = {{"none", S_FALSE}, {"pulse", S_OK}, {"dummy", S_OK}};
    for (const auto& row : rows) {
        fixtures::CEnvironmentGuard mode("AUDIO_OUTPUT", row.mode);
        CComPtr<ICreateDevEnum> devices;
        ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&devices)),
                  S_OK);
        CComPtr<IEnumMoniker> monikers;
        EXPECT_EQ(devices->CreateClassEnumerator(CLSID_AudioRendererCategory, &monikers, 0), row.expected) << row.mode;
        // An empty category must also leave the enumerator null, so callers have to check for S_OK
        // before using it.
        EXPECT_EQ(static_cast<bool>(monikers), row.expected == S_OK) << row.mode;
    }
}

}  // namespace
