/*
 * Provides the filters that the graph tests connect, and helpers to inspect graphs and build wave
 * data. Sound is either pushed by the ramp stream or read from memory through IAsyncReader, may
 * pass a transform, and ends in the test renderer. The renderer's pin forwards samples, flushes,
 * segments and end of stream to the renderer, which records them and counts queued and played
 * bytes. Streaming threads and the test's thread share those records under m_lock, and m_changed
 * wakes whoever waits for them to change.
 */
#include "TestFilters.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/com/Com.h"
#include "tests/fixtures/PcmTestStream.h"

namespace {

// {5E1A0C47-4C1B-4E55-9E0B-2A1F37C1D001} and neighbours: class identifiers of the test filters.
constexpr CLSID CLSID_RampSource{0x5E1A0C47, 0x4C1B, 0x4E55, {0x9E, 0x0B, 0x2A, 0x1F, 0x37, 0xC1, 0xD0, 0x01}};
constexpr CLSID CLSID_HalfSpan{0x5E1A0C47, 0x4C1B, 0x4E55, {0x9E, 0x0B, 0x2A, 0x1F, 0x37, 0xC1, 0xD0, 0x02}};
constexpr CLSID CLSID_FunctionTransform{0x5E1A0C47, 0x4C1B, 0x4E55, {0x9E, 0x0B, 0x2A, 0x1F, 0x37, 0xC1, 0xD0, 0x03}};
constexpr CLSID CLSID_NegateInPlace{0x5E1A0C47, 0x4C1B, 0x4E55, {0x9E, 0x0B, 0x2A, 0x1F, 0x37, 0xC1, 0xD0, 0x04}};
constexpr CLSID CLSID_MemoryPull{0x5E1A0C47, 0x4C1B, 0x4E55, {0x9E, 0x0B, 0x2A, 0x1F, 0x37, 0xC1, 0xD0, 0x05}};
constexpr CLSID CLSID_TestRenderer{0x5E1A0C47, 0x4C1B, 0x4E55, {0x9E, 0x0B, 0x2A, 0x1F, 0x37, 0xC1, 0xD0, 0x06}};

bool Is16BitPcm(const CMediaType& mt) {
    WAVEFORMATEX wfx{};
    return *mt.Type() == MEDIATYPE_Audio && *mt.Subtype() == MEDIASUBTYPE_PCM && mt.GetWaveFormat(&wfx) &&
           wfx.wBitsPerSample == 16;
}

// Gives 0 if no wave format can be read, so a caller that divides by the result needs a type that
// has one.
WORD BlockAlignOf(const CMediaType& mt) {
    WAVEFORMATEX wfx{};
    mt.GetWaveFormat(&wfx);
    return wfx.nBlockAlign;
}

// Asks for the buffer count and size of the input's allocator, since these transforms write no
// larger format than they read. If upstream has no usable figures, the fallback is one buffer of
// 4096 bytes.
HRESULT SizeLikeUpstream(CBaseInputPin* input, IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    CComPtr<IMemAllocator> upstream;
    ALLOCATOR_PROPERTIES props{};
    HRESULT hr = input->GetAllocator(&upstream);
    if (FAILED(hr)) return hr;
    upstream->GetProperties(&props);
    request->cBuffers = props.cBuffers > 0 ? props.cBuffers : 1;
    request->cbBuffer = props.cbBuffer > 0 ? props.cbBuffer : 4096;
    request->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
}

// Produces a ramp in which each sample value tells its frame number, so a test can see from the
// data where in the stream it came from.
class CRampStream : public fixtures::CPcmTestStream {
  public:
    CRampStream(CRampSource* source, const RampOptions& options, HRESULT* hr)
        : CPcmTestStream(
              "ramp", hr, source,
              {options.rate, options.channels, 16, options.buffers, options.framesPerBuffer, options.totalFrames}),
          m_options(options) {}

