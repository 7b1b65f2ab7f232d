#pragma once
// CMediaType: an AM_MEDIA_TYPE that owns its format block and copies it deeply.
#include "platform/filtergraph/Interfaces.h"

class CMediaType : public AM_MEDIA_TYPE {
  public:
    CMediaType();
    explicit CMediaType(const GUID* majorType);
    CMediaType(const AM_MEDIA_TYPE& type, HRESULT* result = nullptr);
    CMediaType(const CMediaType& type);
    ~CMediaType();

    // Deep copies; on E_OUTOFMEMORY the target is left empty.
    CMediaType& operator=(const AM_MEDIA_TYPE& type);
    CMediaType& operator=(const CMediaType& type);
    HRESULT Set(const AM_MEDIA_TYPE& type);

    // Same major type, subtype and format type, and format blocks of equal bytes.
    bool operator==(const CMediaType& other) const;
    bool operator!=(const CMediaType& other) const { return !(*this == other); }

    // A major type is set.
    BOOL IsValid() const;

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* type) { majortype = *type; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* type) { subtype = *type; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* type) { formattype = *type; }

    ULONG FormatLength() const { return cbFormat; }
    BYTE* Format() const { return pbFormat; }
    // Copies `length` bytes into a new format block; FALSE when out of memory.
    BOOL SetFormat(const BYTE* format, ULONG length);
    // A format block of `length` bytes (old contents dropped); null when out of memory.
    BYTE* AllocFormatBuffer(ULONG length);
    // A format block of `length` bytes keeping the old contents that fit.
    BYTE* ReallocFormatBuffer(ULONG length);
    void ResetFormatBuffer();

    void SetSampleSize(ULONG size);
    ULONG GetSampleSize() const { return lSampleSize; }
    void SetVariableSize() { bFixedSizeSamples = FALSE; }
    void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }
    BOOL IsFixedSize() const { return bFixedSizeSamples; }

    // Back to the empty state: no types, no format, fixed-size samples of size 1.
    void InitMediaType();
    // GUID_NULL in the major type or subtype (a wildcard), or no format type.
    BOOL IsPartiallySpecified() const;
    // Every field set in `partial` equals this type's.
    BOOL MatchesPartial(const CMediaType* partial) const;

    // The format block as a WAVEFORMATEX, copied out; FALSE unless the format type is
    // FORMAT_WaveFormatEx with a block of at least 16 bytes (cbSize is 0 when it is missing).
    BOOL GetWaveFormat(WAVEFORMATEX* format) const;
};

// An integer PCM audio type with an 18-byte WAVEFORMATEX (cbSize 0).
CMediaType MakePcmMediaType(DWORD samplesPerSec, WORD channels, WORD bitsPerSample);
