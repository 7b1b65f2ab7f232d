#include "engine/filters/GraphicEqFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Gives N = 2^13 - 1 = 8191 taps and frames per block, and an FFT of 16384 values.
constexpr int kWindowBits = 14;
// Bounds a band's gain to 10^-10..10^10, so any int level yields the finite gain that
// BuildFilterTable requires.
constexpr double kMaxGainExponent = 10.0;
constexpr REFERENCE_TIME kUnitsPerSecond = 10'000'000;

bool ValidBand(int band) { return band >= 0 && band < kEqualizerBandCount; }

// start + steps x (end - start) / frames, truncated; an end before the start counts as no
// span. Unsigned arithmetic, so that no pair of times, however far apart, overflows.
std::int64_t Interpolate(std::int64_t start, std::int64_t end, std::int64_t steps, std::int64_t frames) {
    // Dividing the span before multiplying keeps the large product span x steps out of the
    // arithmetic. With start 0, end 10, 3 steps and 4 frames: 10 / 4 x 3 = 6, plus 2 x 3 / 4 = 1,
    // gives 7. Steps beyond frames extrapolate at the same slope.
    if (frames <= 0 || steps <= 0 || end <= start) return start;
    const std::uint64_t span = static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(start);
    const std::uint64_t n = static_cast<std::uint64_t>(frames);
    const std::uint64_t k = static_cast<std::uint64_t>(steps);
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(start) + span / n * k + span % n * k / n);
}

}  // namespace

double EqGainFromLevel(int level) {
    // The scale runs downward, 1 dB per step: level 0 gives a gain of 10, level 20 gives 1 and
    // level 40 gives 0.1.
    const double exponent = (static_cast<double>(level) - 20.0) * -0.05;
    return std::pow(10.0, std::clamp(exponent, -kMaxGainExponent, kMaxGainExponent));
}

std::int16_t EqSampleFromDouble(double v) {
    const double x = v * 32767.0;
    // NaN would fail both range tests below, and its conversion to an integer is undefined.
    if (std::isnan(x)) return 0;
    if (x >= 32767.0) return 32767;
    if (x <= -32768.0) return -32768;
    // The cast truncates toward zero: 0.5 becomes 16383.5 and is written as 16383.
    return static_cast<std::int16_t>(x);
}

CGraphicEqFilter::CGraphicEqFilter(IUnknown* outer, HRESULT* result)
    : CTransformFilter("Graphic EQ Filter", outer, CLSID_GraphicEqFilter) {
    m_levels.fill(kDefaultLevel);
    try {
        m_cores[0] = std::make_unique<CEqualizerCore>(kWindowBits);
        m_cores[1] = std::make_unique<CEqualizerCore>(kWindowBits);
    } catch (const std::bad_alloc&) {
        // Both processors exist or neither does, so testing m_cores[0] elsewhere answers for both.
        m_cores[0].reset();
        m_cores[1].reset();
        if (result) *result = E_OUTOFMEMORY;
    }
}

CGraphicEqFilter::~CGraphicEqFilter() = default;

