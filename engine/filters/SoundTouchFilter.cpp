#include "engine/filters/SoundTouchFilter.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

// The factors the processor handles without stalling or crashing.
bool FactorAccepted(double factor) { return std::isfinite(factor) && factor >= 0.1 && factor <= 10.0; }

}  // namespace

CSoundTouchFilter* CSoundTouchFilter::CreateInstance(IUnknown* outer, HRESULT* result) {
    CSoundTouchFilter* filter = nullptr;
    try {
        filter = new CSoundTouchFilter(outer);
    } catch (const std::bad_alloc&) {
        filter = nullptr;
    }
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

template <class Change>
HRESULT CSoundTouchFilter::ChangeLocked(Change change) {
    CAutoLock lock(&m_csProcessing);
    try {
        change();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CSoundTouchFilter::SetRate(float rate) {
    if (!FactorAccepted(rate)) return E_INVALIDARG;
    return ChangeLocked([&] { m_processor.setRate(rate); });
}

HRESULT CSoundTouchFilter::SetRateChange(float percent) { return SetRate(1.0f + percent / 100.0f); }

HRESULT CSoundTouchFilter::SetTempo(float tempo) {
    if (!FactorAccepted(tempo)) return E_INVALIDARG;
    return ChangeLocked([&] { m_processor.setTempo(tempo); });
}

HRESULT CSoundTouchFilter::SetTempoChange(float percent) { return SetTempo(1.0f + percent / 100.0f); }

HRESULT CSoundTouchFilter::SetPitch(float pitch) {
    if (!FactorAccepted(pitch)) return E_INVALIDARG;
    return ChangeLocked([&] { m_processor.setPitch(pitch); });
}

HRESULT CSoundTouchFilter::SetPitchOctaves(float octaves) {
    return SetPitch(static_cast<float>(std::exp2(static_cast<double>(octaves))));
}

HRESULT CSoundTouchFilter::SetPitchSemiTones(float semitones) {
    return SetPitch(static_cast<float>(std::exp2(static_cast<double>(semitones) / 12.0)));
}

HRESULT CSoundTouchFilter::SetSetting(int id, int value) {
    // The processor aborts the process on some lengths and half-applies others.
    if (id == SETTING_AA_FILTER_LENGTH && (value < 8 || value > 128 || value % 8 != 0)) return E_INVALIDARG;
    return ChangeLocked([&] { m_processor.setSetting(id, value); });
}

HRESULT CSoundTouchFilter::GetSetting(int id, int* value) {
    if (!value) return E_POINTER;
    return ChangeLocked([&] { *value = m_processor.getSetting(id); });
}

HRESULT CSoundTouchFilter::CheckInputType(const CMediaType* mt) {
    if (!mt || *mt->Type() != MEDIATYPE_Audio || *mt->Subtype() != MEDIASUBTYPE_PCM ||
        *mt->FormatType() != FORMAT_WaveFormatEx || mt->FormatLength() < sizeof(WAVEFORMATEX) || !mt->Format())
        return VFW_E_TYPE_NOT_ACCEPTED;
    WAVEFORMATEX format;
    std::memcpy(&format, mt->Format(), sizeof(format));
    // A block alignment other than the frame size would make the processor read and write
    // past the samples' buffers.
    if (format.wBitsPerSample != 16 || format.nSamplesPerSec < 8000 || format.nSamplesPerSec > 48000 ||
        (format.nChannels != 1 && format.nChannels != 2) || format.nBlockAlign != format.nChannels * 2)
        return VFW_E_TYPE_NOT_ACCEPTED;
    CAutoLock lock(&m_csProcessing);
    try {
        m_processor.setChannels(format.nChannels);
        m_processor.setSampleRate(format.nSamplesPerSec);
        m_processor.setSetting(SETTING_SEQUENCE_MS, 82);
        m_processor.setSetting(SETTING_SEEKWINDOW_MS, 28);
        m_processor.setSetting(SETTING_OVERLAP_MS, 12);
    } catch (...) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (FAILED(m_keptType.Set(*mt))) return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT CSoundTouchFilter::CheckTransform(const CMediaType* in, const CMediaType*) {
    HRESULT hr = CheckInputType(in);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CSoundTouchFilter::GetMediaType(int position, CMediaType* mt) {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    if (!mt) return E_POINTER;
    *mt = m_keptType;
    return S_OK;
}

HRESULT CSoundTouchFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!InputPin() || !InputPin()->IsConnected()) return E_UNEXPECTED;
    if (!allocator || !request) return E_POINTER;
    CComPtr<IMemAllocator> upstream;
    HRESULT hr = InputPin()->GetAllocator(&upstream);
    if (FAILED(hr)) return hr;
    ALLOCATOR_PROPERTIES props{};
    hr = upstream->GetProperties(&props);
    if (FAILED(hr)) return hr;
    request->cBuffers = 1;
    request->cbAlign = 1;
    long long size = 2LL * props.cBuffers * props.cbBuffer;
    if (size <= 0 || size > 0x7FFFFFFF) return E_FAIL;
    request->cbBuffer = static_cast<LONG>(size);
    ALLOCATOR_PROPERTIES actual{};
    hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    if (actual.cBuffers < request->cBuffers || actual.cbBuffer < request->cbBuffer) return E_FAIL;
    return S_OK;
}

HRESULT CSoundTouchFilter::Transform(IMediaSample* in, IMediaSample* out) {
    BYTE* source = nullptr;
    BYTE* target = nullptr;
    if (FAILED(in->GetPointer(&source)) || FAILED(out->GetPointer(&target))) return E_FAIL;
    LONG length = in->GetActualDataLength();
    if (length < 0 || length > out->GetSize()) return E_FAIL;
    std::memcpy(target, source, static_cast<std::size_t>(length));
    return out->SetActualDataLength(length);
}
