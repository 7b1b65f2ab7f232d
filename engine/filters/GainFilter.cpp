/*
 * Multiplies 16-bit samples in place on the streaming thread while a host thread may set the gain
 * or read the level. The two sides share the gain and the last level, both guarded by m_csGain:
 * SetGain stores a factor, Transform applies it to the next buffer and replaces the level, and
 * GetStreamLevel returns the latest one.
 */
#include "engine/filters/GainFilter.h"

#include <cmath>
#include <cstring>

#include "engine/filters/GainRule.h"

CGainFilter::CGainFilter(IUnknown* outer, HRESULT* result)
    : CTransInPlaceFilter("Gain Filter", outer, CLSID_GainFilter, result, true) {}

CGainFilter::~CGainFilter() = default;

HRESULT CGainFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IGainControl) return GetInterface(static_cast<IGainControl*>(this), ppv);
    return CTransInPlaceFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CGainFilter::SetGain(float gain) {
    // With a NaN or infinite gain GainSample would write 0 for each sample, so such a value never
    // reaches m_gain.
    if (!std::isfinite(gain)) return E_INVALIDARG;
    CAutoLock lock(&m_csGain);
    m_gain = gain;
    return S_OK;
}

HRESULT CGainFilter::GetGain(float* gain) {
    if (!gain) return E_POINTER;
    CAutoLock lock(&m_csGain);
    *gain = m_gain;
    return S_OK;
}

HRESULT CGainFilter::GetStreamLevel(double* level) {
    if (!level) return E_POINTER;
    CAutoLock lock(&m_csGain);
    *level = m_level;
    return S_OK;
}

HRESULT CGainFilter::CheckInputType(const CMediaType* mt) {
    if (!mt || *mt->Type() != MEDIATYPE_Audio || *mt->Subtype() != MEDIASUBTYPE_PCM ||
        *mt->FormatType() != FORMAT_WaveFormatEx || mt->FormatLength() < sizeof(WAVEFORMATEX) || !mt->Format())
        return VFW_E_TYPE_NOT_ACCEPTED;
    WAVEFORMATEX format;
    // The copy makes no demand on the alignment of the format block.
    std::memcpy(&format, mt->Format(), sizeof(format));
    return format.wBitsPerSample == 16 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CGainFilter::Transform(IMediaSample* sample) {
    BYTE* data = nullptr;
    if (!sample || FAILED(sample->GetPointer(&data)) || !data) return S_OK;
    const LONG length = sample->GetActualDataLength();
    // An odd trailing byte is left untouched: 5 bytes give 2 samples.
    const std::size_t count = length > 0 ? static_cast<std::size_t>(length) / 2 : 0;
    CAutoLock lock(&m_csGain);
    ApplyGainAndMeasure(data, count, m_gain, &m_level);
    return S_OK;
}
