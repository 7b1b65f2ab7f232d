#pragma once
// The file source AddSourceFilter picks for any playable file: a push source whose one output
// pin ("Output") delivers the file's audio as 16-bit PCM, decoded by CFfmpegDecoder. The pin
// offers the file's own rate and channel count first, then the same folded to at most two
// channels and 48 kHz, so a 96 kHz or 5.1 file still connects to a filter that takes only
// what a stereo device plays. The layer registers it with the graph manager when it loads.
#include <string>

#include "platform/filtergraph/Source.h"
#include "platform/media/FfmpegDecoder.h"

inline constexpr CLSID CLSID_FfmpegSource{0xA722E289, 0x95B2, 0x421C, {0xBA, 0xFF, 0xB1, 0x12, 0x89, 0x4B, 0xE2, 0x19}};

class CFfmpegSource;

class CFfmpegStream : public CSourceStream {
  public:
    // Samples in flight at once: the time-stretch filter downstream makes up to four times
    // its input, and each of its outputs holds an input buffer until it is delivered.
    static constexpr LONG kMinBuffers = 4;
    // Each buffer holds this many milliseconds of audio.
    static constexpr DWORD kBufferMs = 100;

    CFfmpegStream(HRESULT* result, CFfmpegSource* filter);

    // Connection calls, under the filter lock; take the decoder lock.
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

    // On the streaming thread; takes the decoder lock.
    HRESULT FillBuffer(IMediaSample* sample) override;
    // With no streaming thread running; take the decoder lock.
    HRESULT OnSeek(REFERENCE_TIME position) override;
    HRESULT GetStreamDuration(REFERENCE_TIME* duration) override;

    // Before the filter joins a graph.
    HRESULT Load(const std::string& path);

  private:
    // The decoder lock: owned by the pin, after the filter lock, a leaf otherwise.
    CCritSec m_decoderLock;
    CFfmpegDecoder m_decoder;
    std::string m_path;
    PcmFormat m_format;
    // Output frame index of the segment's start (the last seek's target).
    LONGLONG m_segmentFrame = 0;
    bool m_discontinuity = true;
};

class CFfmpegSource : public CSource {
  public:
    explicit CFfmpegSource(HRESULT* result);

    // Opens the file; the results are CFfmpegDecoder::Open's.
    HRESULT Load(const std::string& path) { return m_stream->Load(path); }

  private:
    CFfmpegStream* m_stream;  // owned by CSource
};

// The creator the graph manager calls for AddSourceFilter: a new source with `path` loaded.
HRESULT CreateFfmpegSource(LPCOLESTR path, IBaseFilter** filter);
// Registers the source with the graph manager (once; the layer also does it when it loads).
void RegisterFfmpegSource();
