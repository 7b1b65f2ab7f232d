#pragma once
// CWavWriterFilter: turns a PCM stream into a WAV file in front of the File Writer. The audio
// passes through unchanged as a byte stream whose sample times are the byte offsets in the
// file, after room for the header; when streaming stops the RIFF/WAVE header is written into
// that room through the File Writer pin's IStream, and the file is cut to the header's length.
// The engine constructs it directly.
//
// Locks: the base class's filter lock, then its receive lock. The run's state below is touched
// by the streaming thread under the receive lock, and by start and stop under both locks (the
// base takes the receive lock around StartStreaming and StopStreaming).
#include <atomic>
#include <vector>

#include "engine/filters/WavOffsetCounter.h"
#include "platform/filtergraph/Transform.h"

// {EC52B56A-1F6A-4E0D-8663-1585C88CA0AC}
inline constexpr CLSID CLSID_WavWriterFilter{
    0xEC52B56A, 0x1F6A, 0x4E0D, {0x86, 0x63, 0x15, 0x85, 0xC8, 0x8C, 0xA0, 0xAC}};

class CWavWriterFilter : public CTransformFilter {
  public:
    // A new filter with no reference yet (the caller takes its own); null with the failure in
    // *result when it or a pin cannot be made. Any thread.
    static CWavWriterFilter* CreateInstance(IUnknown* outer, HRESULT* result);
    ~CWavWriterFilter() override;

    // Connection, under the filter lock. The input takes any WAVEFORMATEX type whose block
    // holds at least the 16 bytes of PCM fields (S_FALSE otherwise); 8-bit audio included.
    HRESULT CheckInputType(const CMediaType* mt) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    // Position 0: a WAVE byte stream; VFW_S_NO_MORE_ITEMS past it.
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    // One buffer of the input connection's buffer size.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

    // Under the filter lock and the receive lock. Start resets the count and keeps a copy of
    // the input's format block, which sizes the header's room and goes into the header; stop
    // writes the header with the count reached.
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;

    // The streaming thread, under the receive lock. A sample larger than the output buffer or
    // one that would end beyond 4 GiB of file ends the recording: the failure is returned, the
    // graph gets EC_ERRORABORT (once a run) and every later sample of the run is refused.
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    // A sample that was not delivered is not counted. A sample announcing another format than
    // the one the run started with ends the recording as above (VFW_E_TYPE_NOT_ACCEPTED). A
    // sample the File Writer cannot write (a full disk) ends the recording too, but without the
    // error-abort, which would stop a renderer playing beside the writer: the debug output
    // says so, the writer's branch gets the end of the stream, the failure is returned and
    // kept for TakeWriteFailure, and every later sample of the run is refused.
    HRESULT Receive(IMediaSample* sample) override;

    // The failed write of the run that ended the recording, once (S_OK when there is none, or
    // when it was taken). Any thread.
    HRESULT TakeWriteFailure();

  protected:
    CWavWriterFilter(IUnknown* outer, HRESULT* result);

    // Protected so a test can start a run near the file limit.
    WavOffsetCounter m_counter;

  private:
    HRESULT EndRecording(HRESULT failure);
    void EndWriting(HRESULT failure);

    std::vector<BYTE> m_format;  // the input's format block, copied when streaming started
    bool m_ended = false;        // the recording ended early in this run
    std::atomic<HRESULT> m_writeFailure{S_OK};
};
