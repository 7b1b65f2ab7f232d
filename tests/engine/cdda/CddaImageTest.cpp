// The reader end to end: a disc image made here (a CUE sheet or a cdrdao TOC file over one BIN
// file), reached through CD_DRIVES and the CD-ROM layer, read by the platform's WAVE parser in
// a real graph into a counting renderer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "engine/cdda/CddaReader.h"
#include "platform/filtergraph/Builtins.h"
#include "tests/platform/cdrom/DiscImage.h"

namespace {

// Three tracks of tones: 1 s at 440 Hz, 2 s at 880 Hz, 1 s at 220 Hz, 16-bit stereo at 44,100 Hz.
std::vector<std::uint8_t> ToneTrack(double seconds, double hz) {
    // Each frame is four bytes, so a whole second is 44,100 x 4 = 176,400 bytes, exactly 75 CD
    // sectors of 2,352 bytes. Whole-second tracks therefore end on sector boundaries, which is
    // what lets the image descriptions place them by minute, second and sector.
    std::vector<std::uint8_t> bytes;
    const long frames = static_cast<long>(seconds * 44100);
    for (long i = 0; i < frames; ++i) {
        // The peak of 12,000 stays well inside the 16-bit range, so no sample wraps in the cast.
        auto v = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * M_PI * hz * i / 44100.0)));
        for (int channel = 0; channel < 2; ++channel) {
            // Low byte first, as PCM data on a disc image and in a WAVE file is laid out: -2
            // (0xFFFE) becomes FE FF. Both channels get the same value.
            bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
        }
    }
    return bytes;
}

// Renders into memory: takes 16-bit PCM, keeps every byte, completes at the end of the stream.
class CountingRenderer : public CBaseFilter {
  public:
    CountingRenderer() : CBaseFilter("counting renderer", nullptr, &m_lock, GUID_NULL), m_pin(this, &m_lock) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    IPin* Input() { return &m_pin; }
    // Hands back a copy taken under the lock, so the test can compare it while the streaming
    // thread is free to append.
    std::vector<std::uint8_t> Bytes() {
        std::lock_guard<std::mutex> lock(m_bytesLock);
        return m_bytes;
    }
    REFERENCE_TIME FirstStart() {
        std::lock_guard<std::mutex> lock(m_bytesLock);
        return m_firstStart;
    }

  private:
    class Pin : public CBaseInputPin {
      public:
        Pin(CountingRenderer* owner, CCritSec* lock)
            : CBaseInputPin("counting renderer input", owner, lock, nullptr, u"In"), m_owner(owner) {}
        // Accepts only the disc's own format. A converted or resampled stream could not connect,
        // so the bytes that arrive can be compared one by one with the track's.
        HRESULT CheckMediaType(const CMediaType* mt) override {
            WAVEFORMATEX wfx{};
            // GetWaveFormat stands last in the chain and fills wfx, so the fields below are read
            // only after it has succeeded.
            if (mt->majortype != MEDIATYPE_Audio || mt->subtype != MEDIASUBTYPE_PCM || !mt->GetWaveFormat(&wfx))
                return S_FALSE;
            return wfx.nChannels == 2 && wfx.nSamplesPerSec == 44100 && wfx.wBitsPerSample == 16 ? S_OK : S_FALSE;
        }
        HRESULT Receive(IMediaSample* sample) override {
            // The base class decides first whether the sample may be taken. Any answer but S_OK
            // goes back to the caller with nothing stored.
            HRESULT hr = CBaseInputPin::Receive(sample);
            if (hr != S_OK) return hr;
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            REFERENCE_TIME start = 0, stop = 0;
            bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
            std::lock_guard<std::mutex> lock(m_owner->m_bytesLock);
            if (m_owner->m_bytes.empty() && timed) m_owner->m_firstStart = start;
            // Counts by the sample's actual length, not its buffer size: the last sample of a
            // track may be only partly filled.
            m_owner->m_bytes.insert(m_owner->m_bytes.end(), data, data + sample->GetActualDataLength());
            return S_OK;
        }
        HRESULT EndOfStream() override {
            HRESULT hr = CBaseInputPin::EndOfStream();
            if (hr != S_OK) return hr;
            // The graph learns of the end through this event. Without it WaitForCompletion in the
            // tests would run into its timeout.
            return m_owner->NotifyEvent(EC_COMPLETE, S_OK, 0);
        }

