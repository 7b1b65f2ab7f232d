#pragma once
// Decodes the audio stream of a local file with FFmpeg into interleaved 16-bit PCM of one
// fixed format for the whole stream. Not thread-safe: the owner serialises every call (the
// source filter calls it under its decoder lock).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/HResult.h"
#include "platform/base/Types.h"

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

// Interleaved signed 16-bit PCM.
struct PcmFormat {
    DWORD rate = 0;
    WORD channels = 0;

    DWORD BlockAlign() const { return DWORD{channels} * 2; }
    friend bool operator==(const PcmFormat&, const PcmFormat&) = default;
};

class CFfmpegDecoder {
  public:
    // The folded format's limits: what a stereo device and the time-stretch filter take.
    static constexpr WORD kMaxFoldedChannels = 2;
    static constexpr DWORD kMaxFoldedRate = 48000;

    CFfmpegDecoder();
    ~CFfmpegDecoder();
    CFfmpegDecoder(const CFfmpegDecoder&) = delete;
    CFfmpegDecoder& operator=(const CFfmpegDecoder&) = delete;

    // Opens the audio stream of the regular file at `path` (UTF-8). Nothing but a regular file
    // is opened, and FFmpeg reads it through our own input, which ends a WAV file at the end of
    // its data chunk: padding or junk after the audio is never read. Results: E_INVALIDARG for an empty path,
    // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND) for a missing one,
    // E_ACCESSDENIED, VFW_E_UNKNOWN_FILE_TYPE for anything that is not an audio file we play.
    // The output format starts as the native one.
    HRESULT Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_format != nullptr; }

    // The stream's own rate and channel count.
    PcmFormat NativeFormat() const { return m_native; }
    // The native format with at most kMaxFoldedChannels channels and kMaxFoldedRate.
    PcmFormat FoldedFormat() const;
    // Chooses what Read delivers (1 to 8 channels, 1 Hz to 384 kHz) and goes back to the start.
    HRESULT SetOutputFormat(const PcmFormat& format);
    PcmFormat OutputFormat() const { return m_output; }

    // The stream's length in 100-ns units; false when the file cannot tell.
    bool GetDuration(REFERENCE_TIME* duration) const;
    // The stream's true length in 100-ns units: GetDuration's where the container states one,
    // else (no length, or one guessed from the bit rate, as for an MP3 of variable rate without
    // a header) the sum of its packets' lengths, read through without decoding. Reading then
    // goes on where it was.
    HRESULT MeasureDuration(REFERENCE_TIME* duration);

    // Decodes up to `frames` frames into `out`. S_OK with *framesRead > 0; S_FALSE with 0 at the
    // end of the stream; a failure (and LastError) when decoding cannot go on.
    HRESULT Read(std::int16_t* out, std::size_t frames, std::size_t* framesRead);
    // Places the next Read at `position` (100-ns units from the start) to the sample: seeks
    // backward, then decodes and discards up to the target. Past the end, Read ends at once.
    HRESULT Seek(REFERENCE_TIME position);
    // Output frame index of the next frame Read delivers.
    LONGLONG Position() const { return m_position; }
    // Packets skipped because they could not be demuxed or decoded since Open.
    ULONGLONG CorruptPackets() const { return m_corruptPackets; }
    // Why the last failing call failed, for debug texts.
    const std::string& LastError() const { return m_lastError; }

  private:
    HRESULT Fail(HRESULT hr, std::string text);
    HRESULT ConfigureResampler(const AVFrame& frame);
    // Decodes the next frame into m_frame: S_OK, S_FALSE at the end, or a fatal failure.
    // Packets that fail to demux or decode are counted and skipped.
    HRESULT NextFrame();
    // Decodes one more frame into the pending output, or ends the stream.
    HRESULT DecodeMore();
    // Converts `frame` (null drains the resampler) and appends it to the pending output.
    HRESULT ConvertFrame(const AVFrame* frame);
    void ResetAfterSeek();
    static LONGLONG FrameTime(const AVFrame& frame);
    // Input-rate sample index of a stream time, from the stream's start.
    LONGLONG InputIndex(LONGLONG pts, int rate) const;
    HRESULT SeekToFrame(LONGLONG target);

    // The file as FFmpeg reads it: its descriptor, the offset FFmpeg sees as its end, and the
    // read position. Touched only by the calls of this decoder.
    struct Input {
        int fd = -1;
        LONGLONG end = 0;
        LONGLONG position = 0;
    };
    static int ReadInput(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t SeekInput(void* opaque, std::int64_t offset, int whence);
    Input m_input;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwrContext* m_swr = nullptr;
    int m_stream = -1;
    // The resampler's input, as last configured (rate, channel count, sample format, layout mask).
    int m_swrInRate = 0;
    int m_swrInChannels = 0;
    int m_swrInFormat = -1;
    std::uint64_t m_swrInMask = 0;

    PcmFormat m_native;
    PcmFormat m_output;
    // Converted frames not yet handed out; m_pendingOffset frames of it are consumed.
    std::vector<std::int16_t> m_pending;
    std::size_t m_pendingOffset = 0;
    LONGLONG m_position = 0;
    // Output frame index of the next frame the resampler produces.
    LONGLONG m_decodedIndex = 0;
    // After a seek: output frames before this index are decoded and dropped.
    LONGLONG m_discardUntil = 0;
    bool m_demuxEnded = false;
    bool m_flushSent = false;
    bool m_decoderEnded = false;
    bool m_ended = false;
    // A fatal failure, reported once the frames decoded before it have been read.
    HRESULT m_failure = S_OK;
    int m_consecutiveReadErrors = 0;
    // Input sample index the first decoded frame's time gives; the timeline's zero.
    LONGLONG m_firstFrameIndex = 0;
    // When stream times are too coarse to place a frame: the codec's frame size and the
    // timestamps' precision, in input samples; else 0.
    int m_snapFrames = 0;
    int m_snapTolerance = 0;
    ULONGLONG m_corruptPackets = 0;
    std::string m_lastError;
};
