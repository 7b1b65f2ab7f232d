/*
 * Runs the WAV writer filter in small directly connected graphs, and its offset counter and header
 * builder on their own, checking both the samples passed downstream and the finished bytes.
 * WriterChain pushes audio from a source pin through the writer into a sink, which is either
 * RecorderPin's in-memory file or the File Writer on disk. The writer stamps each sample with its
 * file offset and writes the header over the sink's IStream when it stops, so tests pause, push,
 * stop and only then check the header. EventGraph collects the error events that the writer sends
 * when it ends a recording early.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "engine/filters/WavWriterFilter.h"
#include "platform/com/Com.h"
#include "platform/com/SimpleObject.h"
#include "platform/filtergraph/Allocator.h"
#include "platform/filtergraph/Stream.h"
#include "tests/fixtures/TestFixtures.h"

namespace {

// RIFF, size and WAVE take 12 bytes, the fmt tag and its size 8, the format block 18, and the data
// tag and its size 8: 46 in all.
constexpr DWORD kHeader = 46;  // for the usual 18-byte format block
// A write by sample offset that would end beyond this 1 MiB is left out of the recorder's
// in-memory file, so offsets close to 4 GiB need no such memory.
constexpr std::size_t kStoredBytes = 1 << 20;

CMediaType Pcm(DWORD rate, WORD channels, WORD bits) { return MakePcmMediaType(rate, channels, bits); }

// Includes the trailing cbSize field when the block has one, as the header must carry the block
// byte for byte.
std::vector<BYTE> FormatBytes(const CMediaType& mt) { return {mt.Format(), mt.Format() + mt.FormatLength()}; }

// Reads a little-endian 32-bit value; the caller must make sure that four bytes exist at `at`.
DWORD LongAt(const std::vector<BYTE>& bytes, std::size_t at) {
    // The top byte is widened to DWORD before the shift because a value of 0x80 or more would not
    // fit a signed int when moved up by 24.
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<DWORD>(bytes[at + 3]) << 24);
}

// The length of 4 is passed explicitly because chunk tags have no terminator; four bytes must
// exist at `at`.
std::string TextAt(const std::vector<BYTE>& bytes, std::size_t at) {
    return std::string(reinterpret_cast<const char*>(&bytes[at]), 4);
}

// The header the file must start with, spelt out field by field.
std::vector<BYTE> ExpectedHeader(const std::vector<BYTE>& format, DWORD data) {
    std::vector<BYTE> h;
    auto text = [&](const char* t) {
        for (int i = 0; i < 4; ++i) h.push_back(static_cast<BYTE>(t[i]));
    };
    // Lowest byte first, as RIFF requires: 176438 is 0x0002B136 and becomes 36 B1 02 00.
    auto u32 = [&](DWORD v) {
        for (int i = 0; i < 4; ++i) h.push_back(static_cast<BYTE>(v >> (8 * i)));
    };
    text("RIFF");
    // The RIFF size leaves out its own tag and size field. The 20 covers WAVE (4), the fmt tag and
    // size (8) and the data tag and size (8), so 18 bytes of format and 176400 of audio give
    // 176438.
    u32(static_cast<DWORD>(data + format.size() + 20));
    text("WAVE");
    text("fmt ");
    u32(static_cast<DWORD>(format.size()));
    h.insert(h.end(), format.begin(), format.end());
    text("data");
    u32(data);
    return h;
}

// Repeatable noise: the same seed gives the same bytes, so a sample that is lost, repeated or
// misplaced shows up when the file is compared.
std::vector<BYTE> Pattern(std::size_t bytes, unsigned seed) {
    std::vector<BYTE> v(bytes);
    unsigned x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, since the low bits of such a generator repeat after a short cycle.
        b = static_cast<BYTE>(x >> 16);
    }
    return v;
}

// A file that cannot be opened gives an empty vector, so the caller's size check is what reports
// it.
std::vector<BYTE> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// --- the pieces around the filter -----------------------------------------------------------

// The graph's event sink, as far as a filter reaches it: records the events.
class EventGraph : public IFilterGraph, public IMediaEventSink {
  public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return AnswerInterfaces<IFilterGraph, IMediaEventSink>(this, riid, ppv);
    }
    // Fixed counts, because this object is a plain member of WriterChain and must not be deleted
    // by a Release.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
    // For EC_ERRORABORT the first parameter carries the failure code, so it is kept as an HRESULT;
    // the second is dropped.
    HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR) override {
        events.push_back({code, static_cast<HRESULT>(param1)});
        return S_OK;
    }
    struct Event {
        LONG code;
        HRESULT param;
    };
    // Grows across runs; a test that starts a second run clears it first.
    std::vector<Event> events;
};

// Stands where the File Writer stands: takes the byte stream, writes each sample into an
// in-memory file at its start time, and offers IStream over that file (unless told not to).
class RecorderPin : public CBaseInputPin, public IStream {
  public:
    RecorderPin(CBaseFilter* filter, CCritSec* lock, HRESULT* hr, bool offersStream)
        : CBaseInputPin("recorder pin", filter, lock, hr, u"in"), m_offersStream(offersStream) {}

    // Both CBaseInputPin and IStream bring in IUnknown; this implements it once for the two by
    // passing the calls to the owner.
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // With the stream switched off the query goes on to the base class, and the writer then
        // finds no way to write its header.
        if (m_offersStream && riid == IID_IStream) return GetInterface(static_cast<IStream*>(this), ppv);
        return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT CheckMediaType(const CMediaType* mt) override { return *mt->Type() == MEDIATYPE_Stream ? S_OK : S_FALSE; }
    // The base class goes first, and a sample it does not answer with S_OK is neither recorded nor
    // written. Past that point every delivery is recorded before any refusal is applied, so
    // `samples` also lists the refused ones.
    HRESULT Receive(IMediaSample* sample) override {
        HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK) return hr;
        Sample s;
        sample->GetTime(&s.start, &s.end);
        s.length = sample->GetActualDataLength();
        AM_MEDIA_TYPE* mt = nullptr;
        // S_OK here means that a format change is attached to the sample; without one the pointer
        // stays null, which DeleteMediaType accepts.
        s.carriesType = sample->GetMediaType(&mt) == S_OK;
        DeleteMediaType(mt);
        samples.push_back(s);
        // Each delivery uses up one entry, and once the list is empty samples are accepted again.
        // S_FALSE writes nothing, while a failure code writes the first half: E_FAIL on 4096 bytes
        // at 13334 leaves 2048 bytes there.
        if (!refusals.empty()) {
            HRESULT refusal = refusals.front();
            refusals.erase(refusals.begin());
            // A refused delivery may still have put some of its bytes into the file.
            if (refusal != S_FALSE) WriteAt(sample, static_cast<std::size_t>(s.start), s.length / 2);
            return refusal;
        }
        WriteAt(sample, static_cast<std::size_t>(s.start), s.length);
        return S_OK;
    }

    HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    // Overwrites in place and grows the file only when needed. Each call adds one entry to
    // headerWrites, so the tests that expect one entry also require the header to arrive in a
    // single Write.
    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
        const BYTE* p = static_cast<const BYTE*>(buffer);
        if (file.size() < m_position + count) file.resize(m_position + count);
        std::memcpy(&file[m_position], p, count);
        headerWrites.emplace_back(p, p + count);
        m_position += count;
        if (written) *written = count;
        return S_OK;
    }
    // Moves only the position; a place beyond the end is allowed, and the next Write fills the gap
    // with zeros.
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override {
        m_position = static_cast<std::size_t>((origin == STREAM_SEEK_END ? file.size() : 0) + move.QuadPart);
        if (at) at->QuadPart = m_position;
        return S_OK;
    }
    // The one way the recorded file gets shorter, and so the way a failed delivery's leftover
    // bytes can be removed. The position does not change.
    HRESULT SetSize(ULARGE_INTEGER size) override {
        file.resize(static_cast<std::size_t>(size.QuadPart));
        return S_OK;
    }
    HRESULT Commit(DWORD) override { return S_OK; }

    struct Sample {
        REFERENCE_TIME start = -1;
        REFERENCE_TIME end = -1;
        LONG length = 0;
        bool carriesType = false;
    };
    std::vector<Sample> samples;
    std::vector<HRESULT> refusals;  // answers to the next deliveries, in order
    std::vector<std::vector<BYTE>> headerWrites;
    std::vector<BYTE> file;

  private:
    // Writes at the sample's own offset without touching m_position. A first sample at 46 leaves
    // 46 zero bytes in front, which the header fills later.
    void WriteAt(IMediaSample* sample, std::size_t offset, LONG length) {
        // Samples near the 4 GiB limit are recorded, not stored.
        if (offset + length > kStoredBytes) return;
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        if (file.size() < offset + length) file.resize(offset + length);
        std::memcpy(&file[offset], p, static_cast<std::size_t>(length));
    }

    bool m_offersStream;
    // Used by Seek and Write alone, so sample deliveries cannot disturb the header's position.
    std::size_t m_position = 0;
};

class RecorderFilter : public CBaseFilter {
  public:
    explicit RecorderFilter(bool offersStream)
        : CBaseFilter("recorder", nullptr, &m_lock, GUID_NULL), m_pin(this, &m_lock, &m_hr, offersStream) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    RecorderPin& Pin() { return m_pin; }

  private:
    // The lock and the result come before m_pin because members are built in declaration order and
    // the pin's constructor is given the address of both.
    CCritSec m_lock;
    HRESULT m_hr = S_OK;
    RecorderPin m_pin;
};

// A WAV writer whose run can start near the file limit.
class NearLimitWavWriter : public CWavWriterFilter {
  public:
    explicit NearLimitWavWriter(HRESULT* hr) : CWavWriterFilter(nullptr, hr) {}
    // Call it after Pause: a new run starts the count from zero, so a value set earlier would be
    // lost.
    void PresetDataCount(DWORD count) { m_counter.SetDataCount(count); }
};

// Source -> WAV writer -> `sink` (a recorder or the real File Writer), connected directly;
// the filters change state in the order given, as a graph manager might.
class WriterChain {
  public:
    // Takes over `writer` and the new source by holding references to them. `sink` is kept as a
    // plain pointer, so the caller must hold it for longer than the chain lives.
    WriterChain(CWavWriterFilter* writer, IBaseFilter* sink, const CMediaType& type, LONG bufferSize)
        : wav(writer), source(new filtertest::SourceFilter(type, 2, bufferSize)), m_sink(sink) {
        // New filters start without a reference. These are taken before anything else uses the
        // filters, as a passing AddRef and Release pair would otherwise delete them.
        m_refs[0] = static_cast<IBaseFilter*>(wav);
        m_refs[1] = static_cast<IBaseFilter*>(source);
        // Joined before any streaming, so that an error abort has a sink to reach.
        wav->JoinFilterGraph(&events, u"WAV Dest");
        CComPtr<IEnumPins> pins;
        sink->EnumPins(&pins);
        // The sink's first pin has to be its input.
        pins->Next(1, &m_sinkPin, nullptr);
        // The input side goes first because the output's buffers take their size from it. If it
        // fails, the output is not tried and `connected` stays false.
        connected = source->Pin().Connect(wav->GetPin(0), nullptr) == S_OK &&
                    wav->GetPin(1)->Connect(m_sinkPin, nullptr) == S_OK;
    }
    ~WriterChain() {
        // Pins refuse to disconnect while their filter is active, and a failed ASSERT can bring a
        // test here in the middle of a run.
        Stop(true);
        // Disconnect releases only the pin it is called on, so both ends of both connections are
        // listed.
        for (IPin* pin : {static_cast<IPin*>(&source->Pin()), static_cast<IPin*>(wav->GetPin(0)),
                          static_cast<IPin*>(wav->GetPin(1)), m_sinkPin.get()})
            pin->Disconnect();
        // The writer must not keep a pointer to `events`, which is destroyed with the chain.
        wav->JoinFilterGraph(nullptr, nullptr);
    }

    // Downstream filters first, so each one is ready to receive before the one ahead of it can
    // send. The first failure leaves the remaining filters as they were.
    HRESULT Pause() {
        HRESULT hr = m_sink->Pause();
        if (SUCCEEDED(hr)) hr = wav->Pause();
        if (SUCCEEDED(hr)) hr = source->Pause();
        return hr;
    }
    // The sink first, or the WAV writer first: the header must be written either way.
    HRESULT Stop(bool sinkFirst) {
        // The source stops first in either order, so no new sample arrives while the other two
        // shut down. The writer's own result is returned, since that tells whether the header was
        // written.
        source->Stop();
        if (sinkFirst) m_sink->Stop();
        HRESULT hr = wav->Stop();
        if (!sinkFirst) m_sink->Stop();
        return hr;
    }

    // Delivers `bytes` in samples of `chunk` bytes (the last may be shorter); the first
    // result that is not S_OK.
    HRESULT Push(const std::vector<BYTE>& bytes, std::size_t chunk) {
        // Empty input delivers nothing and returns S_OK. 176400 bytes in chunks of 17640 make ten
        // samples.
        for (std::size_t done = 0; done < bytes.size();) {
            HRESULT hr = PushOne(bytes.data() + done, std::min(chunk, bytes.size() - done));
            if (hr != S_OK) return hr;
            done += std::min(chunk, bytes.size() - done);
        }
        return S_OK;
    }
    // `length` must fit the source's buffer size, as the copy does not check it. `change`, when
    // given, travels on the sample as a format change.
    HRESULT PushOne(const BYTE* data, std::size_t length, const AM_MEDIA_TYPE* change = nullptr) {
        CComPtr<IMediaSample> sample;
        HRESULT hr = source->Pin().GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        std::memcpy(p, data, length);
        sample->SetActualDataLength(static_cast<LONG>(length));
        // Audio times, which the writer replaces with file offsets.
        REFERENCE_TIME t0 = 0, t1 = 10000;
        sample->SetTime(&t0, &t1);
        if (change) sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(change));
        return source->Pin().Deliver(sample);
    }

    // Declared first and therefore destroyed last, after the filter references below are released.
    EventGraph events;
    // This pointer and `source` stay valid through m_refs.
    CWavWriterFilter* wav;
    filtertest::SourceFilter* source;
    bool connected = false;

  private:
    IBaseFilter* m_sink;
    CComPtr<IPin> m_sinkPin;
    CComPtr<IBaseFilter> m_refs[2];
};

// The filter comes back without a reference, so the caller has to hold it at once. EXPECT is used
// because ASSERT needs a function that returns void.
CWavWriterFilter* NewWriter() {
    HRESULT hr = E_FAIL;
    CWavWriterFilter* wav = CWavWriterFilter::CreateInstance(nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    return wav;
}

std::u16string PinName(CBasePin* pin) {
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    // QueryPinInfo adds a reference to the filter it reports, which would leak if it were not
    // released here.
    if (info.pFilter) info.pFilter->Release();
    return info.achName;
}

// --- the counter and the header ------------------------------------------------------------

TEST(WavOffsetCounter, PlacesBytesAfterTheHeaderAndStopsAtTheFileLimit) {
    // The greatest offset at which a sample may end, since the size fields of a WAV file have 32
    // bits.
    const DWORD lastByte = 0xFFFFFFFFu;
    struct Row {
        const char* name;
        DWORD header;
        DWORD count;  // preset before placing
        ULONG length;
        bool fits;
        ULONGLONG start;
    };
    // A preset of lastByte - 46 - 4096 puts the next sample at 4294963199: 4096 bytes end exactly
    // at 4294967295 and fit, 4097 do not. In the wrapping row 46 + 0x80000000 + 0x80000000 comes
    // back to 46 in 32-bit arithmetic and would seem to fit, so the sum needs more bits.
    const Row rows[] = {
        {"first sample", kHeader, 0, 4096, true, kHeader},
        {"second sample", kHeader, 4096, 4096, true, kHeader + 4096},
        {"empty sample", kHeader, 100, 0, true, kHeader + 100},
        {"ends exactly at the limit", kHeader, lastByte - kHeader - 4096, 4096, true, lastByte - 4096},
        {"one byte past the limit", kHeader, lastByte - kHeader - 4096, 4097, false, 0},
        {"already at the limit, empty sample", kHeader, lastByte - kHeader, 0, true, lastByte},
        {"already at the limit", kHeader, lastByte - kHeader, 1, false, 0},
        {"sizes that wrap 32 bits", kHeader, 0x80000000u, 0x80000000u, false, 0},
        {"a longer header", 28 + 40, 0, 10, true, 68},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WavOffsetCounter counter;
        counter.Start(row.header);
        EXPECT_EQ(counter.DataCount(), 0u);
        counter.SetDataCount(row.count);
        // An arbitrary value that shows whether a refused Place wrote to its output.
        ULONGLONG start = 12345;
        EXPECT_EQ(counter.Place(row.length, &start), row.fits);
        if (row.fits) {
            EXPECT_EQ(start, row.start);
            EXPECT_EQ(counter.DataCount(), row.count + row.length);
        } else {
            EXPECT_EQ(start, 12345u) << "nothing placed";
            EXPECT_EQ(counter.DataCount(), row.count) << "nothing counted";
        }
        EXPECT_EQ(counter.HeaderSize(), row.header);
    }
}

TEST(WavOffsetCounter, TheHeaderSpellsOutTheFormatAndTheSizes) {
    const std::vector<BYTE> format = FormatBytes(Pcm(44100, 2, 16));
    // 16 bytes of PCM fields and the 2-byte cbSize; the fixed offsets below hold only for this
    // length.
    ASSERT_EQ(format.size(), 18u);
    // One second of audio: 44100 frames of two 2-byte samples.
    const std::vector<BYTE> header = MakeWavHeader(format, 176400);
    ASSERT_EQ(header.size(), kHeader);
    EXPECT_EQ(TextAt(header, 0), "RIFF");
    EXPECT_EQ(LongAt(header, 4), 176438u);
    EXPECT_EQ(TextAt(header, 8), "WAVE");
    EXPECT_EQ(TextAt(header, 12), "fmt ");
    EXPECT_EQ(LongAt(header, 16), 18u);
    EXPECT_EQ(std::vector<BYTE>(header.begin() + 20, header.begin() + 38), format);
    EXPECT_EQ(TextAt(header, 38), "data");
    EXPECT_EQ(LongAt(header, 42), 176400u);

    // Without audio the RIFF size is still 38: the 18-byte format block and the 20 bytes around
    // it.
    const std::vector<BYTE> empty = MakeWavHeader(format, 0);
    EXPECT_EQ(LongAt(empty, 4), 38u);
    EXPECT_EQ(LongAt(empty, 42), 0u);
}

// --- types, pins and buffers ---------------------------------------------------------------

TEST(WavWriterFilter, PinsAndTypes) {
    CWavWriterFilter* wav = NewWriter();
    ASSERT_NE(wav, nullptr);
    // Held before PinName, whose add and release on the filter would otherwise bring its count to
    // zero and delete it.
    CComPtr<IBaseFilter> held = static_cast<IBaseFilter*>(wav);
    ASSERT_EQ(wav->GetPinCount(), 2);
    EXPECT_EQ(PinName(wav->GetPin(0)), u"In");
    EXPECT_EQ(PinName(wav->GetPin(1)), u"Out");
    CLSID clsid{};
    held->GetClassID(&clsid);
    EXPECT_EQ(clsid, CLSID_WavWriterFilter);

    CMediaType noFormat = Pcm(44100, 2, 16);
    noFormat.ResetFormatBuffer();
    CMediaType shortBlock = Pcm(44100, 2, 16);
    // Fourteen bytes end just before wBitsPerSample, so the sample size is unknown. Sixteen bytes
    // lack only cbSize, which PCM can do without.
    shortBlock.ReallocFormatBuffer(14);
    CMediaType exactly16 = Pcm(44100, 2, 16);
    exactly16.ReallocFormatBuffer(16);
    CMediaType otherFormat = Pcm(44100, 2, 16);
    otherFormat.SetFormatType(&MEDIATYPE_Stream);
    struct Row {
        const char* name;
        const CMediaType* type;
        HRESULT expected;
    };
    const CMediaType pcm16 = Pcm(44100, 2, 16);
    const CMediaType pcm8 = Pcm(8000, 1, 8);
    const Row inputs[] = {
        {"16-bit PCM", &pcm16, S_OK},
        {"8-bit PCM", &pcm8, S_OK},
        {"a 16-byte block", &exactly16, S_OK},
        {"a 14-byte block", &shortBlock, S_FALSE},
        {"no format block", &noFormat, S_FALSE},
        {"another format type", &otherFormat, S_FALSE},
        {"no type", nullptr, S_FALSE},
    };
    for (const Row& row : inputs) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(wav->CheckInputType(row.type), row.expected);
        // A null output type changes nothing: the answer depends on the input type alone.
        EXPECT_EQ(wav->CheckTransform(row.type, nullptr), row.expected);
    }

    CMediaType stream;
    EXPECT_EQ(wav->GetMediaType(0, &stream), S_OK);
    EXPECT_EQ(*stream.Type(), MEDIATYPE_Stream);
    EXPECT_EQ(*stream.Subtype(), MEDIASUBTYPE_WAVE);
    EXPECT_EQ(wav->GetMediaType(1, &stream), VFW_S_NO_MORE_ITEMS);
    // A negative index is answered like one past the end, not as a bad argument.
    EXPECT_EQ(wav->GetMediaType(-1, &stream), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(wav->GetMediaType(0, nullptr), E_POINTER);

    CBasePin* out = wav->GetPin(1);
    CMediaType otherStream = stream;
    otherStream.SetSubtype(&GUID_NULL);
    EXPECT_EQ(out->CheckMediaType(&stream), S_OK);
    EXPECT_EQ(out->CheckMediaType(&pcm16), S_FALSE);
    EXPECT_EQ(out->CheckMediaType(&otherStream), S_FALSE);
    // The output pin reports a null type as an error, whereas CheckInputType above merely declines
    // it.
    EXPECT_EQ(out->CheckMediaType(nullptr), E_POINTER);
}

TEST(WavWriterFilter, TheOutputOffersOnlyTheByteStreamInBuffersOfTheInputsSize) {
    RecorderFilter* recorder = new RecorderFilter(true);
    CComPtr<IBaseFilter> held = static_cast<IBaseFilter*>(recorder);
    WriterChain chain(NewWriter(), recorder, Pcm(44100, 2, 16), 6000);
    ASSERT_TRUE(chain.connected);

    CComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(chain.wav->GetPin(1)->EnumMediaTypes(&types), S_OK);
    std::vector<CMediaType> offered;
    AM_MEDIA_TYPE* next = nullptr;
    while (types->Next(1, &next, nullptr) == S_OK) {
        offered.emplace_back(*next);
        // Next passes ownership of each type to the caller, so it is freed once a copy has been
        // kept.
        DeleteMediaType(next);
    }
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(*offered[0].Type(), MEDIATYPE_Stream);
    EXPECT_EQ(*offered[0].Subtype(), MEDIASUBTYPE_WAVE);

    ALLOCATOR_PROPERTIES props{};
    ASSERT_NE(recorder->Pin().Allocator(), nullptr);
    recorder->Pin().Allocator()->GetProperties(&props);
    // The same 6000 the source was given, so that any sample from it fits in one output buffer.
    EXPECT_EQ(props.cbBuffer, 6000);
    EXPECT_GE(props.cBuffers, 1);
}

// --- offsets, counting and the header through a recording downstream pin -------------------

TEST(WavWriterFilter, SamplesAreStampedWithTheirFileOffsetsAndTheHeaderCountsWhatWasDelivered) {
    RecorderFilter* recorder = new RecorderFilter(true);
    CComPtr<IBaseFilter> held = static_cast<IBaseFilter*>(recorder);
    const CMediaType type = Pcm(44100, 2, 16);
    WriterChain chain(NewWriter(), recorder, type, 4096);
    ASSERT_TRUE(chain.connected);
    ASSERT_EQ(chain.Pause(), S_OK);

    const std::vector<BYTE> audio = Pattern(5 * 4096, 1);
    // The pushes walk through `audio` in order, and the refused block at 8192 is sent twice, so
    // the final file must hold it once.
    RecorderPin& pin = recorder->Pin();
    ASSERT_EQ(chain.PushOne(&audio[0], 4096), S_OK);
    ASSERT_EQ(chain.PushOne(&audio[4096], 4096), S_OK);
    // A refusal is not counted: the next sample takes its place.
    pin.refusals = {S_FALSE};
    EXPECT_EQ(chain.PushOne(&audio[8192], 4096), S_FALSE);
    ASSERT_EQ(chain.PushOne(&audio[8192], 4096), S_OK);
    ASSERT_EQ(chain.PushOne(&audio[12288], 1000), S_OK);
    // A failure that left half its bytes in the file is not counted either.
    pin.refusals = {E_FAIL};
    EXPECT_EQ(chain.PushOne(&audio[13288], 4096), E_FAIL);
    ASSERT_EQ(chain.Stop(false), S_OK);

    struct Expected {
        REFERENCE_TIME start, end;
    };
    // Each end is the next start as long as the delivery counts: 46 + 4096 = 4142, then 8238. The
    // third and fourth entries match because the refused sample did not move the count, and the
    // last is the failed one.
    const Expected times[] = {{46, 4142}, {4142, 8238}, {8238, 12334}, {8238, 12334}, {12334, 13334}, {13334, 17430}};
    ASSERT_EQ(pin.samples.size(), std::size(times));
    for (std::size_t i = 0; i < std::size(times); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        EXPECT_EQ(pin.samples[i].start, times[i].start);
        EXPECT_EQ(pin.samples[i].end, times[i].end);
        EXPECT_FALSE(pin.samples[i].carriesType);
    }
    const DWORD data = 3 * 4096 + 1000;
    ASSERT_EQ(pin.headerWrites.size(), 1u);
    EXPECT_EQ(pin.headerWrites[0], ExpectedHeader(FormatBytes(type), data));
    // The file is what its header says: header, then exactly the counted audio (the failed
    // delivery's bytes beyond it are cut off).
    std::vector<BYTE> expected = ExpectedHeader(FormatBytes(type), data);
    // The failed delivery left bytes up to 13334 + 2048 = 15382, so equality also requires the
    // file to have been cut back to 46 + 13288 = 13334.
    expected.insert(expected.end(), audio.begin(), audio.begin() + data);
    EXPECT_EQ(pin.file, expected);
}

TEST(WavWriterFilter, EachRunStartsCountingAfterTheHeaderAgain) {
    RecorderFilter* recorder = new RecorderFilter(true);
    CComPtr<IBaseFilter> held = static_cast<IBaseFilter*>(recorder);
    const CMediaType type = Pcm(22050, 1, 16);
    WriterChain chain(NewWriter(), recorder, type, 4096);
    ASSERT_TRUE(chain.connected);
    const std::vector<BYTE> audio = Pattern(4096, 2);
    // The runs get shorter, so a count carried over from the one before would make the header's
    // sizes too large.
    for (DWORD samples : {3u, 1u, 0u}) {
        SCOPED_TRACE("run of " + std::to_string(samples) + " samples");
        RecorderPin& pin = recorder->Pin();
        pin.samples.clear();
        pin.headerWrites.clear();
        ASSERT_EQ(chain.Pause(), S_OK);
        for (DWORD i = 0; i < samples; ++i) ASSERT_EQ(chain.PushOne(audio.data(), 4096), S_OK);
        ASSERT_EQ(chain.Stop(true), S_OK);
        // front() must not be called on an empty vector, and the last run delivers no samples.
        if (samples > 0) {
            EXPECT_EQ(pin.samples.front().start, kHeader);
        }
        // The run without samples must write its header too.
        ASSERT_EQ(pin.headerWrites.size(), 1u);
        EXPECT_EQ(pin.headerWrites[0], ExpectedHeader(FormatBytes(type), samples * 4096));
    }
}

TEST(WavWriterFilter, ADownstreamPinWithoutAStreamGetsNoHeader) {
    RecorderFilter* recorder = new RecorderFilter(false);
    CComPtr<IBaseFilter> held = static_cast<IBaseFilter*>(recorder);
    WriterChain chain(NewWriter(), recorder, Pcm(44100, 2, 16), 4096);
    ASSERT_TRUE(chain.connected);
    ASSERT_EQ(chain.Pause(), S_OK);
    const std::vector<BYTE> audio = Pattern(4096, 3);
    ASSERT_EQ(chain.PushOne(audio.data(), audio.size()), S_OK);
    // The recorder's refused IStream query comes back as the result of Stop.
    EXPECT_EQ(chain.wav->Stop(), E_NOINTERFACE);
    EXPECT_TRUE(recorder->Pin().headerWrites.empty());
    // The missing header does not keep the filter from reaching the stopped state.
    EXPECT_TRUE(chain.wav->IsStopped());
}

TEST(WavWriterFilter, StoppingWithTheOutputUnconnectedFails) {
    CWavWriterFilter* wav = NewWriter();
    CComPtr<IBaseFilter> held = static_cast<IBaseFilter*>(wav);
    // No pin is connected that could be asked for a stream, hence E_FAIL and not the E_NOINTERFACE
    // of the test above.
    EXPECT_EQ(wav->StopStreaming(), E_FAIL);
}

// --- where the recording must end early ----------------------------------------------------

TEST(WavWriterFilter, TheFileLimitEndsTheRecordingWithAnErrorAbort) {
    RecorderFilter* recorder = new RecorderFilter(true);
    CComPtr<IBaseFilter> held = static_cast<IBaseFilter*>(recorder);
    HRESULT hr = S_OK;
    auto* wav = new NearLimitWavWriter(&hr);
    ASSERT_EQ(hr, S_OK);
    const CMediaType type = Pcm(44100, 2, 16);
    WriterChain chain(wav, recorder, type, 4096);
    ASSERT_TRUE(chain.connected);
    ASSERT_EQ(chain.Pause(), S_OK);

    // Room for exactly one more 4096-byte sample before the file would pass 4 GiB - 1.
    const DWORD preset = 0xFFFFFFFFu - kHeader - 2 * 4096;
    wav->PresetDataCount(preset);
    const std::vector<BYTE> audio = Pattern(4096, 4);
    RecorderPin& pin = recorder->Pin();
    // Header and preset together lie 8192 below the limit: this sample ends at 4294963199 and the
    // next at 4294967295.
    ASSERT_EQ(chain.PushOne(audio.data(), 4096), S_OK);
    ASSERT_EQ(chain.PushOne(audio.data(), 4096), S_OK) << "a sample ending exactly at the limit passes";
    EXPECT_EQ(pin.samples.back().end, static_cast<REFERENCE_TIME>(0xFFFFFFFFu));
    EXPECT_TRUE(chain.events.events.empty());

    // Refused inside the writer, before the recorder sees it.
    EXPECT_EQ(chain.PushOne(audio.data(), 4096), E_FAIL);
    // A smaller sample would still fit, but the recording has ended: no audio goes missing
    // from the middle of the file.
    EXPECT_EQ(chain.PushOne(audio.data(), 2), E_FAIL);
    EXPECT_EQ(pin.samples.size(), 2u);
    ASSERT_EQ(chain.events.events.size(), 1u) << "one error-abort for the run";
    EXPECT_EQ(chain.events.events[0].code, EC_ERRORABORT);
    EXPECT_EQ(chain.events.events[0].param, E_FAIL);

    ASSERT_EQ(chain.Stop(false), S_OK);
    ASSERT_EQ(pin.headerWrites.size(), 1u);
    // The sizes still fit in 32 bits: the audio comes to 4294967249 bytes and the RIFF size to
    // 4294967287, eight less than the whole file.
    EXPECT_EQ(pin.headerWrites[0], ExpectedHeader(FormatBytes(type), preset + 2 * 4096));

    // The next run records again.
    chain.events.events.clear();
    pin.samples.clear();
    // Pausing again starts a new run, which clears both the ended state and the preset count.
    ASSERT_EQ(chain.Pause(), S_OK);
    EXPECT_EQ(chain.PushOne(audio.data(), 4096), S_OK);
    EXPECT_EQ(pin.samples.back().start, kHeader);
    EXPECT_TRUE(chain.events.events.empty());
}

TEST(WavWriterFilter, ASampleLargerThanTheOutputBufferIsNotCopied) {
    RecorderFilter* recorder = new RecorderFilter(true);
    CComPtr<IBaseFilter> held = static_cast<IBaseFilter*>(recorder);
    WriterChain chain(NewWriter(), recorder, Pcm(44100, 2, 16), 1024);
    ASSERT_TRUE(chain.connected);
    ASSERT_EQ(chain.Pause(), S_OK);

    // A sample out of another allocator, as a tee passing its input's buffers on may deliver.
    HRESULT hr = S_OK;
    CComPtr<IMemAllocator> other = static_cast<IMemAllocator*>(new CMemAllocator("other", nullptr, &hr));
    // One buffer of 8192 bytes, eight times what the writer's output buffers hold.
    ALLOCATOR_PROPERTIES request{1, 8192, 1, 0}, actual{};
    ASSERT_EQ(other->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(other->Commit(), S_OK);
    CComPtr<IMediaSample> big;
    ASSERT_EQ(other->GetBuffer(&big, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(big->SetActualDataLength(8192), S_OK);
    CComPtr<IMemInputPin> input;
    ASSERT_EQ(chain.wav->GetPin(0)->QueryInterface(IID_PPV_ARGS(&input)), S_OK);
    // Handed straight to the input pin, because the source's own 1024-byte buffers could not carry
    // it.
    EXPECT_EQ(input->Receive(big), VFW_E_BUFFER_OVERFLOW);
    EXPECT_TRUE(recorder->Pin().samples.empty());
    ASSERT_EQ(chain.events.events.size(), 1u);
    EXPECT_EQ(chain.events.events[0].code, EC_ERRORABORT);
    // The sample goes back first, so that Decommit finds no buffer still in use.
    big.Release();
    other->Decommit();

    ASSERT_EQ(chain.Stop(true), S_OK);
    ASSERT_EQ(recorder->Pin().headerWrites.size(), 1u);
    // Offset 42 is the data size; the refused sample adds nothing to it.
    EXPECT_EQ(LongAt(recorder->Pin().headerWrites[0], 42), 0u);
}

TEST(WavWriterFilter, AFormatChangeInTheStreamEndsTheRecordingAndTheHeaderKeepsTheStartFormat) {
    RecorderFilter* recorder = new RecorderFilter(true);
    CComPtr<IBaseFilter> held = static_cast<IBaseFilter*>(recorder);
    const CMediaType type = Pcm(44100, 2, 16);
    WriterChain chain(NewWriter(), recorder, type, 4096);
    ASSERT_TRUE(chain.connected);
    ASSERT_EQ(chain.Pause(), S_OK);
    const std::vector<BYTE> audio = Pattern(4096, 5);

    // The same format announced again passes, and the output stays a plain byte stream.
    ASSERT_EQ(chain.PushOne(audio.data(), 4096, &type), S_OK);
    EXPECT_FALSE(recorder->Pin().samples.back().carriesType);

    CMediaType longer = Pcm(48000, 2, 16);
    // A 40-byte block would need a 68-byte header, but the audio of this run already starts at 46.
    longer.ReallocFormatBuffer(40);
    // The first refusal names the cause. Once the recording has ended, later samples get plain
    // E_FAIL, even the last one below, which announces no format.
    EXPECT_EQ(chain.PushOne(audio.data(), 4096, &longer), VFW_E_TYPE_NOT_ACCEPTED);
    const CMediaType otherRate = Pcm(48000, 2, 16);
    EXPECT_EQ(chain.PushOne(audio.data(), 4096, &otherRate), E_FAIL);
    EXPECT_EQ(chain.PushOne(audio.data(), 4096), E_FAIL);
    EXPECT_EQ(recorder->Pin().samples.size(), 1u);
    ASSERT_EQ(chain.events.events.size(), 1u);
    EXPECT_EQ(chain.events.events[0].code, EC_ERRORABORT);
    // The event carries the original cause, not the E_FAIL of the later refusals.
    EXPECT_EQ(chain.events.events[0].param, VFW_E_TYPE_NOT_ACCEPTED);

    ASSERT_EQ(chain.Stop(false), S_OK);
    ASSERT_EQ(recorder->Pin().headerWrites.size(), 1u);
    EXPECT_EQ(recorder->Pin().headerWrites[0], ExpectedHeader(FormatBytes(type), 4096));
}

// --- whole files through the real File Writer ----------------------------------------------

class WavWriterFile : public ::testing::Test {
  protected:
    // If the filter cannot be created the result is an empty pointer, which each test must check
    // before building a chain.
    CComPtr<IBaseFilter> NewFileWriter() {
        CComPtr<IBaseFilter> writer;
        EXPECT_EQ(CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&writer)), S_OK);
        CComPtr<IFileSinkFilter2> sink;
        if (writer) writer->QueryInterface(IID_PPV_ARGS(&sink));
        // Widens the path byte by byte, which holds for ASCII paths.
        std::u16string path(m_path.begin(), m_path.end());
        if (sink) {
            EXPECT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
        }
        return writer;
    }
    // Declared before m_path, whose initializer uses it.
    fixtures::CTempFolder m_folder;
    std::string m_path = m_folder / "out.wav";
};

TEST_F(WavWriterFile, OneSecondOfCdQualityAudioMakesTheExactFileWhicheverFilterStopsFirst) {
    const CMediaType type = Pcm(44100, 2, 16);
    const std::vector<BYTE> audio = Pattern(176400, 6);
    std::vector<BYTE> expected = ExpectedHeader(FormatBytes(type), 176400);
    expected.insert(expected.end(), audio.begin(), audio.end());
    for (bool fileWriterFirst : {true, false}) {
        SCOPED_TRACE(fileWriterFirst ? "File Writer stops first" : "WAV writer stops first");
        // An older, longer file at the path must not leave its tail behind.
        std::ofstream(m_path, std::ios::binary) << std::string(300000, 'X');
        CComPtr<IBaseFilter> writer = NewFileWriter();
        ASSERT_TRUE(writer);
        {
            // The inner scope takes the chain down before the file is read.
            WriterChain chain(NewWriter(), writer, type, 4410 * 4);
            ASSERT_TRUE(chain.connected);
            ASSERT_EQ(chain.Pause(), S_OK);
            ASSERT_EQ(chain.Push(audio, 4410 * 4), S_OK);
            ASSERT_EQ(chain.Stop(fileWriterFirst), S_OK);
        }
        const std::vector<BYTE> file = ReadFile(m_path);
        EXPECT_EQ(file.size(), 176446u);
        // Compared inside EXPECT_TRUE so that a mismatch does not print two vectors of 176446
        // bytes.
        EXPECT_TRUE(file == expected) << "the file differs from header + audio";
    }
}

TEST_F(WavWriterFile, StoppingBeforeAnyDataGivesTheBareHeader) {
    const CMediaType type = Pcm(44100, 2, 16);
    CComPtr<IBaseFilter> writer = NewFileWriter();
    ASSERT_TRUE(writer);
    {
        WriterChain chain(NewWriter(), writer, type, 4096);
        ASSERT_TRUE(chain.connected);
        ASSERT_EQ(chain.Pause(), S_OK);
        ASSERT_EQ(chain.Stop(true), S_OK);
    }
    const std::vector<BYTE> file = ReadFile(m_path);
    // Checked with ASSERT because LongAt below reads at a fixed offset and needs the bytes to be
    // there.
    ASSERT_EQ(file.size(), 46u);
    EXPECT_EQ(file, ExpectedHeader(FormatBytes(type), 0));
    EXPECT_EQ(LongAt(file, 4), 38u);
}

}  // namespace