    HRESULT FillBuffer(IMediaSample* sample) override {
        // With failAfterBuffers at 2, two buffers are filled and the third call fails; a negative
        // value turns this off. The error is distinct from the S_FALSE below, which means a normal
        // end of stream.
        if (m_options.failAfterBuffers >= 0 && m_filled >= m_options.failAfterBuffers) return E_FAIL;
        const LONGLONG frames = NextFrames();
        if (frames <= 0) return S_FALSE;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        auto* out = reinterpret_cast<int16_t*>(data);
        // All channels of a frame get the same value, the low 15 bits of the frame number: frame
        // 32767 gives 32767 and frame 32768 starts again at 0. With two channels, f = 3 fills
        // out[6] and out[7].
        for (LONGLONG f = 0; f < frames; ++f)
            for (WORD c = 0; c < m_options.channels; ++c)
                out[f * m_options.channels + c] = static_cast<int16_t>((Frame() + f) & 0x7FFF);
        StampFrames(sample, frames);
        ++m_filled;
        return S_OK;
    }
    HRESULT GetStreamDuration(REFERENCE_TIME* duration) override {
        // An endless stream has no duration to report, whatever knowsDuration says.
        if (!m_options.knowsDuration || m_options.totalFrames < 0) return E_NOTIMPL;
        *duration = FramesToTime(m_options.totalFrames, m_options.rate);
        return S_OK;
    }

    // Atomic because BuffersFilled can read it from the test's thread while the streaming thread
    // counts.
    std::atomic<LONG> m_filled{0};

  private:
    RampOptions m_options;
};

// Lets the base class judge each call first and passes on to the renderer only what the base
// accepted.
class CTestRendererPin : public CBaseInputPin {
  public:
    CTestRendererPin(CTestRenderer* renderer, CCritSec* lock, HRESULT* hr,
                     std::function<bool(const CMediaType&)> accepts)
        : CBaseInputPin("test renderer pin", renderer, lock, hr, u"In"),
          m_renderer(renderer),
          m_accepts(std::move(accepts)) {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
        // A given predicate replaces the 16-bit PCM check; it isn't an additional condition.
        return (m_accepts ? m_accepts(*mt) : Is16BitPcm(*mt)) ? S_OK : S_FALSE;
    }
    HRESULT Receive(IMediaSample* sample) override {
        HRESULT hr = CBaseInputPin::Receive(sample);
        // The base returns S_FALSE during a flush, so such samples are neither recorded nor
        // counted as queued.
        if (hr != S_OK) return hr;
        return m_renderer->OnReceive(sample);
    }
    HRESULT EndOfStream() override {
        HRESULT hr = CBaseInputPin::EndOfStream();
        if (hr != S_OK) return hr;
        return m_renderer->OnEndOfStream();
    }
    HRESULT BeginFlush() override {
        // The base must mark the pin as flushing first. OnBeginFlush then wakes a blocked
        // OnReceive, which checks IsFlushing() and would otherwise have only the reset counters to
        // go by.
        CBaseInputPin::BeginFlush();
        m_renderer->OnBeginFlush();
        return S_OK;
    }
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
        CBasePin::NewSegment(start, stop, rate);
        m_renderer->OnNewSegment(start);
        return S_OK;
    }

  private:
    // A plain pointer, as the renderer owns and deletes this pin; a counted reference would keep
    // the renderer alive through its own pin.
    CTestRenderer* m_renderer;
    std::function<bool(const CMediaType&)> m_accepts;
};

// An output pin that pushes nothing: the connected parser asks for IAsyncReader and fetches bytes
// itself. The data stays in the source filter, which owns this pin.
class CPullPin : public CBasePin, public IAsyncReader {
  public:
    CPullPin(CMemoryPullSource* source, HRESULT* hr)
        : CBasePin("pull pin", source, &source->m_lock, hr, u"Output", PINDIR_OUTPUT), m_source(source) {}
    // CBasePin and IAsyncReader each bring in IUnknown, so the class needs one implementation that
    // serves both.
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IAsyncReader) return GetInterface(static_cast<IAsyncReader*>(this), ppv);
        return CBasePin::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT CheckMediaType(const CMediaType* mt) override {
        // Only the type is compared. Whether the bytes really form a wave file is left to the
        // parser.
        return *mt->Type() == MEDIATYPE_Stream && *mt->Subtype() == MEDIASUBTYPE_WAVE ? S_OK : S_FALSE;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position != 0) return VFW_S_NO_MORE_ITEMS;
        mt->InitMediaType();
        mt->SetType(&MEDIATYPE_Stream);
        mt->SetSubtype(&MEDIASUBTYPE_WAVE);
        return S_OK;
    }
    HRESULT EndOfStream() override { return E_UNEXPECTED; }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }

    // Only the synchronous reads a parser uses here; the queued ones are the engine's own.
    HRESULT RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator**) override { return E_NOTIMPL; }
    HRESULT Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
    HRESULT WaitForNext(DWORD, IMediaSample**, DWORD_PTR*) override { return E_NOTIMPL; }
    HRESULT SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override {
        const auto& bytes = m_source->m_bytes;
        if (position < 0 || length < 0) return E_INVALIDARG;
        // For 100 bytes, a read of 20 at position 90 finds 10 available, copies 10 and returns
        // S_FALSE. At position 150 available is -50, which the clamp turns into 0, so nothing is
        // copied.
        LONGLONG available = static_cast<LONGLONG>(bytes.size()) - position;
        LONG n = static_cast<LONG>(std::max<LONGLONG>(0, std::min<LONGLONG>(available, length)));
        if (n > 0) std::memcpy(buffer, bytes.data() + position, static_cast<size_t>(n));
        return n == length ? S_OK : S_FALSE;
    }
    HRESULT Length(LONGLONG* total, LONGLONG* available) override {
        // Everything is in memory, so total and available are equal. Either pointer may be null.
        if (total) *total = static_cast<LONGLONG>(m_source->m_bytes.size());
        if (available) *available = static_cast<LONGLONG>(m_source->m_bytes.size());
        return S_OK;
    }

  private:
    CMemoryPullSource* m_source;
};

}  // namespace