      private:
        // Not counted: the pin is a member of its owner and cannot outlive it.
        CountingRenderer* m_owner;
    };

    // Declared before m_pin, so the lock is constructed before the pin that is given its address.
    CCritSec m_lock;
    Pin m_pin;
    std::mutex m_bytesLock;  // the streaming thread's bytes, read by the test
    std::vector<std::uint8_t> m_bytes;
    REFERENCE_TIME m_firstStart = -1;
};

// The image of each test: its kind, its file name, and the description of tones.bin in it.
struct ImageKind {
    // Becomes the suffix of the test's name, while the name below is the file written to the
    // folder, extension included.
    const char* kind;
    const char* name;
    std::string (*describe)(const DiscImageFolder& folder);
};

// GoogleTest finds this by argument lookup and uses it to show the parameter in messages;
// otherwise it would dump the struct's raw bytes.
void PrintTo(const ImageKind& image, std::ostream* out) { *out << image.name; }

std::string CueSheet(const DiscImageFolder&) {
    // INDEX times are minutes:seconds:sectors at 75 sectors a second. Track 3 at 00:03:00 is
    // sector 225, byte 529,200, which is the length of tracks 1 and 2 together. Track 3 has no
    // title here.
    return "PERFORMER \"Test Tones\"\nTITLE \"Three Tones\"\nFILE \"tones.bin\" BINARY\n"
           "  TRACK 01 AUDIO\n    TITLE \"A 440\"\n    INDEX 01 00:00:00\n"
           "  TRACK 02 AUDIO\n    TITLE \"A 880\"\n    INDEX 01 00:01:00\n"
           "  TRACK 03 AUDIO\n    INDEX 01 00:03:00\n";
}

// libcdio takes a TOC file's relative data-file names from the working folder: a full path.
std::string CdrdaoToc(const DiscImageFolder& folder) {
    std::string bin = "\"" + folder.File("tones.bin") + "\"";
    // Unlike the CUE sheet, each FILE line gives a start and a length: track 2 starts at 00:01:00
    // and lasts 00:02:00. The texts match the CUE sheet's, so the same expectations serve both
    // images.
    return "CD_DA\nCD_TEXT {\n  LANGUAGE_MAP { 0 : EN }\n  LANGUAGE 0 {\n"
           "    TITLE \"Three Tones\"\n    PERFORMER \"Test Tones\"\n  }\n}\n"
           "TRACK AUDIO\nCD_TEXT {\n  LANGUAGE 0 {\n    TITLE \"A 440\"\n  }\n}\nFILE " +
           bin +
           " 0 00:01:00\n"
           "TRACK AUDIO\nCD_TEXT {\n  LANGUAGE 0 {\n    TITLE \"A 880\"\n  }\n}\nFILE " +
           bin +
           " 00:01:00 00:02:00\n"
           "TRACK AUDIO\nFILE " +
           bin + " 00:03:00 00:01:00\n";
}

