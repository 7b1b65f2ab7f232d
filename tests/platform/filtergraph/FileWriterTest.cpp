/*
 * Runs a small filter graph, a push source wired straight to the file writer, and compares the
 * file on disk with the bytes expected. The source turns each byte run into one media sample whose
 * start time is a byte offset, so a list of runs describes a write pattern. WriterGraph sets the
 * file name, connects the pins and fetches the control interfaces; PlayThrough then runs the graph
 * to its end and stops it. Further tests use the stream on the writer's input pin, the checks on
 * file names and the handling of failed writes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>

#include "TestFilters.h"
#include "platform/base/RegularFile.h"
#include "platform/base/Text.h"
#include "platform/filtergraph/Stream.h"
#include "tests/fixtures/TestFixtures.h"

namespace {

constexpr CLSID CLSID_OffsetSource{0x5E1A0C47, 0x4C1B, 0x4E55, {0x9E, 0x0B, 0x2A, 0x1F, 0x37, 0xC1, 0xD0, 0x10}};

// Delivers a list of byte runs, each at an offset given as its start time (or untimed).
struct ByteRun {
    LONGLONG offset;  // -1: no time
    // At most 64 bytes, the buffer size DecideBufferSize asks for, because FillBuffer copies a run
    // whole into one sample.
    std::string bytes;
};

// The source's output pin. The base class's worker thread calls FillBuffer again and again, and
// m_next carries the place in the list from one call to the next.
class COffsetStream : public CSourceStream {
  public:
    COffsetStream(CSource* source, std::vector<ByteRun> runs, HRESULT* hr)
        : CSourceStream("offsets", hr, source, u"Output"), m_runs(std::move(runs)) {}
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position != 0) return VFW_S_NO_MORE_ITEMS;
        mt->InitMediaType();
        mt->SetType(&MEDIATYPE_Stream);
        mt->SetSubtype(&MEDIASUBTYPE_WAVE);
        return S_OK;
    }
    // A single buffer means the writer must release one sample before the next can be filled, so
    // the runs arrive strictly one at a time.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        request->cBuffers = 1;
        request->cbBuffer = 64;
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }
    HRESULT FillBuffer(IMediaSample* sample) override {
        // S_FALSE is the normal end: the base class answers it by sending end of stream
        // downstream, which lets the graph complete.
        if (m_next >= m_runs.size()) return S_FALSE;
        const ByteRun& run = m_runs[m_next++];
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::memcpy(data, run.bytes.data(), run.bytes.size());
        sample->SetActualDataLength(static_cast<LONG>(run.bytes.size()));
        // A run with offset -1 gets no SetTime call, so the writer has no offset to go by. For
        // offset 20 and "EE" the times are 20 and 22.
        if (run.offset >= 0) {
            REFERENCE_TIME start = run.offset, end = run.offset + static_cast<LONGLONG>(run.bytes.size());
            sample->SetTime(&start, &end);
        }
        return S_OK;
    }
    // The time asked for is ignored: the list restarts at its first run.
    HRESULT OnSeek(REFERENCE_TIME) override {
        m_next = 0;
        return S_OK;
    }

  private:
    std::vector<ByteRun> m_runs;
    size_t m_next = 0;
};

class COffsetSource : public CSource {
  public:
    explicit COffsetSource(std::vector<ByteRun> runs) : CSource("offset source", nullptr, CLSID_OffsetSource) {
        HRESULT hr = S_OK;
        // The pin is not stored here because the base constructor adds it to this source, which
        // deletes its pins when it is destroyed.
        new COffsetStream(this, std::move(runs), &hr);
    }
};

// Binary mode keeps zero bytes and line ends as they are. A file that cannot be opened yields an
// empty string, so a comparison fails instead of the test crashing.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct WriterGraph {
    CComPtr<IGraphBuilder> graph = NewGraph();
    CComPtr<IBaseFilter> source;
    CComPtr<IBaseFilter> writer;
    CComPtr<IFileSinkFilter2> sink;
    CComPtr<IMediaControl> control;
    CComPtr<IMediaEventEx> events;

    // The checks use EXPECT because the ASSERT macros return from the function, which a
    // constructor does not allow. A failed step is reported, but the steps after it still run.
    WriterGraph(std::vector<ByteRun> runs, const std::u16string& path) {
        source = new COffsetSource(std::move(runs));
        EXPECT_EQ(CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&writer)), S_OK);
        writer->QueryInterface(IID_PPV_ARGS(&sink));
        // A name in a folder that does not exist passes this step; such a path fails later, in
        // Run.
        EXPECT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
        graph->AddFilter(source, u"source");
        graph->AddFilter(writer, u"File Writer");
        EXPECT_EQ(graph->Connect(PinOf(source, PINDIR_OUTPUT), PinOf(writer, PINDIR_INPUT)), S_OK);
        graph->QueryInterface(IID_PPV_ARGS(&control));
        graph->QueryInterface(IID_PPV_ARGS(&events));
    }

    // Returns Run's error, or else the result of waiting up to ten seconds for the end. The event
    // code is dropped, so S_OK says that the graph completed, not that every byte was written.
    HRESULT PlayThrough() {
        HRESULT hr = control->Run();
        if (FAILED(hr)) return hr;
        LONG code = 0;
        hr = events->WaitForCompletion(10000, &code);
        control->Stop();
        return hr;
    }
};

class FileWriter : public ::testing::Test {
  protected:
    fixtures::CTempFolder m_folder;
    // Must stay below m_folder: members are initialised in order of declaration, and the path is
    // built from the folder.
    std::string m_path = m_folder / "out.wav";
};

}  // namespace

TEST_F(FileWriter, WritesEachSampleAtItsByteOffsetAndTruncatesAtStart) {
    // The temporary stream closes at the end of this statement, so all 40 bytes are on disk before
    // the graph starts.
    std::ofstream(m_path, std::ios::binary) << std::string(40, 'X');
    // The first three runs fill bytes 0 to 11 out of order, "DD" replaces bytes 8 and 9, and "EE"
    // takes 20 and 21. The result is 22 bytes long, against 40 before.
    WriterGraph g({{8, "CCCC"}, {0, "AAAA"}, {4, "BBBB"}, {-1, "DD"}, {20, "EE"}}, Utf8ToUtf16(m_path));
    ASSERT_EQ(g.PlayThrough(), S_OK);
    // The untimed run follows the last write (over the start of "CCCC"); the gap before
    // offset 20 reads as zeros, and nothing of the old, longer file is left.
    EXPECT_EQ(ReadFile(m_path), "AAAABBBBDDCC" + std::string(8, '\0') + "EE");
}

TEST_F(FileWriter, ItsInputPinOffersAStreamForAHeaderAfterStop) {
    // Starting at offset 4 leaves four bytes free in front of the data, which the test fills in
    // once the graph has stopped.
    WriterGraph g({{4, "data"}}, Utf8ToUtf16(m_path));
    ASSERT_EQ(g.PlayThrough(), S_OK);
    CComPtr<IStream> stream;
    ASSERT_EQ(PinOf(g.writer, PINDIR_INPUT)->QueryInterface(IID_PPV_ARGS(&stream)), S_OK);
    ULARGE_INTEGER at{};
    ASSERT_EQ(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_END, &at), S_OK);
    EXPECT_EQ(at.QuadPart, 8u);
    ASSERT_EQ(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr), S_OK);
    ULONG written = 0;
    ASSERT_EQ(stream->Write("HDR!", 4, &written), S_OK);
    EXPECT_EQ(written, 4u);
    // The stream is still open here, so this also shows that a write reaches the file without
    // waiting for the stream's release.
    EXPECT_EQ(ReadFile(m_path), "HDR!data");
}

TEST_F(FileWriter, ItsStreamRefusesSeeksOutsideTheFileRange) {
    WriterGraph g({{4, "data"}}, Utf8ToUtf16(m_path));
    ASSERT_EQ(g.PlayThrough(), S_OK);
    CComPtr<IStream> stream;
    ASSERT_EQ(PinOf(g.writer, PINDIR_INPUT)->QueryInterface(IID_PPV_ARGS(&stream)), S_OK);
    constexpr LONGLONG kMax = std::numeric_limits<LONGLONG>::max();
    constexpr LONGLONG kMin = std::numeric_limits<LONGLONG>::min();
    // The file is 8 bytes long here. Moving kMax from its end would exceed the signed 64-bit
    // range, and moving kMin from it lands far below zero. A position past the end of the file is
    // fine as long as it fits the range.
    struct Row {
        const char* name;
        LONGLONG from;  // set first
        LONGLONG move;
        DWORD origin;
        HRESULT result;
        ULONGLONG position;  // after the call
    } rows[] = {
        {"before the start", 0, -1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 0},
        {"back past the start", 4, -5, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 4},
        {"to the last position", 0, kMax, STREAM_SEEK_SET, S_OK, static_cast<ULONGLONG>(kMax)},
        {"forward past the last position", kMax, 1, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION,
         static_cast<ULONGLONG>(kMax)},
        {"from the end past the last position", 0, kMax, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 0},
        {"far back from the end", 0, kMin, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 0},
        {"unknown origin", 0, 0, 7, STG_E_INVALIDFUNCTION, 0},
    };
    for (const Row& row : rows) {
        LARGE_INTEGER from{};
        from.QuadPart = row.from;
        // An absolute seek first makes each row independent of where the one before it ended.
        ASSERT_EQ(stream->Seek(from, STREAM_SEEK_SET, nullptr), S_OK) << row.name;
        LARGE_INTEGER move{};
        move.QuadPart = row.move;
        EXPECT_EQ(stream->Seek(move, row.origin, nullptr), row.result) << row.name;
        ULARGE_INTEGER at{};
        // A move of zero from the current position reads the position back, which shows that a
        // refused seek left it where it was.
        ASSERT_EQ(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &at), S_OK) << row.name;
        EXPECT_EQ(at.QuadPart, row.position) << row.name;
    }
    // At the last position nothing more fits: reads and writes fail instead of wrapping round.
    LARGE_INTEGER last{};
    last.QuadPart = kMax;
    ASSERT_EQ(stream->Seek(last, STREAM_SEEK_SET, nullptr), S_OK);
    // Starts at 1 so that the check for 0 proves that the failing write sets the count.
    ULONG written = 1;
    EXPECT_EQ(stream->Write("X", 1, &written), STG_E_WRITEFAULT);
    EXPECT_EQ(written, 0u);
    char buffer[4];
    ULONG read = 1;
    EXPECT_NE(stream->Read(buffer, sizeof buffer, &read), S_OK);
    // Neither the far seeks nor the refused write made the file longer.
    EXPECT_EQ(ReadFile(m_path), std::string(4, '\0') + "data");
}

TEST_F(FileWriter, FileNamesAreChecked) {
    CComPtr<IFileSinkFilter2> sink;
    ASSERT_EQ(CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&sink)), S_OK);
    EXPECT_EQ(sink->SetFileName(u"", nullptr), E_INVALIDARG);
    EXPECT_EQ(sink->SetFileName(nullptr, nullptr), E_POINTER);
    LPOLESTR name = nullptr;
    // No name is held yet, so the two refused calls above left nothing behind.
    EXPECT_EQ(sink->GetCurFile(&name, nullptr), E_FAIL);
    ASSERT_EQ(sink->SetFileName(u"/tmp/x.wav", nullptr), S_OK);
    ASSERT_EQ(sink->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(std::u16string(name), u"/tmp/x.wav");
    // The caller owns the returned string and frees it with the COM allocator.
    CoTaskMemFree(name);
}

TEST_F(FileWriter, OnlyARegularFileIsWritten) {
    for (const fixtures::OddFile& odd : fixtures::MakeOddFiles(m_folder.Path().string())) {
        CComPtr<IFileSinkFilter2> sink;
        ASSERT_EQ(CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&sink)), S_OK);
        EXPECT_EQ(sink->SetFileName(Utf8ToUtf16(odd.path).c_str(), nullptr), E_NOT_REGULAR_FILE) << odd.what;
    }
    // A name that turns into a FIFO after it was set is refused when the run starts, at once.
    std::string late = m_folder.Path().string() + "/late.wav";
    // Nothing exists under this name yet, so SetFileName accepts it; the FIFO is made only
    // afterwards.
    WriterGraph g({{0, "AAAA"}}, Utf8ToUtf16(late));
    ASSERT_EQ(mkfifo(late.c_str(), 0600), 0);
    // Opening a FIFO for writing normally blocks until a reader appears, so a plain open here
    // could hang the test.
    EXPECT_EQ(g.control->Run(), E_NOT_REGULAR_FILE);
    std::filesystem::remove_all(m_folder.Path().string() + "/folder");
    for (const char* name : {"/fifo", "/device-link", "/late.wav"})
        std::remove((m_folder.Path().string() + name).c_str());
}

TEST_F(FileWriter, AFileThatCannotBeWrittenFailsCleanly) {
    {
        WriterGraph g({{0, "AAAA"}}, Utf8ToUtf16(m_folder.Path().string() + "/missing/out.wav"));
        EXPECT_TRUE(FAILED(g.control->Run())) << "the file cannot be created";
        // Not a valid state, so GetState has to fill it in for the check to pass.
        OAFilterState state = -1;
        g.control->GetState(0, &state);
        EXPECT_EQ(state, State_Stopped);
    }
    std::mutex lock;
    std::string texts;
    // The sink may be called from a streaming thread, hence the lock. It refers to local
    // variables, so the previous sink must be back before they go out of scope.
    DebugOutputSink previous = SetDebugOutputSink([&](std::string_view text) {
        std::lock_guard guard(lock);
        texts += text;
    });
    {
        // With the limit of 6 bytes set below, "AAAA" fits in bytes 0 to 3, but "BBBB" would need
        // bytes 4 to 7.
        WriterGraph g({{0, "AAAA"}, {4, "BBBB"}}, Utf8ToUtf16(m_path));
        // A write the disk cannot take ends the stream: the graph completes, it does not hang.
        fixtures::CFileSizeLimit full(6);
        EXPECT_EQ(g.PlayThrough(), S_OK);
    }
    SetDebugOutputSink(previous);
    std::lock_guard guard(lock);
    // Completion alone looks like success, so the debug text is what shows that the failure was
    // reported.
    EXPECT_NE(texts.find("Tempodeck: "), std::string::npos) << texts;
}