HRESULT CGraphicEqFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IEqualizerControl) return GetInterface(static_cast<IEqualizerControl*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

void CGraphicEqFilter::ComputeGainsLocked(double gains[kEqualizerBandCount]) const {
    for (int i = 0; i < kEqualizerBandCount; ++i) gains[i] = EqGainFromLevel(m_levels[i]);
}

// Stores the level, then redesigns the filter from all 18 levels, since a design covers the whole
// curve. The new table takes effect at the next ProcessSamples, so a change applies between
// buffers. Without processors the level is still stored.
HRESULT CGraphicEqFilter::SetBandLevel(int band, int level) {
    CAutoLock lock(&m_csProcessing);
    if (!ValidBand(band)) return E_INVALIDARG;
    m_levels[band] = level;
    if (!m_cores[0]) return S_OK;
    double gains[kEqualizerBandCount];
    ComputeGainsLocked(gains);
    // BuildFilterTable ignores a rate of 0, so a level set while there is no format only changes
    // m_levels.
    const double rate = m_format.nSamplesPerSec;
    m_cores[0]->BuildFilterTable(gains, rate);
    m_cores[1]->BuildFilterTable(gains, rate);
    return S_OK;
}

HRESULT CGraphicEqFilter::GetBandLevel(int band, int* level) {
    CAutoLock lock(&m_csProcessing);
    if (!ValidBand(band)) return E_INVALIDARG;
    if (!level) return E_POINTER;
    *level = m_levels[band];
    return S_OK;
}

// Does more than check: an accepted type becomes the current format, all levels return to
// kDefaultLevel, the running stream is dropped and new filter tables are designed. CheckTransform
// has the same effect, as it calls this method.
HRESULT CGraphicEqFilter::CheckInputType(const CMediaType* mt) {
    if (!mt) return E_POINTER;
    if (*mt->Type() != MEDIATYPE_Audio || *mt->Subtype() != MEDIASUBTYPE_PCM ||
        *mt->FormatType() != FORMAT_WaveFormatEx)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // The block alignment must describe whole 16-bit frames: the conversions step by it.
    if (!mt->Format() || mt->FormatLength() < sizeof(WAVEFORMATEX)) return VFW_E_TYPE_NOT_ACCEPTED;
    WAVEFORMATEX format;
    std::memcpy(&format, mt->Format(), sizeof format);
    if (format.wBitsPerSample != 16 || format.nSamplesPerSec < 8000 || format.nSamplesPerSec > 48000 ||
        format.nChannels < 1 || format.nChannels > 2 || format.nBlockAlign != format.nChannels * 2)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (!m_cores[0]) return E_OUTOFMEMORY;

    // The copy that can fail is made before the lock and before any member changes, so a failure
    // here leaves the filter's state as it was.
    CMediaType kept;
    if (FAILED(kept.Set(*mt))) return E_OUTOFMEMORY;

    CAutoLock lock(&m_csProcessing);
    m_format = format;
    m_levels.fill(kDefaultLevel);
    double gains[kEqualizerBandCount];
    ComputeGainsLocked(gains);
    ResetStreamLocked();
    m_cores[0]->BuildFilterTable(gains, format.nSamplesPerSec);
    if (format.nChannels == 2) m_cores[1]->BuildFilterTable(gains, format.nSamplesPerSec);
    m_inputType = kept;
    return S_OK;
}

HRESULT CGraphicEqFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
    if (!in || !out) return E_POINTER;
    const HRESULT hr = CheckInputType(in);
    if (FAILED(hr)) return hr;
    // The output carries the input's samples unchanged in format.
    return *out == *in ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Offers one output type, the last accepted input type, because CheckTransform accepts nothing
// else.
HRESULT CGraphicEqFilter::GetMediaType(int position, CMediaType* mt) {
    if (!mt) return E_POINTER;
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    return mt->Set(m_inputType);
}

HRESULT CGraphicEqFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!InputPin() || !InputPin()->IsConnected()) return E_UNEXPECTED;
    if (!allocator || !request) return E_POINTER;
    if (!m_cores[0] || m_format.nBlockAlign == 0) return E_UNEXPECTED;
    request->cBuffers = 1;
    request->cbAlign = 1;

    CComPtr<IMemAllocator> upstream;
    HRESULT hr = InputPin()->GetAllocator(&upstream);
    if (FAILED(hr)) return hr;
    ALLOCATOR_PROPERTIES props{};
    hr = upstream->GetProperties(&props);
    upstream.Release();
    if (FAILED(hr)) return hr;

    // One input buffer of F frames can complete up to (F + N - 1) / N blocks of N frames.
    const std::int64_t align = m_format.nBlockAlign;
    const std::int64_t n = m_cores[0]->WindowLength();
    const std::int64_t inFrames = std::max<LONG>(props.cbBuffer, 0) / align;
    const std::int64_t blocks = std::max<std::int64_t>(1, (inFrames + n - 1) / n);
    const std::int64_t twice =
        2 * static_cast<std::int64_t>(std::max<LONG>(props.cBuffers, 0)) * std::max<LONG>(props.cbBuffer, 0);
    const std::int64_t size = std::max(twice, blocks * n * align);
    request->cbBuffer = static_cast<LONG>(std::min<std::int64_t>(size, std::numeric_limits<LONG>::max()));

    try {
        CAutoLock lock(&m_csProcessing);
        m_work[0].resize(std::max<std::size_t>(m_work[0].size(), inFrames));
        if (m_format.nChannels == 2) m_work[1].resize(std::max<std::size_t>(m_work[1].size(), inFrames));
        m_queue.reserve(static_cast<std::size_t>(blocks * n * m_format.nChannels));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }

    ALLOCATOR_PROPERTIES actual{};
    hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    if (actual.cBuffers < request->cBuffers || actual.cbBuffer < request->cbBuffer) return E_FAIL;
    return S_OK;
}