// --- CRampSource ---------------------------------------------------------------------------

CRampSource::CRampSource(const RampOptions& options) : CSource("ramp source", nullptr, CLSID_RampSource) {
    HRESULT hr = S_OK;
    // The pointer isn't kept because the stream adds itself to the source's m_paStreams on
    // construction, and the source deletes it from there.
    new CRampStream(this, options, &hr);
}

CRampSource* CRampSource::Create(const RampOptions& options) {
    auto* source = new CRampSource(options);
    // The count starts at zero, so this first reference is the caller's to release.
    source->AddRef();
    return source;
}

IPin* CRampSource::Output() { return GetPin(0); }

// The cast holds because the constructor creates a CRampStream as the first and only stream.
LONG CRampSource::BuffersFilled() const { return static_cast<CRampStream*>(m_paStreams[0])->m_filled; }

// --- transforms ----------------------------------------------------------------------------

CHalfSpanFilter::CHalfSpanFilter() : CTransformFilter("half span", nullptr, CLSID_HalfSpan) {}

HRESULT CHalfSpanFilter::CheckInputType(const CMediaType* mt) {
    return Is16BitPcm(*mt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}
// Any pair will do here, since GetMediaType offers just the input's current type for the output.
HRESULT CHalfSpanFilter::CheckTransform(const CMediaType*, const CMediaType*) { return S_OK; }
HRESULT CHalfSpanFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    return SizeLikeUpstream(m_pInput, allocator, request);
}
HRESULT CHalfSpanFilter::GetMediaType(int position, CMediaType* mt) {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    *mt = m_pInput->CurrentMediaType();
    return S_OK;
}
HRESULT CHalfSpanFilter::Transform(IMediaSample* in, IMediaSample* out) {
    const WORD align = BlockAlignOf(m_pInput->CurrentMediaType());
    const LONG frames = in->GetActualDataLength() / align;
    // Halving frames before multiplying keeps frames whole: 5 frames of 4 bytes give 2 * 4 = 8
    // bytes, whereas half of 20 bytes would cut a frame in two.
    const LONG bytes = frames / 2 * align;
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    in->GetPointer(&from);
    out->GetPointer(&to);
    std::memcpy(to, from, static_cast<size_t>(bytes));
    out->SetActualDataLength(bytes);
    REFERENCE_TIME start = 0, end = 0;
    // Only a sample with both times is restamped. A span from 100 to 200 becomes 100 to 150, in
    // step with the halved data.
    if (in->GetTime(&start, &end) == S_OK) {
        REFERENCE_TIME half = start + (end - start) / 2;
        out->SetTime(&start, &half);
    }
    return S_OK;
}

CFunctionTransform::CFunctionTransform(Body body)
    : CTransformFilter("function transform", nullptr, CLSID_FunctionTransform), m_body(std::move(body)) {}

HRESULT CFunctionTransform::CheckInputType(const CMediaType* mt) {
    return Is16BitPcm(*mt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}
HRESULT CFunctionTransform::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    return SizeLikeUpstream(m_pInput, allocator, request);
}
HRESULT CFunctionTransform::GetMediaType(int position, CMediaType* mt) {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    *mt = m_pInput->CurrentMediaType();
    return S_OK;
}
// The body's result goes back unchanged, so the test decides what is written to the output and
// whether the call succeeds.
HRESULT CFunctionTransform::Transform(IMediaSample* in, IMediaSample* out) { return m_body(in, out); }

