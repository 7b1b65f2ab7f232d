#include "engine/filters/SoundTouchFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr double kUnitsPerSecond = 10'000'000.0;

// The gain downstream scales a whole sample at once, so a change waits for the sample being
// played: a processor burst (about 70 ms) goes out in samples of at most about 10 ms.
std::size_t MaxFramesPerSample(DWORD samplesPerSec) { return std::max<std::size_t>(1, samplesPerSec / 100); }

}  // namespace

CSoundTouchFilter* CSoundTouchFilter::CreateInstance(IUnknown* outer, HRESULT* result) {
    CSoundTouchFilter* filter = nullptr;
    try {
        filter = new CSoundTouchFilter(outer);
    } catch (const std::bad_alloc&) {
        filter = nullptr;
    }
    // The result pointer is optional; a null return also tells the caller that memory ran out.
    if (result) *result = filter ? S_OK : E_OUTOFMEMORY;
    return filter;
}

CSoundTouchFilter::CSoundTouchFilter(IUnknown* outer)
    : CTransformFilter("SoundTouch Filter", outer, CLSID_SoundTouchFilter) {}

CSoundTouchFilter::~CSoundTouchFilter() = default;

HRESULT CSoundTouchFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_ISoundTouchControl) return GetInterface(static_cast<ISoundTouchControl*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

// This and the setters below take the lock so that a factor cannot change in the middle of a
// Transform. The core checks the range after the float has widened to double: 0.1f becomes
// slightly more than 0.1 and so passes the lower limit.
HRESULT CSoundTouchFilter::SetRate(float rate) {
    CAutoLock lock(&m_csProcessing);
    return m_core.SetRate(rate);
}

HRESULT CSoundTouchFilter::SetRateChange(float percent) {
    CAutoLock lock(&m_csProcessing);
    return m_core.SetRateChange(percent);
}

HRESULT CSoundTouchFilter::SetTempo(float tempo) {
    CAutoLock lock(&m_csProcessing);
    return m_core.SetTempo(tempo);
}

HRESULT CSoundTouchFilter::SetTempoChange(float percent) {
    CAutoLock lock(&m_csProcessing);
    return m_core.SetTempoChange(percent);
}

HRESULT CSoundTouchFilter::SetPitch(float pitch) {
    CAutoLock lock(&m_csProcessing);
    return m_core.SetPitch(pitch);
}

HRESULT CSoundTouchFilter::SetPitchOctaves(float octaves) {
    CAutoLock lock(&m_csProcessing);
    return m_core.SetPitchOctaves(octaves);
}

HRESULT CSoundTouchFilter::SetPitchSemiTones(float semitones) {
    CAutoLock lock(&m_csProcessing);
    return m_core.SetPitchSemiTones(semitones);
}

HRESULT CSoundTouchFilter::SetSetting(int id, int value) {
    CAutoLock lock(&m_csProcessing);
    return m_core.SetSetting(id, value);
}

HRESULT CSoundTouchFilter::GetSetting(int id, int* value) {
    CAutoLock lock(&m_csProcessing);
    return m_core.GetSetting(id, value);
}

// More than a test: an accepted type becomes the stream's format, and the core's sequence, seek
// window and overlap return to their starting lengths, so values set earlier through SetSetting
// are lost.
HRESULT CSoundTouchFilter::CheckInputType(const CMediaType* mt) {
    if (!mt || *mt->Type() != MEDIATYPE_Audio || *mt->Subtype() != MEDIASUBTYPE_PCM ||
        *mt->FormatType() != FORMAT_WaveFormatEx || mt->FormatLength() < sizeof(WAVEFORMATEX) || !mt->Format())
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Examined in a copy: a refused probe (a QueryAccept while streaming) must not change the
    // format the stream is processed with.
    WAVEFORMATEX format;
    std::memcpy(&format, mt->Format(), sizeof(format));
    // A block alignment other than the frame size would make the processor read and write
    // past the samples' buffers.
    if (format.wBitsPerSample != 16 || format.nSamplesPerSec < 8000 || format.nSamplesPerSec > 48000 ||
        (format.nChannels != 1 && format.nChannels != 2) || format.nBlockAlign != format.nChannels * 2)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Copied before the processor is touched, so running out of memory here leaves the current
    // format in force.
    CMediaType kept;
    if (FAILED(kept.Set(*mt))) return E_OUTOFMEMORY;
    CAutoLock lock(&m_csProcessing);
    HRESULT hr = m_core.SetFormat(format.nChannels, format.nSamplesPerSec);
    // The core's refusal is translated into the answer a connection expects; other failures, such
    // as lack of memory, pass through unchanged.
    if (FAILED(hr)) return hr == E_INVALIDARG ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    m_format = format;
    m_keptType = kept;
    return S_OK;
}

// Repeats the input check with all its effects, including the return to the starting window
// lengths.
HRESULT CSoundTouchFilter::CheckTransform(const CMediaType* in, const CMediaType*) {
    HRESULT hr = CheckInputType(in);
    return FAILED(hr) ? hr : S_OK;
}

// One type is offered, the last accepted input type, since processing changes neither rate nor
// channel count.
HRESULT CSoundTouchFilter::GetMediaType(int position, CMediaType* mt) {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    if (!mt) return E_POINTER;
    return mt->Set(m_keptType);
}

HRESULT CSoundTouchFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!InputPin() || !InputPin()->IsConnected()) return E_UNEXPECTED;
    if (!allocator || !request) return E_POINTER;
    request->cBuffers = 1;
    request->cbAlign = 1;
    CComPtr<IMemAllocator> upstream;
    HRESULT hr = InputPin()->GetAllocator(&upstream);
    if (FAILED(hr)) return hr;
    if (!upstream) return E_UNEXPECTED;
    ALLOCATOR_PROPERTIES props{};
    hr = upstream->GetProperties(&props);
    if (FAILED(hr)) return hr;
    // Twice everything the upstream allocator can hold, formed in 64 bits and refused if it does
    // not fit a LONG. Four buffers of 8192 bytes give 65536.
    const long long size = 2LL * props.cBuffers * props.cbBuffer;
    if (size <= 0 || size > 0x7FFFFFFF) return E_FAIL;
    request->cbBuffer = static_cast<LONG>(size);
    {
        CAutoLock lock(&m_csProcessing);
        const std::size_t align = m_format.nBlockAlign ? m_format.nBlockAlign : 1;
        // In frames: with 4-byte frames, 8192 input bytes are 2048 frames and 65536 output bytes
        // are 16384. The divisor falls back to 1 while no format is set.
        hr = m_core.Prepare(static_cast<std::size_t>(props.cbBuffer > 0 ? props.cbBuffer : 0) / align,
                            static_cast<std::size_t>(size) / align);
        if (FAILED(hr)) return hr;
    }
    ALLOCATOR_PROPERTIES actual{};
    hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may grant less than was asked, and the connection is refused then.
    if (actual.cBuffers < request->cBuffers || actual.cbBuffer < request->cbBuffer) return E_FAIL;
    return S_OK;
}

