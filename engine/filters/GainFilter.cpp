#include "engine/filters/GainFilter.h"

#include <cmath>
#include <cstdint>
#include <cstring>

CGainFilter::CGainFilter(IUnknown* outer, HRESULT* result)
    : CTransInPlaceFilter("Gain Filter", outer, CLSID_GainFilter, result, true) {}

CGainFilter::~CGainFilter() = default;

HRESULT CGainFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IGainControl) return GetInterface(static_cast<IGainControl*>(this), ppv);
    return CTransInPlaceFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CGainFilter::SetGain(float gain) {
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
    std::memcpy(&format, mt->Format(), sizeof(format));
    return format.wBitsPerSample == 16 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CGainFilter::Transform(IMediaSample* sample) {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return S_OK;
    LONG length = sample->GetActualDataLength();
    const LONG count = length > 0 ? length / 2 : 0;
    CAutoLock lock(&m_csGain);
    if (count == 0) return S_OK;
    double sum = 0.0;
    for (LONG i = 0; i < count; ++i) {
        std::int16_t s;
        std::memcpy(&s, data + 2 * i, 2);
        double p = std::trunc(static_cast<double>(s) * m_gain);
        auto out = static_cast<std::int16_t>(p > 32767.0 ? 32767.0 : p < -32768.0 ? -32768.0 : p);
        std::memcpy(data + 2 * i, &out, 2);
        sum += static_cast<double>(static_cast<std::uint16_t>(out)) / 32768.0;
    }
    m_level = sum / count;
    return S_OK;
}