// The final true declares that the filter changes the data, which the base class must know when it
// would otherwise share a read-only allocator.
CNegateInPlace::CNegateInPlace() : CTransInPlaceFilter("negate", nullptr, CLSID_NegateInPlace, nullptr, true) {}

HRESULT CNegateInPlace::CheckInputType(const CMediaType* mt) {
    return Is16BitPcm(*mt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CNegateInPlace::Transform(IMediaSample* sample) {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    auto* s = reinterpret_cast<int16_t*>(data);
    // Counts 16-bit values, not frames, so the channel count doesn't matter. Ramp values never
    // reach -32768, the one value whose negation doesn't fit.
    for (LONG i = 0; i < sample->GetActualDataLength() / 2; ++i) s[i] = static_cast<int16_t>(-s[i]);
    std::lock_guard lock(m_lock);
    // Only the address is kept, to be compared with other buffers. The sample isn't held, so the
    // memory may be refilled later.
    m_buffers.push_back(data);
    return S_OK;
}

std::vector<BYTE*> CNegateInPlace::Buffers() {
    std::lock_guard lock(m_lock);
    return m_buffers;
}

// --- CMemoryPullSource ---------------------------------------------------------------------

CMemoryPullSource::CMemoryPullSource(std::vector<BYTE> bytes)
    : CBaseFilter("memory pull source", nullptr, &m_lock, CLSID_MemoryPull), m_bytes(std::move(bytes)) {
    HRESULT hr = S_OK;
    // Created in the body because the pin takes the address of m_lock, and the members exist by
    // then.
    m_pin = new CPullPin(this, &hr);
}

CMemoryPullSource::~CMemoryPullSource() { delete m_pin; }

CBasePin* CMemoryPullSource::GetPin(int n) { return n == 0 ? m_pin : nullptr; }
IPin* CMemoryPullSource::Output() { return m_pin; }

// --- CTestRenderer -------------------------------------------------------------------------

CTestRenderer::CTestRenderer(const RendererOptions& options)
    : CBaseFilter("test renderer", nullptr, &m_filterLock, CLSID_TestRenderer), m_options(options) {
    HRESULT hr = S_OK;
    m_pin = new CTestRendererPin(this, &m_filterLock, &hr, options.accepts);
}

CTestRenderer::~CTestRenderer() { delete m_pin; }

CTestRenderer* CTestRenderer::Create(const RendererOptions& options) {
    auto* renderer = new CTestRenderer(options);
    renderer->AddRef();
    return renderer;
}

HRESULT CTestRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IAudiblePosition) return GetInterface(static_cast<IAudiblePosition*>(this), ppv);
    // Without offersClock the query goes to the base class, so the filter doesn't present itself
    // as a clock.
    if (riid == IID_IReferenceClock && m_options.offersClock)
        return GetInterface(static_cast<IReferenceClock*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CTestRenderer::GetPin(int n) { return n == 0 ? m_pin : nullptr; }
IPin* CTestRenderer::Input() { return m_pin; }

HRESULT CTestRenderer::Stop() {
    {
        std::lock_guard lock(m_lock);
        // Set and announced before the base class stops, so that an OnReceive waiting for room
        // returns and doesn't hold up the streaming thread. The counters are reset only after the
        // base has stopped; the recorded samples and data stay readable.
        m_stopping = true;
    }
    m_changed.notify_all();
    HRESULT hr = CBaseFilter::Stop();
    ReleaseHeld();
    m_tracker.Reset();
    std::lock_guard lock(m_lock);
    m_queued = m_played = 0;
    m_eosPending = false;
    return hr;
}

HRESULT CTestRenderer::Pause() {
    {
        std::lock_guard lock(m_lock);
        // Cleared before the base class pauses. Left set, it would make OnReceive ignore the
        // capacity limit for samples arriving after a restart.
        m_stopping = false;
    }
    return CBaseFilter::Pause();
}

HRESULT CTestRenderer::GetAudiblePosition(REFERENCE_TIME* position) { return m_tracker.Position(position); }

// Converts a clock that never runs backwards from nanoseconds to units of 100 ns, so one second is
// 10,000,000.
HRESULT CTestRenderer::GetTime(REFERENCE_TIME* time) {
    if (!time) return E_POINTER;
    *time = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count() /
            100;
    return S_OK;
}

void CTestRenderer::Play(LONGLONG bytes) {
    bool complete = false;
    LONGLONG played;
    {
        std::lock_guard lock(m_lock);
        // Can't play more than has arrived: with 1000 bytes queued and 800 played, Play(500) stops
        // at 1000.
        m_played = std::min(m_played + bytes, m_queued);
        played = m_played;
        if (m_eosPending && m_played == m_queued) {
            // Cleared under the lock, so one end of stream leads to one completion event even if
            // Play is called again.
            m_eosPending = false;
            complete = true;
        }
    }
    m_tracker.Played(played);
    m_changed.notify_all();
    // Sent after m_lock is released, so that whatever the event sets off can call methods that
    // take the lock.
    if (complete) NotifyEvent(EC_COMPLETE, S_OK, 0);
}

// Counts all samples recorded since the last ClearRecords, not just new ones, so it returns at
// once if enough are there. False means the time ran out.
bool CTestRenderer::WaitForSamples(size_t count, int timeoutMs) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_samples.size() >= count; });
}