// Starts a new run at frame 0. The processors, queue, counters and spans must be cleared together,
// because the spans and counters number the same frames. The caller holds m_csProcessing and has
// checked that the processors exist.
void CGraphicEqFilter::ResetStreamLocked() {
    for (auto& core : m_cores) core->ResetBuffers();
    m_queue.clear();
    m_framesIn = 0;
    m_framesProduced = 0;
    m_framesOut = 0;
    m_spans.clear();
}

HRESULT CGraphicEqFilter::StartStreaming() {
    if (!m_cores[0]) return E_OUTOFMEMORY;
    CAutoLock lock(&m_csProcessing);
    ResetStreamLocked();
    return S_OK;
}

// Splits the interleaved frames into one buffer per channel, scaled to -1.0 up to just below 1.0,
// and feeds each processor the same number of frames. That equality keeps the channels aligned.
void CGraphicEqFilter::ProcessLocked(const std::int16_t* pcm, std::int64_t frames) {
    const int channels = m_format.nChannels;
    for (int c = 0; c < channels; ++c) {
        std::vector<double>& work = m_work[c];
        if (work.size() < static_cast<std::size_t>(frames)) work.resize(frames);
        for (std::int64_t i = 0; i < frames; ++i) work[i] = pcm[i * channels + c] / 32768.0;
    }
    for (int c = 0; c < channels; ++c) m_cores[c]->ProcessSamples(m_work[c].data(), static_cast<int>(frames));
    m_framesIn += frames;
}

// Interleaves the finished frames of the processors at the end of the queue. TakeOutput empties
// the processors, so frames beyond the limit are gone for good; EndOfStream uses this to cut off
// the output of its zero padding.
void CGraphicEqFilter::QueueOutputLocked(std::int64_t limit) {
    const int channels = m_format.nChannels;
    int count = 0;
    const double* out[2] = {m_cores[0]->TakeOutput(&count), nullptr};
    // Both processors are fed alike, so they give equal counts.
    if (channels == 2) {
        int other = 0;
        out[1] = m_cores[1]->TakeOutput(&other);
        count = std::min(count, other);
    }
    const std::int64_t frames = std::min<std::int64_t>(count, limit);
    const std::size_t base = m_queue.size();
    m_queue.resize(base + static_cast<std::size_t>(frames * channels));
    std::int16_t* dst = m_queue.data() + base;
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) *dst++ = EqSampleFromDouble(out[c][i]);
    m_framesProduced += frames;
}

