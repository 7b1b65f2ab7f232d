/*
 * Manages media types whose format block is task memory owned by the structure. The free functions
 * release, copy and create the plain structure, and CMediaType wraps them so that construction,
 * assignment and destruction keep that ownership. Copies go through Set, which frees the old
 * contents before CopyMediaType fills in the new ones. Methods that replace the format block
 * allocate the new one first, so a failed allocation leaves the old format in place. The rest
 * compares types, matches them against partial ones, and reads or builds wave formats.
 */
#include "platform/filtergraph/MediaType.h"

#include <cstring>

// Clearing the pointers makes a second call harmless. The GUIDs and sample fields keep their
// values.
void FreeMediaType(AM_MEDIA_TYPE& mt) {
    if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
    mt.pbFormat = nullptr;
    mt.cbFormat = 0;
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

void DeleteMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt) return;
    FreeMediaType(*mt);
    CoTaskMemFree(mt);
}

// Copies all fields, then replaces the borrowed format pointer with a block of its own and adds a
// reference to pUnk. `target` and `source` must differ, since the target's format fields are
// cleared before the source's are read.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
    if (!target || !source) return E_POINTER;
    *target = *source;
    target->pbFormat = nullptr;
    target->cbFormat = 0;
    if (source->cbFormat && source->pbFormat) {
        target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
        if (!target->pbFormat) {
            // The copied interface pointer holds no reference of the target's own.
            target->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
        target->cbFormat = source->cbFormat;
    }
    if (target->pUnk) target->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
    auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!mt) return nullptr;
    // Without a source the result is a zeroed type, not a failure.
    if (!source) {
        *mt = AM_MEDIA_TYPE{};
        return mt;
    }
    if (FAILED(CopyMediaType(mt, source))) {
        CoTaskMemFree(mt);
        return nullptr;
    }
    return mt;
}

// The base is zeroed first because InitMediaType frees pbFormat and releases pUnk when they are
// not null.
CMediaType::CMediaType() : AM_MEDIA_TYPE{} { InitMediaType(); }

CMediaType::CMediaType(const GUID* majorType) : CMediaType() {
    if (majorType) majortype = *majorType;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& type, HRESULT* result) : CMediaType() {
    HRESULT hr = Set(type);
    if (result) *result = hr;
}

// A failed copy is not reported here; the new object is then left in the default state.
CMediaType::CMediaType(const CMediaType& type) : CMediaType() { Set(type); }

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& type) {
    Set(type);
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& type) {
    Set(type);
    return *this;
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& type) {
    // Without this check, self-assignment would free the format block it is about to copy.
    if (&type == this) return S_OK;
    FreeMediaType(*this);
    HRESULT hr = CopyMediaType(this, &type);
    if (FAILED(hr)) {
        // The old contents are already gone, so a failed copy ends as an empty type with a null
        // major type.
        InitMediaType();
        return hr;
    }
    return S_OK;
}

bool CMediaType::operator==(const CMediaType& other) const {
    if (majortype != other.majortype || subtype != other.subtype || formattype != other.formattype) return false;
    if (cbFormat != other.cbFormat) return false;
    // The length test keeps memcmp away from the null pointers of two empty formats.
    return cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0;
}

BOOL CMediaType::IsValid() const { return majortype != GUID_NULL; }

BOOL CMediaType::SetFormat(const BYTE* format, ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return TRUE;
    }
    // Copy into a fresh block first: `format` may point into the block being replaced.
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block) return FALSE;
    std::memcpy(block, format, length);
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return TRUE;
}

// A block of the right length is returned with its contents; a new one is uninitialised. Length 0
// still allocates one byte, so null always means failure.
BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    if (cbFormat == length && pbFormat) return pbFormat;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length ? length : 1));
    if (!block) return nullptr;
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return block;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length ? length : 1));
    if (!block) return nullptr;
    // Keeps the shorter of the two lengths: growing from 18 to 40 bytes preserves 18 and leaves 22
    // uninitialised.
    if (pbFormat) std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return block;
}

void CMediaType::ResetFormatBuffer() {
    if (pbFormat) CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

void CMediaType::SetSampleSize(ULONG size) {
    if (size == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = size;
    }
}

void CMediaType::InitMediaType() {
    ResetFormatBuffer();
    if (pUnk) pUnk->Release();
    pUnk = nullptr;
    majortype = GUID_NULL;
    subtype = GUID_NULL;
    formattype = GUID_NULL;
    bFixedSizeSamples = TRUE;
    bTemporalCompression = FALSE;
    lSampleSize = 1;
}

BOOL CMediaType::IsPartiallySpecified() const {
    return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}

// GUID_NULL in `partial` matches anything. The format block is compared only when `partial` names
// a format type.
BOOL CMediaType::MatchesPartial(const CMediaType* partial) const {
    if (partial->majortype != GUID_NULL && partial->majortype != majortype) return FALSE;
    if (partial->subtype != GUID_NULL && partial->subtype != subtype) return FALSE;
    if (partial->formattype != GUID_NULL) {
        if (partial->formattype != formattype || partial->cbFormat != cbFormat) return FALSE;
        if (cbFormat && std::memcmp(partial->pbFormat, pbFormat, cbFormat) != 0) return FALSE;
    }
    return TRUE;
}

BOOL CMediaType::GetWaveFormat(WAVEFORMATEX* format) const {
    // 16 bytes hold every field except cbSize, which then stays 0 from the clearing below. Longer
    // blocks are cut to 18 bytes.
    if (!format || formattype != FORMAT_WaveFormatEx || !pbFormat || cbFormat < 16) return FALSE;
    *format = WAVEFORMATEX{};
    std::memcpy(format, pbFormat, cbFormat < sizeof(WAVEFORMATEX) ? cbFormat : sizeof(WAVEFORMATEX));
    return TRUE;
}

CMediaType MakePcmMediaType(DWORD samplesPerSec, WORD channels, WORD bitsPerSample) {
    CMediaType mt(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = channels;
    wfx.nSamplesPerSec = samplesPerSec;
    // Bits are rounded up to whole bytes, so 12 bits take 2. For 44100 Hz, 2 channels and 16 bits,
    // the block is 4 bytes and the rate 176400 bytes per second.
    wfx.nBlockAlign = static_cast<WORD>(channels * ((bitsPerSample + 7) / 8));
    wfx.nAvgBytesPerSec = samplesPerSec * wfx.nBlockAlign;
    wfx.wBitsPerSample = bitsPerSample;
    wfx.cbSize = 0;
    mt.SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof(wfx));
    mt.SetSampleSize(wfx.nBlockAlign);
    return mt;
}