HRESULT CSoundTouchFilter::StartStreaming() {
    HRESULT hr = CTransformFilter::StartStreaming();
    CAutoLock lock(&m_csProcessing);
    m_core.Clear();
    m_timeline = Timeline{};
    m_paced = !IsUnclocked();
    return hr;
}

HRESULT CSoundTouchFilter::Receive(IMediaSample* sample) {
    HRESULT hr = CTransformFilter::Receive(sample);
    // Any result but S_OK ends here, success codes included, and frames still ready stay in the
    // core.
    if (hr != S_OK) return hr;
    return DeliverReady();
}

HRESULT CSoundTouchFilter::Transform(IMediaSample* in, IMediaSample* out) {
    if (!in || !out) return E_POINTER;
    BYTE* source = nullptr;
    HRESULT hr = in->GetPointer(&source);
    if (FAILED(hr)) return hr;
    const LONG length = in->GetActualDataLength();
    const std::int64_t bytes = length > 0 ? length : 0;
    REFERENCE_TIME start = 0, end = 0;
    const bool hasTimes = SUCCEEDED(in->GetTime(&start, &end));
    LONGLONG mediaStart = 0, mediaEnd = 0;
    const bool hasMediaTimes = in->GetMediaTime(&mediaStart, &mediaEnd) == S_OK;

    CAutoLock lock(&m_csProcessing);
    if (m_format.nBlockAlign == 0) return E_UNEXPECTED;
    const std::int64_t align = m_format.nBlockAlign;
    hr = m_core.Put(source, static_cast<std::size_t>(bytes / align));
    if (FAILED(hr)) return hr;

    if (!m_timeline.anchored) {
        m_timeline.anchored = true;
        m_timeline.hasTimes = hasTimes;
        m_timeline.start = start;
        m_timeline.mediaStart = hasMediaTimes ? mediaStart : start;
    }
    std::int64_t filled = 0;
    return FillLocked(out, &filled);
}