bool CTestRenderer::WaitForBlocked(int timeoutMs) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_blocked; });
}

// Returns a copy made under the lock, so the caller can go through it while streaming continues.
std::vector<CTestRenderer::Received> CTestRenderer::Samples() {
    std::lock_guard lock(m_lock);
    return m_samples;
}

std::vector<BYTE> CTestRenderer::Data() {
    std::lock_guard lock(m_lock);
    return m_data;
}

std::vector<REFERENCE_TIME> CTestRenderer::Segments() {
    std::lock_guard lock(m_lock);
    return m_segments;
}

int CTestRenderer::EndOfStreams() {
    std::lock_guard lock(m_lock);
    return m_eos;
}

int CTestRenderer::Flushes() {
    std::lock_guard lock(m_lock);
    return m_flushes;
}

// Leaves the byte counters, held samples and a pending end of stream alone, so playback goes on.
// The wantsSamples limit starts afresh, as it is measured against m_samples.
void CTestRenderer::ClearRecords() {
    std::lock_guard lock(m_lock);
    m_samples.clear();
    m_data.clear();
    m_segments.clear();
    m_eos = 0;
    m_flushes = 0;
}

void CTestRenderer::ReleaseHeld() {
    std::vector<IMediaSample*> held;
    {
        std::lock_guard lock(m_lock);
        // Swapping the list out means each reference is released once, even with two callers. The
        // releases happen outside the lock, because they can return buffers to an allocator and
        // wake a thread waiting there.
        held.swap(m_held);
    }
    for (IMediaSample* s : held) s->Release();
}

HRESULT CTestRenderer::OnReceive(IMediaSample* sample) {
    Received r{};
    r.bytes = sample->GetActualDataLength();
    HRESULT timed = sample->GetTime(&r.start, &r.end);
    // A sample with a start but no end returns another success code and counts as untimed here.
    r.hasTime = timed == S_OK;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    m_tracker.SampleQueued(r.hasTime, r.start, r.hasTime, r.end, r.bytes);
    LONGLONG played = -1;
    {
        std::unique_lock lock(m_lock);
        // With wantsSamples at 3, the fourth sample is not recorded and S_FALSE tells upstream to
        // stop sending. At 0 even the first is refused; a negative value means no limit.
        if (m_options.wantsSamples >= 0 && static_cast<int>(m_samples.size()) >= m_options.wantsSamples) return S_FALSE;
        m_samples.push_back(r);
        m_data.insert(m_data.end(), data, data + r.bytes);
        m_queued += r.bytes;
        if (m_options.holdSamples) {
            // The extra reference keeps the buffer away from its allocator until ReleaseHeld, so a
            // test can starve the source of buffers.
            sample->AddRef();
            m_held.push_back(sample);
        }
        if (m_options.autoPlay) {
            m_played = m_queued;
            played = m_played;
        }
        m_changed.notify_all();
        if (m_options.capacity > 0) {
            // If there is room, the flag is set and cleared without giving up the lock, so
            // WaitForBlocked sees it only when this thread really waits.
            m_blocked = true;
            m_changed.notify_all();
            // The sample is already counted. With a capacity of 1000, 1600 bytes queued and 400
            // played, 1200 are outstanding and the thread waits until Play(200) brings that to
            // 1000. Stopping and flushing also end the wait.
            m_changed.wait(lock, [&] {
                return m_stopping || m_pin->IsStopped() || static_cast<CBaseInputPin*>(m_pin)->IsFlushing() ||
                       m_queued - m_played <= m_options.capacity;
            });
            m_blocked = false;
        }
    }
    if (played >= 0) m_tracker.Played(played);
    return S_OK;
}