// Moves as many queued frames as fit into the sample and stamps them; the rest stays queued for a
// later sample. With nothing queued it still succeeds and sets a data length of 0.
HRESULT CGraphicEqFilter::FillOutputLocked(IMediaSample* out) {
    const int channels = m_format.nChannels;
    const LONG align = m_format.nBlockAlign;
    BYTE* dst = nullptr;
    HRESULT hr = out->GetPointer(&dst);
    if (FAILED(hr)) return hr;
    const std::int64_t queued = static_cast<std::int64_t>(m_queue.size()) / channels;
    const std::int64_t frames = std::min<std::int64_t>(queued, std::max<LONG>(out->GetSize(), 0) / align);
    const std::size_t values = static_cast<std::size_t>(frames * channels);
    if (values > 0) {
        std::memcpy(dst, m_queue.data(), values * sizeof(std::int16_t));
        m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(values));
    }
    hr = out->SetActualDataLength(static_cast<LONG>(frames * align));
    if (FAILED(hr)) return hr;

    // Output frame j is input frame j: the sample starts at the time its first frame had and
    // ends at the time of the frame after its last (the next input's start on a boundary).
    const std::int64_t first = m_framesOut;
    const std::int64_t last = m_framesOut + frames;
    const InputSpan* at = SpanAtLocked(first);
    if (at && at->hasTimes) {
        REFERENCE_TIME start = Interpolate(at->start, at->end, first - at->first, at->frames);
        LONGLONG mediaStart = Interpolate(at->mediaStart, at->mediaEnd, first - at->first, at->frames);
        const InputSpan* after = SpanAtLocked(last);
        // An untimed input after it, or the end of what came in: its own span continues.
        if (!after || !after->hasTimes) after = at;
        // When the span after is untimed, this runs past the end of the first span and continues
        // at its slope.
        REFERENCE_TIME stop = Interpolate(after->start, after->end, last - after->first, after->frames);
        LONGLONG mediaStop = Interpolate(after->mediaStart, after->mediaEnd, last - after->first, after->frames);
        out->SetTime(&start, &stop);
        out->SetMediaTime(&mediaStart, &mediaStop);
    } else {
        out->SetTime(nullptr, nullptr);
        out->SetMediaTime(nullptr, nullptr);
    }
    // Advanced before the spans are dropped: those ending at or before the new position are no
    // longer needed, and pointers from SpanAtLocked must not be used past this point.
    m_framesOut += frames;
    while (!m_spans.empty() && m_spans.front().first + m_spans.front().frames <= m_framesOut) m_spans.pop_front();
    return S_OK;
}

// Remembers which frames an input sample covers and when they play. It must run before
// ProcessLocked advances m_framesIn, which is the number of the sample's first frame.
void CGraphicEqFilter::RecordInputLocked(IMediaSample* in, std::int64_t frames) {
    if (frames <= 0) return;
    InputSpan span;
    span.first = m_framesIn;
    span.frames = frames;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    const HRESULT hr = in->GetTime(&start, &end);
    if (SUCCEEDED(hr)) {
        span.hasTimes = true;
        span.start = start;
        span.end = end;
        // Without a stop time the frames last as long as they play.
        if (hr == VFW_S_NO_STOP_TIME) {
            // In 100 ns units: 441 frames at 44100 Hz last 441 x 10000000 / 44100 = 100000, which
            // is 10 ms.
            const std::uint64_t length = static_cast<std::uint64_t>(frames) * kUnitsPerSecond / m_format.nSamplesPerSec;
            span.end = static_cast<REFERENCE_TIME>(static_cast<std::uint64_t>(start) + length);
        }
        LONGLONG mediaStart = 0;
        LONGLONG mediaEnd = 0;
        if (in->GetMediaTime(&mediaStart, &mediaEnd) == S_OK) {
            span.mediaStart = mediaStart;
            span.mediaEnd = mediaEnd;
        } else {
            // Without media times the stream times stand in, so a timed span has both pairs.
            span.mediaStart = span.start;
            span.mediaEnd = span.end;
        }
    }
    m_spans.push_back(span);
}

// Relies on the spans being contiguous and in ascending order. With spans 0..99 and 100..199,
// frame 100 finds the second span, and so does 200, the end of all input, so that a stop time can
// be formed there; 201 finds none.
const CGraphicEqFilter::InputSpan* CGraphicEqFilter::SpanAtLocked(std::int64_t frame) const {
    for (const InputSpan& span : m_spans)
        if (frame < span.first + span.frames) return frame >= span.first ? &span : nullptr;
    if (!m_spans.empty() && frame == m_spans.back().first + m_spans.back().frames) return &m_spans.back();
    return nullptr;
}