HRESULT CSoundTouchFilter::FillLocked(IMediaSample* out, std::int64_t* filled) {
    *filled = 0;
    BYTE* target = nullptr;
    HRESULT hr = out->GetPointer(&target);
    if (FAILED(hr)) return hr;
    const std::int64_t align = m_format.nBlockAlign;
    const LONG size = out->GetSize();
    const std::size_t room = std::min(static_cast<std::size_t>(size > 0 ? size : 0) / static_cast<std::size_t>(align),
                                      m_paced ? MaxFramesPerSample(m_format.nSamplesPerSec) : SIZE_MAX);
    const std::int64_t bytes = static_cast<std::int64_t>(m_core.Receive(target, room)) * align;
    hr = out->SetActualDataLength(static_cast<LONG>(bytes));
    if (FAILED(hr)) return hr;

    const Timeline& t = m_timeline;
    const double frames = static_cast<double>(bytes / align);
    const double perFrame = m_core.InputFramesPerOutputFrame();
    if (!t.hasTimes) {
        out->SetTime(nullptr, nullptr);
        out->SetMediaTime(nullptr, nullptr);
    } else {
        const double lead = m_core.MeanLeadFrames();
        const double rate = m_format.nSamplesPerSec;
        auto at = [&](double inputFrames) {
            return static_cast<REFERENCE_TIME>(
                std::llround(std::max(inputFrames - lead, 0.0) * kUnitsPerSecond / rate));
        };
        const REFERENCE_TIME from = at(t.inputFrames), to = at(t.inputFrames + frames * perFrame);
        REFERENCE_TIME start = t.start + from, end = t.start + to;
        LONGLONG mediaStart = t.mediaStart + from, mediaEnd = t.mediaStart + to;
        out->SetTime(&start, &end);
        out->SetMediaTime(&mediaStart, &mediaEnd);
    }
    m_timeline.inputFrames += frames * perFrame;
    *filled = bytes;
    return S_OK;
}

HRESULT CSoundTouchFilter::DeliverReady() {
    CTransformOutputPin* output = OutputPin();
    for (;;) {
        {
            CAutoLock lock(&m_csProcessing);
            if (m_format.nBlockAlign == 0 || m_core.ReadyFrames() == 0) return S_OK;
        }
        if (!output || !output->IsConnected()) return S_OK;
        // Waiting for the buffer happens without the processing lock, so the control's calls
        // are never held up by the downstream filters.
        CComPtr<IMediaSample> sample;
        HRESULT hr = output->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        if (!sample) return E_UNEXPECTED;
        {
            CAutoLock lock(&m_csProcessing);
            std::int64_t filled = 0;
            // Asks the core afresh, because the lock was released during the wait and the count
            // seen before it may no longer hold.
            hr = FillLocked(sample, &filled);
            if (FAILED(hr)) return hr;
            // An output buffer smaller than a frame would never take the rest.
            if (filled == 0) return S_OK;
        }
        sample->SetSyncPoint(TRUE);
        hr = output->Deliver(sample);
        // A success code other than S_OK stops the loop too, as downstream may use one to refuse
        // further samples.
        if (hr != S_OK) return hr;
    }
}

HRESULT CSoundTouchFilter::EndOfStream() {
    {
        CAutoLock lock(&m_csProcessing);
        // The drained frames continue the timeline of the frames before them.
        if (m_format.nBlockAlign != 0) m_core.Drain();
    }
    DeliverReady();
    {
        CAutoLock lock(&m_csProcessing);
        m_core.Clear();
    }
    return CTransformFilter::EndOfStream();
}

HRESULT CSoundTouchFilter::EndFlush() {
    {
        CAutoLock lock(&m_csProcessing);
        m_core.Clear();
        m_timeline = Timeline{};
    }
    return CTransformFilter::EndFlush();
}