// Builds the image anew for each test and points drive E at it through CD_DRIVES, then puts the
// variable back as it was, so other tests in the process see no change.
class CddaImage : public ::testing::TestWithParam<ImageKind> {
  protected:
    void SetUp() override {
        // Lengths must agree with the times in CueSheet and CdrdaoToc. The different tones make a
        // read from a neighbouring track show up as wrong bytes.
        track1 = ToneTrack(1, 440);
        track2 = ToneTrack(2, 880);
        track3 = ToneTrack(1, 220);
        std::vector<std::uint8_t> all = track1;
        all.insert(all.end(), track2.begin(), track2.end());
        all.insert(all.end(), track3.begin(), track3.end());
        folder.Write("tones.bin", all);
        folder.Write(GetParam().name, GetParam().describe(folder));
        const char* old = std::getenv("CD_DRIVES");
        // Copied before the setenv below, which may invalidate the pointer getenv returned. The
        // separate flag keeps a variable that was set but empty apart from one that was not set.
        if (old) m_oldDrives = old;
        m_hadDrives = old != nullptr;
        ::setenv("CD_DRIVES", ("E=" + folder.File(GetParam().name)).c_str(), 1);
    }
    // Runs even when an ASSERT has left the test body early, so the variable is restored on
    // failure too.
    void TearDown() override {
        if (m_hadDrives)
            ::setenv("CD_DRIVES", m_oldDrives.c_str(), 1);
        else
            ::unsetenv("CD_DRIVES");
    }

    DiscImageFolder folder;
    std::vector<std::uint8_t> track1, track2, track3;

  private:
    bool m_hadDrives = false;
    std::string m_oldDrives;
};

TEST_P(CddaImage, GraphPlaysExactlyTheTracksSamplesThroughTheWaveParser) {
    CComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CreateFilterGraph(nullptr, IID_PPV_ARGS(&graph)), S_OK);
    HRESULT hr = E_FAIL;
    CCddaReader* reader = CCddaReader::CreateInstance(nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    // The smart pointer holds the reference that keeps the filter alive; the raw pointer stays in
    // use for the class's own methods.
    CComPtr<IBaseFilter> source(static_cast<IBaseFilter*>(reader));
    // Load has to come before Connect, because the output pin offers its type only for a loaded
    // track.
    ASSERT_EQ(reader->Load(u"E:\\Track02.cda", nullptr), S_OK);
    ASSERT_EQ(graph->AddFilter(source, u"CDDA Reader"), S_OK);
    auto* renderer = new CountingRenderer;
    CComPtr<IBaseFilter> sink(renderer);
    ASSERT_EQ(graph->AddFilter(sink, u"Counting Renderer"), S_OK);
    // The reader gives a WAVE byte stream and the renderer takes only PCM audio, so the graph has
    // to put a parser between them.
    ASSERT_EQ(graph->Connect(reader->GetPin(0), renderer->Input()), S_OK);

    CComPtr<IMediaFilter> timing;
    ASSERT_EQ(graph->QueryInterface(IID_PPV_ARGS(&timing)), S_OK);
    // With no clock the graph does not pace the samples, so two seconds of audio need not take two
    // seconds.
    timing->SetSyncSource(nullptr);
    CComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(graph->QueryInterface(IID_PPV_ARGS(&seeking)), S_OK);
    LONGLONG duration = 0;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    // Durations count 100-nanosecond units, 10,000,000 to the second.
    EXPECT_EQ(duration, 20000000) << "track 2 is 2 seconds";

    CComPtr<IMediaControl> control;
    CComPtr<IMediaEvent> events;
    ASSERT_EQ(graph->QueryInterface(IID_PPV_ARGS(&control)), S_OK);
    ASSERT_EQ(graph->QueryInterface(IID_PPV_ARGS(&events)), S_OK);
    // Run may answer S_FALSE while the filters are still changing state, so any success code will
    // do.
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(60000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    control->Stop();

    std::vector<std::uint8_t> got = renderer->Bytes();
    // 88,200 frames, 352,800 bytes. A WAVE header let through by the parser would add 44.
    ASSERT_EQ(got.size(), track2.size());
    EXPECT_TRUE(got == track2) << "the renderer got other bytes than track 2's";

    // The CD-Text of the image: the track's title, the disc's performer.
    BSTR text = nullptr;
    ASSERT_EQ(reader->get_Title(&text), S_OK);
    EXPECT_EQ(SysStringToUtf8(text), "A 880");
    SysFreeString(text);
    // Neither image gives track 2 a performer, so the disc's answers for it.
    ASSERT_EQ(reader->get_AuthorName(&text), S_OK);
    EXPECT_EQ(SysStringToUtf8(text), "Test Tones");
    SysFreeString(text);
}

TEST_P(CddaImage, SeekStartsAtTheFrameOfTheTrack) {
    CComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CreateFilterGraph(nullptr, IID_PPV_ARGS(&graph)), S_OK);
    HRESULT hr = E_FAIL;
    CCddaReader* reader = CCddaReader::CreateInstance(nullptr, &hr);
    CComPtr<IBaseFilter> source(static_cast<IBaseFilter*>(reader));
    ASSERT_EQ(reader->Load(u"E:\\Track03.cda", nullptr), S_OK);
    ASSERT_EQ(graph->AddFilter(source, u"CDDA Reader"), S_OK);
    auto* renderer = new CountingRenderer;
    CComPtr<IBaseFilter> sink(renderer);
    ASSERT_EQ(graph->AddFilter(sink, u"Counting Renderer"), S_OK);
    ASSERT_EQ(graph->Connect(reader->GetPin(0), renderer->Input()), S_OK);
    CComPtr<IMediaFilter> timing;
    graph->QueryInterface(IID_PPV_ARGS(&timing));
    timing->SetSyncSource(nullptr);

    CComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(graph->QueryInterface(IID_PPV_ARGS(&seeking)), S_OK);
    LONGLONG position = 2500000;  // 0.25 s: frame 11,025
    // The seek is made before Run, so no samples from the start of the track reach the renderer
    // first. The stop position is left alone.
    ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK);
    CComPtr<IMediaControl> control;
    CComPtr<IMediaEvent> events;
    graph->QueryInterface(IID_PPV_ARGS(&control));
    graph->QueryInterface(IID_PPV_ARGS(&events));
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(60000, &code), S_OK);
    control->Stop();

    std::vector<std::uint8_t> got = renderer->Bytes();
    // 11,025 frames are 44,100 bytes, or 18.75 sectors, so the seek lands inside a sector. The
    // remaining 132,300 bytes must arrive.
    std::vector<std::uint8_t> expected(track3.begin() + 11025 * 4, track3.end());
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

