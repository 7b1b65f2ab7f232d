#pragma once
// CWavWriterFilter: turns a PCM stream into a WAV file in front of the File Writer. The audio
// passes through unchanged as a byte stream whose sample times are the byte offsets in the
// file, after room for the header; when streaming stops the RIFF/WAVE header is written into
// that room through the File Writer pin's IStream. The engine constructs it directly.
//
// Locks: the base class's filter lock, then its receive lock. The counters are touched by
// the streaming thread (under the receive lock) and by start and stop (under the filter lock,
// with the streaming thread stopped).
#include <vector>

#include "platform/filtergraph/Transform.h"

// {EC52B56A-1F6A-4E0D-8663-1585C88CA0AC}
inline constexpr CLSID CLSID_WavWriterFilter{
    0xEC52B56A, 0x1F6A, 0x4E0D, {0x86, 0x63, 0x15, 0x85, 0xC8, 0x8C, 0xA0, 0xAC}};

class CWavWriterFilter : public CTransformFilter {
public:
    // A new filter with no reference yet (the caller takes its own); null with E_OUTOFMEMORY
    // in *result when it or a pin cannot be made. Any thread.
    static CWavWriterFilter* CreateInstance(IUnknown* outer, HRESULT* result);
    ~CWavWriterFilter() override;

    // Any type with a WAVEFORMATEX block of at least 16 bytes (S_FALSE otherwise).
    HRESULT CheckInputType(const CMediaType* mt) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    // Position 0: a WAVE byte stream.
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    // One buffer of the input connection's buffer size.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

    // Under the filter lock: start resets the count and takes the format for the header;
    // stop writes the header.
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;

    // The streaming thread, under the receive lock. A sample that would end beyond 4 GiB of
    // file fails (E_FAIL) and ends the stream with an error-abort event.
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    // A sample that was not delivered is not counted.
    HRESULT Receive(IMediaSample* sample) override;

    // The header for `dataCount` bytes of audio in the format taken at the start.
    std::vector<BYTE> MakeHeader(DWORD dataCount) const;

private:
    CWavWriterFilter(IUnknown* outer, HRESULT* result);

    DWORD m_dataCount = 0;    // bytes passed through since streaming started
    DWORD m_headerSize = 0;   // format block length + 28
    std::vector<BYTE> m_format;  // the input's format block, taken when streaming started
};