HRESULT CTestRenderer::OnEndOfStream() {
    bool complete = false;
    {
        std::lock_guard lock(m_lock);
        ++m_eos;
        // If everything has been played, completion is reported now; an empty stream qualifies
        // with 0 equal to 0. Otherwise the Play call that reaches m_queued reports it.
        if (m_played == m_queued)
            complete = true;
        else
            m_eosPending = true;
    }
    m_changed.notify_all();
    if (complete) NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

void CTestRenderer::OnBeginFlush() {
    ReleaseHeld();
    m_tracker.Reset();
    {
        std::lock_guard lock(m_lock);
        ++m_flushes;
        // Bytes from before the flush no longer count as outstanding, and their end of stream must
        // not complete the new data. The notification below frees an OnReceive that was waiting
        // for room.
        m_queued = m_played = 0;
        m_eosPending = false;
    }
    m_changed.notify_all();
}

void CTestRenderer::OnNewSegment(REFERENCE_TIME start) {
    m_tracker.NewSegment(start);
    std::lock_guard lock(m_lock);
    m_segments.push_back(start);
}

// --- helpers -------------------------------------------------------------------------------

std::vector<std::u16string> FilterNames(IGraphBuilder* graph) {
    std::vector<std::u16string> names;
    CComPtr<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(&filters))) return names;
    IBaseFilter* f = nullptr;
    ULONG fetched = 0;
    while (filters->Next(1, &f, &fetched) == S_OK) {
        FILTER_INFO info{};
        f->QueryFilterInfo(&info);
        names.emplace_back(info.achName);
        // QueryFilterInfo returns a counted reference to the graph. Without this release, listing
        // the names would keep the graph alive.
        if (info.pGraph) info.pGraph->Release();
        f->Release();
    }
    return names;
}

CComPtr<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION wanted, int n) {
    CComPtr<IEnumPins> pins;
    filter->EnumPins(&pins);
    IPin* pin = nullptr;
    ULONG fetched = 0;
    while (pins->Next(1, &pin, &fetched) == S_OK) {
        CComPtr<IPin> held;
        // Takes over the reference from Next, so pins that don't match are released at the end of
        // each turn.
        held.Attach(pin);
        PIN_DIRECTION dir;
        held->QueryDirection(&dir);
        // n goes down only for pins of the wanted direction, because the comparison comes first.
        // With n = 1 the first match is passed over and the second returned.
        if (dir == wanted && n-- == 0) return held;
    }
    return nullptr;
}

// Writes a canonical 16-bit PCM wave file with its integers in little-endian order. Several
// channels are expected already interleaved in the samples.
std::vector<BYTE> MakeWave(DWORD rate, WORD channels, const std::vector<int16_t>& samples) {
    std::vector<BYTE> out;
    auto put32 = [&](DWORD v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
    };
    auto put16 = [&](WORD v) {
        out.push_back(static_cast<BYTE>(v));
        out.push_back(static_cast<BYTE>(v >> 8));
    };
    auto putText = [&](const char* text) {
        while (*text) out.push_back(static_cast<BYTE>(*text++));
    };
    const DWORD dataBytes = static_cast<DWORD>(samples.size() * 2);
    putText("RIFF");
    // The size leaves out the first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for the
    // data header make 36. With 4000 samples this is 8036, in a file of 8044 bytes.
    put32(36 + dataBytes);
    putText("WAVEfmt ");
    put32(16);
    put16(WAVE_FORMAT_PCM);
    put16(channels);
    put32(rate);
    put32(rate * channels * 2);
    put16(static_cast<WORD>(channels * 2));
    put16(16);
    putText("data");
    put32(dataBytes);
    // The cast keeps the bit pattern, so -2 becomes 0xFFFE and is written as FE FF.
    for (int16_t s : samples) put16(static_cast<WORD>(s));
    return out;
}

// A failed creation shows up as a null pointer, since the result code isn't passed on.
CComPtr<IGraphBuilder> NewGraph() {
    CComPtr<IGraphBuilder> graph;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph));
    return graph;
}