// Consumes the whole input but returns only completed blocks. A run gives empty samples until 8191
// frames are in; that block then yields 8191 - 4095 = 4096 frames, because the filter's delay is
// dropped.
HRESULT CGraphicEqFilter::Transform(IMediaSample* in, IMediaSample* out) {
    if (!in || !out) return E_POINTER;
    CAutoLock lock(&m_csProcessing);
    if (!m_cores[0] || m_format.nBlockAlign == 0) return E_UNEXPECTED;
    BYTE* src = nullptr;
    HRESULT hr = in->GetPointer(&src);
    if (FAILED(hr)) return hr;
    const std::int64_t frames = std::max<LONG>(in->GetActualDataLength(), 0) / m_format.nBlockAlign;

    try {
        RecordInputLocked(in, frames);
        ProcessLocked(reinterpret_cast<const std::int16_t*>(src), frames);
        // No limit is needed: with the delay dropped, a run never produces more frames than it has
        // taken in.
        QueueOutputLocked(std::numeric_limits<std::int64_t>::max());
    } catch (const std::bad_alloc&) {
        // The channels may have taken different amounts: start over rather than drift apart.
        ResetStreamLocked();
        return E_OUTOFMEMORY;
    }
    return FillOutputLocked(out);
}

// Flushes the held frames and delivers the queue before passing on the end of stream. The receive
// lock is held throughout.
HRESULT CGraphicEqFilter::EndOfStream() {
    CAutoLock receive(&m_csReceive);
    bool pending = false;
    {
        CAutoLock lock(&m_csProcessing);
        if (m_cores[0] && m_format.nBlockAlign != 0 && m_framesProduced < m_framesIn) {
            // Zeros complete the held blocks; only frames that had input are kept.
            const int n = m_cores[0]->WindowLength();
            try {
                for (auto& work : m_work)
                    if (work.size() < static_cast<std::size_t>(n)) work.resize(n);
                // Each pass completes exactly one block, and two may be needed. After 8000 frames
                // in total, 191 zeros yield 4096 frames; a second pass with 8191 zeros supplies
                // the last 3904, and the limit drops the rest.
                while (m_framesProduced < m_framesIn) {
                    const int zeros = n - m_cores[0]->PendingSamples();
                    for (int c = 0; c < m_format.nChannels; ++c) {
                        std::fill(m_work[c].begin(), m_work[c].begin() + zeros, 0.0);
                        m_cores[c]->ProcessSamples(m_work[c].data(), zeros);
                    }
                    QueueOutputLocked(m_framesIn - m_framesProduced);
                }
            } catch (const std::bad_alloc&) {
                // Gives up the unprocessed tail by marking it as produced; what is already queued
                // is still delivered.
                m_framesProduced = m_framesIn;
            }
        }
        pending = !m_queue.empty();
    }

    CTransformOutputPin* output = OutputPin();
    while (pending && output && output->IsConnected()) {
        // Waiting for a buffer and delivering happen without the processing lock, so the
        // control's calls are never held up by the downstream filter.
        CComPtr<IMediaSample> sample;
        if (FAILED(output->GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || !sample) break;
        {
            CAutoLock lock(&m_csProcessing);
            if (FAILED(FillOutputLocked(sample))) break;
            pending = !m_queue.empty();
        }
        // Any result but S_OK, S_FALSE included, ends delivery, and the end of stream is still
        // passed on below.
        if (output->Deliver(sample) != S_OK) break;
    }
    return CTransformFilter::EndOfStream();
}

HRESULT CGraphicEqFilter::EndFlush() {
    {
        CAutoLock receive(&m_csReceive);
        CAutoLock lock(&m_csProcessing);
        // Clears the old run before the base class ends the flush, so that data arriving
        // afterwards starts at frame 0 with no filter tail.
        if (m_cores[0]) ResetStreamLocked();
    }
    return CTransformFilter::EndFlush();
}
