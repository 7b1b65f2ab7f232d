/*
 * Builds filter graphs around the FFmpeg source filter and checks what they offer, play and
 * report. Most tests make a Graph, let it add the source and render its pin, then run it and
 * compare wall-clock time and reported position with the known length of the audio. Two kinds of
 * pacing are used: with the graph's clock, playback has to last about as long as the audio, and
 * with the sync source set to null it has to finish well ahead of that. Some tests put a
 * restamping filter between source and renderer to change sample times in transit. Files made by a
 * test live in a temporary directory that it removes at its end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/audio/AudioDevices.h"
#include "platform/base/Debug.h"
#include "platform/media/FfmpegSource.h"
#include "tests/fixtures/TestFixtures.h"
#include "tests/platform/media/PlaybackGraph.h"

namespace {

namespace fs = std::filesystem;
using playback::Graph;

// Extensions that Tone() appends to "tone."; the playback test expects each of these files to last
// about 3 s.
const char* const kFormats[] = {"wav", "mp3", "ogg", "wma", "aif"};
// Reference times count 100 ns units, so dividing by this gives seconds: 20'000'000 / 1e7 is 2.0.
constexpr double kUnits = 1e7;

std::string Tone(const char* ext) { return fixtures::TestAudioPath(std::string("tone.") + ext); }

// Every test plays on Dummy Output, paced by the monotonic clock.
class FfmpegSourceGraph : public testing::Test {
  protected:
    // Runs before each test body, so the source is registered by the time a Graph is asked to open
    // a file.
    void SetUp() override { RegisterFfmpegSource(); }

    // As a member it is constructed before SetUp and lasts through the test body, so graphs built
    // there see the setting.
    fixtures::CEnvironmentGuard m_output{"AUDIO_OUTPUT", "dummy"};
};

// The defaulted comparison lets whole vectors of offered types be matched at once, order included.
struct Wave {
    DWORD rate;
    WORD channels;
    WORD bits;
    friend bool operator==(const Wave&, const Wave&) = default;
};

std::vector<Wave> OfferedTypes(IPin* pin) {
    std::vector<Wave> offered;
    CComPtr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(&types))) return offered;
    AM_MEDIA_TYPE* mt = nullptr;
    while (types->Next(1, &mt, nullptr) == S_OK) {
        // The enumerator hands over ownership of mt. The CMediaType makes its own copy, format
        // block included, so it stays usable after mt is deleted on the next line.
        CMediaType type(*mt);
        DeleteMediaType(mt);
        // Zeroed first, so that a type without a wave format is pushed as a zero entry and also
        // fails the comparison in the caller.
        WAVEFORMATEX wave{};
        EXPECT_TRUE(type.GetWaveFormat(&wave));
        EXPECT_EQ(*type.Subtype(), MEDIASUBTYPE_PCM);
        offered.push_back({wave.nSamplesPerSec, wave.nChannels, wave.wBitsPerSample});
    }
    return offered;
}

// The native type comes first because a connection tries offered types in order. Six channels at
// 96000 Hz also get a 48000 Hz stereo alternative; files already within those limits offer a
// single type, with no upsampling of 22050 Hz mono.
TEST_F(FfmpegSourceGraph, OffersTheNativeTypeThenTheFoldedOne) {
    struct Row {
        const char* file;
        std::vector<Wave> types;
    } rows[] = {
        {"tone-5.1-96k.wav", {{96000, 6, 16}, {48000, 2, 16}}},
        {"tone.wav", {{44100, 2, 16}}},
        {"tone-mono-22k.wav", {{22050, 1, 16}}},
    };
    for (const auto& row : rows) {
        Graph graph;
        ASSERT_EQ(graph.AddSource(fixtures::TestAudioPath(row.file)), S_OK) << row.file;
        EXPECT_EQ(OfferedTypes(graph.SourcePin()), row.types) << row.file;
    }
}

TEST_F(FfmpegSourceGraph, AFileThatWillNotPlayFailsAddSourceFilter) {
    const std::string dir = fixtures::MakeTempDir();
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. The
    // source therefore has to refuse it without waiting, or this test would hang.
    ASSERT_EQ(mkfifo((dir + "/fifo.wav").c_str(), 0600), 0);
    // A directory with an audio extension shows that the name alone does not make a path playable.
    fs::create_directory(dir + "/folder.mp3");
    struct Row {
        std::string path;
        HRESULT expected;
    } rows[] = {
        {dir + "/missing.mp3", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {fixtures::TestAudioPath("garbage.mp3"), VFW_E_UNKNOWN_FILE_TYPE},
        {fixtures::TestAudioPath("text.wav"), VFW_E_UNKNOWN_FILE_TYPE},
        {fixtures::TestAudioPath("empty.wav"), VFW_E_UNKNOWN_FILE_TYPE},
        {fixtures::TestAudioPath("header-only.wav"), VFW_E_UNKNOWN_FILE_TYPE},
        {dir + "/fifo.wav", VFW_E_UNKNOWN_FILE_TYPE},
        {dir + "/folder.mp3", VFW_E_UNKNOWN_FILE_TYPE},
    };
    for (const auto& row : rows) {
        Graph graph;
        EXPECT_EQ(graph.AddSource(row.path), row.expected) << row.path;
        EXPECT_FALSE(graph.source) << row.path;
        CComPtr<IEnumFilters> filters;
        ASSERT_EQ(graph.builder->EnumFilters(&filters), S_OK);
        IBaseFilter* any = nullptr;
        // Asking for one filter and getting S_FALSE means the graph is empty. If one is returned
        // after all, the caller owns its reference, hence the Release below.
        EXPECT_EQ(filters->Next(1, &any, nullptr), S_FALSE) << row.path << ": nothing joins the graph";
        if (any) any->Release();
    }
    fs::remove_all(dir);
}

TEST_F(FfmpegSourceGraph, EachFormatPlaysOnDummyOutputAtRealTimePace) {
    for (const char* ext : kFormats) {
        SCOPED_TRACE(ext);
        Graph graph;
        ASSERT_EQ(graph.Build(Tone(ext)), S_OK);
        LONGLONG duration = 0;
        // The duration is known once the graph is built, before it runs. With the tolerance,
        // 29,500,000 to 30,500,000 units pass.
        ASSERT_EQ(graph.seeking->GetDuration(&duration), S_OK);
        EXPECT_NEAR(duration / kUnits, 3.0, 0.05);
        EXPECT_EQ(graph.Position(), 0);
        const double elapsed = graph.PlayToEnd();
        // PlayToEnd returns a negative number when it fails, so this lower bound catches a failed
        // run as well as one that is too fast.
        EXPECT_GE(elapsed, 2.9) << "completed, but faster than the audio lasts";
        EXPECT_LT(elapsed, 20.0);
        EXPECT_NEAR(graph.Position() / kUnits, 3.0, 0.1) << "the end of the track is heard at its end";
        EXPECT_EQ(graph.control->Stop(), S_OK);
    }
}

TEST_F(FfmpegSourceGraph, TheSourcesAllocatorLendsAtLeastFourBuffers) {
    for (const char* file : {"tone.wav", "tone-mono-22k.wav", "tone-5.1-96k.wav"}) {
        Graph graph;
        ASSERT_EQ(graph.Build(fixtures::TestAudioPath(file)), S_OK) << file;
        CComPtr<IPin> rendererPin;
        // The allocator is reached from the far side: the source pin's peer is the renderer's
        // input pin, and that pin reports the allocator settled on when the two connected.
        ASSERT_EQ(graph.SourcePin()->ConnectedTo(&rendererPin), S_OK);
        CComPtr<IMemInputPin> input;
        ASSERT_EQ(rendererPin->QueryInterface(IID_PPV_ARGS(&input)), S_OK);
        CComPtr<IMemAllocator> allocator;
        ASSERT_EQ(input->GetAllocator(&allocator), S_OK);
        ALLOCATOR_PROPERTIES props{};
        ASSERT_EQ(allocator->GetProperties(&props), S_OK);
        EXPECT_GE(props.cBuffers, 4) << file;
        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(graph.SourcePin()->ConnectionMediaType(&mt), S_OK);
        CMediaType type(mt);
        // ConnectionMediaType gives the caller a format block to free. The mt struct itself is on
        // the stack, so FreeMediaType is used, not DeleteMediaType, and type keeps its own copy.
        FreeMediaType(mt);
        WAVEFORMATEX wave{};
        ASSERT_TRUE(type.GetWaveFormat(&wave));
        EXPECT_LE(wave.nChannels, 2) << file << ": the renderer takes the folded type";
        EXPECT_LE(wave.nSamplesPerSec, 48000u) << file;
        // A buffer holds whole frames. For 16-bit stereo the block is 4 bytes, so a size of 4096
        // would pass and 4098 would not.
        EXPECT_EQ(props.cbBuffer % wave.nBlockAlign, 0) << file;
    }
}

TEST_F(FfmpegSourceGraph, UnclockedIntoTheFileWriterRunsAheadOfRealTime) {
    const std::string dir = fixtures::MakeTempDir();
    const std::string input = dir + "/long.wav";
    const std::string output = dir + "/out.pcm";
    ASSERT_TRUE(fixtures::MakeTone(input, 1000, 30, 44100, 2));

    {
        // The graph goes before the file is read, so the writer has closed it.
        Graph graph;
        // A null sync source tells the graph to run without a clock, so samples are delivered as
        // fast as the filters accept them. It is set before the graph runs.
        ASSERT_EQ(graph.filter->SetSyncSource(nullptr), S_OK);
        ASSERT_EQ(graph.AddSource(input), S_OK);
        // The File Writer takes sample start times as byte offsets.
        CComPtr<IBaseFilter> stamp;
        LONGLONG offset = 0;
        // Create returns a filter that already carries one reference. Attach takes that one over;
        // a plain assignment would add a second and leak the filter.
        stamp.Attach(
            playback::CRestampFilter::Create([&offset](REFERENCE_TIME* start, REFERENCE_TIME* end, LONG bytes) {
                *start = offset;
                *end = offset + bytes;
                // Advancing by the byte count keeps the ranges contiguous: if the first sample has
                // 4096 bytes it is stamped 0 to 4096, and the next one starts at 4096.
                offset += bytes;
            }));
        CComPtr<IBaseFilter> writer;
        ASSERT_EQ(CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&writer)), S_OK);
        CComPtr<IFileSinkFilter2> sink;
        ASSERT_EQ(writer->QueryInterface(IID_PPV_ARGS(&sink)), S_OK);
        // Widening char by char is right for ASCII paths, which is enough for the temporary
        // directory.
        const std::u16string wideOutput(output.begin(), output.end());
        ASSERT_EQ(sink->SetFileName(wideOutput.c_str(), nullptr), S_OK);
        ASSERT_EQ(graph.builder->AddFilter(stamp, u"stamp"), S_OK);
        ASSERT_EQ(graph.builder->AddFilter(writer, u"writer"), S_OK);
        ASSERT_EQ(graph.builder->Connect(graph.SourcePin(), playback::PinOf(stamp, PINDIR_INPUT)), S_OK);
        ASSERT_EQ(graph.builder->Connect(playback::PinOf(stamp, PINDIR_OUTPUT), playback::PinOf(writer, PINDIR_INPUT)),
                  S_OK);

        // The explicit limit is in milliseconds, twice the 30 s that the audio would take at
        // real-time pace.
        const double elapsed = graph.PlayToEnd(60000);
        ASSERT_GT(elapsed, 0) << "did not complete";
        EXPECT_LT(elapsed, 10.0) << "30 s of audio without a clock";
        // The restamp callback refers to the local offset, so streaming has to end before this
        // scope does.
        graph.control->Stop();
    }

    // A frame is 2 channels of 2 bytes, so the raw output is 30 * 44100 * 4 = 5,292,000 bytes. A
    // lost or overlapping sample would change the size.
    EXPECT_EQ(fs::file_size(output), 30u * 44100 * 4);
    std::ifstream file(output, std::ios::binary);
    std::vector<std::int16_t> samples(fs::file_size(output) / 2);
    file.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    const auto tone = fixtures::MeasureTone(samples, 2, 1, 44100);
    EXPECT_NEAR(tone.frequency, 1000, 1);
    EXPECT_NEAR(tone.activeSeconds, 30, 0.02);
    fs::remove_all(dir);
}

TEST_F(FfmpegSourceGraph, UnclockedDummyOutputRunsAheadOfRealTime) {
    const std::string dir = fixtures::MakeTempDir();
    ASSERT_TRUE(fixtures::MakeTone(dir + "/long.mp3", 440, 30, 44100, 2));
    Graph graph;
    ASSERT_EQ(graph.filter->SetSyncSource(nullptr), S_OK);
    ASSERT_EQ(graph.Build(dir + "/long.mp3"), S_OK);
    const double elapsed = graph.PlayToEnd(60000);
    ASSERT_GT(elapsed, 0) << "did not complete";
    EXPECT_LT(elapsed, 10.0) << "30 s of audio without a clock";
    // The position counts media time, not elapsed time: it reads about 30 s although the run took
    // less than 10.
    EXPECT_NEAR(graph.Position() / kUnits, 30.0, 0.1);
    fs::remove_all(dir);
}

TEST_F(FfmpegSourceGraph, TruncatedFilesPlayToTheirEnd) {
    for (const char* file : {"truncated.wav", "truncated.mp3"}) {
        Graph graph;
        ASSERT_EQ(graph.filter->SetSyncSource(nullptr), S_OK);
        ASSERT_EQ(graph.Build(fixtures::TestAudioPath(file)), S_OK) << file;
        // Either failure value of PlayToEnd is negative, so being above zero means EC_COMPLETE
        // arrived.
        EXPECT_GT(graph.PlayToEnd(), 0) << file << " did not complete";
        EXPECT_NEAR(graph.Position() / kUnits, 1.5, 0.1) << file;
    }
}

TEST_F(FfmpegSourceGraph, SeekWhileStoppedAppliesAtTheNextRun) {
    Graph graph;
    ASSERT_EQ(graph.Build(Tone("ogg")), S_OK);
    // 20'000'000 units is 2 s into a 3 s file, which leaves about 1 s to play and explains the
    // time bounds below.
    ASSERT_EQ(graph.Seek(20'000'000), S_OK);
    EXPECT_EQ(graph.Position(), 20'000'000) << "a stopped graph reports where it was set";
    const double elapsed = graph.PlayToEnd();
    EXPECT_GE(elapsed, 0.95);
    EXPECT_LT(elapsed, 2.5) << "only the last second plays";
    EXPECT_NEAR(graph.Position() / kUnits, 3.0, 0.1);
}

TEST_F(FfmpegSourceGraph, StopKeepsThePositionAndRunResumesThere) {
    Graph graph;
    ASSERT_EQ(graph.Build(Tone("mp3")), S_OK);
    ASSERT_EQ(graph.control->Run(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_EQ(graph.control->Stop(), S_OK);
    const REFERENCE_TIME stopped = graph.Position();
    EXPECT_NEAR(stopped / kUnits, 1.0, 0.15);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Equality is exact here: 200 ms pass between the two readings, and a position still tied to a
    // clock would have moved.
    EXPECT_EQ(graph.Position(), stopped);
    const double elapsed = graph.PlayToEnd();
    // If the stop came at 1.0 s, the second run should take about 2.0 s. Starting over from zero
    // would take 3.0 and fail.
    EXPECT_NEAR(elapsed, 3.0 - stopped / kUnits, 0.3) << "resumed where it stopped";
}

TEST_F(FfmpegSourceGraph, SeekWhileRunningPlaysOnFromTheNewPosition) {
    Graph graph;
    ASSERT_EQ(graph.Build(Tone("wma")), S_OK);
    const auto start = playback::Clock::now();
    ASSERT_EQ(graph.control->Run(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_EQ(graph.Seek(5'000'000), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The seek goes back to 0.5 s and 0.3 s have passed since, so about 0.8 is expected. Without
    // the seek it would read about 1.3.
    EXPECT_NEAR(graph.Position() / kUnits, 0.8, 0.15);
    LONG code = 0;
    ASSERT_EQ(graph.events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_GE(playback::SecondsSince(start), 3.4) << "1 s, then 2.5 s from the new position";
}

TEST_F(FfmpegSourceGraph, PositionFollowsTheSampleTimesNotTheClock) {
    // Halved sample times, as a time-stretch at tempo 2 would stamp them on the source's timeline.
    Graph graph;
    ASSERT_EQ(graph.AddSource(Tone("wav")), S_OK);
    CComPtr<IBaseFilter> halve;
    // A sample covering 2.0 to 2.1 s leaves this filter stamped 1.0 to 1.05 s. Its data is
    // unchanged, so the device still needs the full time to play it.
    halve.Attach(playback::CRestampFilter::Create([](REFERENCE_TIME* start, REFERENCE_TIME* end, LONG) {
        *start /= 2;
        *end /= 2;
    }));
    ASSERT_EQ(graph.builder->AddFilter(halve, u"halve"), S_OK);
    ASSERT_EQ(graph.builder->Connect(graph.SourcePin(), playback::PinOf(halve, PINDIR_INPUT)), S_OK);
    ASSERT_EQ(graph.builder->Render(playback::PinOf(halve, PINDIR_OUTPUT)), S_OK);
    ASSERT_EQ(graph.control->Run(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // After 1.5 s of wall time the halved stamps put the position at 0.75, while one derived from
    // the clock would read 1.5.
    EXPECT_NEAR(graph.Position() / kUnits, 0.75, 0.12);
    LONG code = 0;
    ASSERT_EQ(graph.events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_NEAR(graph.Position() / kUnits, 1.5, 0.05);
}

TEST_F(FfmpegSourceGraph, StopEndsAStreamingThreadBlockedInThePausedDevice) {
    Graph graph;
    ASSERT_EQ(graph.Build(Tone("wav")), S_OK);
    // A paused renderer takes data but does not play it, so the wait below gives the streaming
    // thread time to fill the buffers and block.
    ASSERT_EQ(graph.control->Pause(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = playback::Clock::now();
    ASSERT_EQ(graph.control->Stop(), S_OK);
    EXPECT_LT(playback::SecondsSince(start), 0.5);
    // Starts at a value that is no filter state, so a GetState that leaves it untouched is
    // noticed.
    OAFilterState state = -1;
    EXPECT_EQ(graph.control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(graph.Position(), 0);
    EXPECT_GE(graph.PlayToEnd(), 2.9) << "all of it still plays";
}

TEST_F(FfmpegSourceGraph, TheDeviceCategoryFollowsAudioOutput) {
    struct Row {
        const char* mode;
        std::vector<std::u16string> names;
    } rows[] = {{"dummy", {u"Dummy Output"}}, {"none", {}}};
    for (const auto& row : rows) {
        // Overrides the fixture's setting for one row; it has to be in place before the device
        // enumerator is created.
        fixtures::CEnvironmentGuard mode("AUDIO_OUTPUT", row.mode);
        CComPtr<ICreateDevEnum> devices;
        ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&devices)),
                  S_OK);
        CComPtr<IEnumMoniker> monikers;
        const HRESULT hr = devices->CreateClassEnumerator(CLSID_AudioRendererCategory, &monikers, 0);
        std::vector<std::u16string> names;
        CComPtr<IBaseFilter> bound;
        if (hr == S_OK) {
            IMoniker* moniker = nullptr;
            while (monikers->Next(1, &moniker, nullptr) == S_OK) {
                CComPtr<IMoniker> held;
                // Next passes on a reference with the moniker. Attach holds it, so it is released
                // even when an ASSERT below leaves the test.
                held.Attach(moniker);
                CComPtr<IPropertyBag> bag;
                ASSERT_EQ(held->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)), S_OK);
                VARIANT name{};
                name.vt = VT_BSTR;
                ASSERT_EQ(bag->Read(u"FriendlyName", &name, nullptr), S_OK);
                names.emplace_back(name.bstrVal);
                SysFreeString(name.bstrVal);
                ASSERT_EQ(held->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&bound)), S_OK);
            }
        } else {
            // For an empty category the enumerator call succeeds with S_FALSE and a null pointer,
            // so SUCCEEDED would not be a sufficient check before using monikers.
            EXPECT_EQ(hr, S_FALSE) << row.mode;
            EXPECT_FALSE(monikers) << row.mode;
        }
        EXPECT_EQ(names, row.names) << row.mode;

        Graph graph;
        ASSERT_EQ(graph.AddSource(Tone("wav")), S_OK);
        if (bound) {
            // The bound device's renderer, once in the graph, is the one Render takes.
            ASSERT_EQ(graph.builder->AddFilter(bound, u"device"), S_OK);
            ASSERT_EQ(graph.builder->Render(graph.SourcePin()), S_OK);
            CComPtr<IEnumFilters> filters;
            ASSERT_EQ(graph.builder->EnumFilters(&filters), S_OK);
            // Room for one filter more than the two expected, source and device, so an extra
            // renderer shows up as a count of 3.
            IBaseFilter* found[3] = {};
            ULONG count = 0;
            filters->Next(3, found, &count);
            for (ULONG i = 0; i < count; ++i) found[i]->Release();
            EXPECT_EQ(count, 2u) << "no second renderer";
        } else {
            EXPECT_TRUE(FAILED(graph.builder->Render(graph.SourcePin()))) << "no device, nothing to render to";
        }
    }
}

}  // namespace