// The image ends at track 3. The filter can still join the graph after the refused Load, but its
// pin has no type to offer.
TEST_P(CddaImage, TrackTheImageDoesNotHaveFailsToConnect) {
    CComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CreateFilterGraph(nullptr, IID_PPV_ARGS(&graph)), S_OK);
    HRESULT hr = E_FAIL;
    CCddaReader* reader = CCddaReader::CreateInstance(nullptr, &hr);
    CComPtr<IBaseFilter> source(static_cast<IBaseFilter*>(reader));
    // The engine does not look at Load's result; the failed connection tells.
    EXPECT_EQ(reader->Load(u"E:\\Track04.cda", nullptr), E_FAIL);
    ASSERT_EQ(graph->AddFilter(source, u"CDDA Reader"), S_OK);
    auto* renderer = new CountingRenderer;
    CComPtr<IBaseFilter> sink(renderer);
    ASSERT_EQ(graph->AddFilter(sink, u"Counting Renderer"), S_OK);
    EXPECT_TRUE(FAILED(graph->Connect(reader->GetPin(0), renderer->Input())));
}

// The last argument names the instances by kind, as test names may hold only letters, digits and
// underscores; the dot in the file name would be refused.
INSTANTIATE_TEST_SUITE_P(Images, CddaImage,
                         ::testing::Values(ImageKind{"Cue", "tones.cue", CueSheet},
                                           ImageKind{"Toc", "tones.toc", CdrdaoToc}),
                         [](const ::testing::TestParamInfo<ImageKind>& info) { return std::string(info.param.kind); });

}  // namespace
