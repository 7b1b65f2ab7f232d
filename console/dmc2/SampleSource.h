#pragma once
// One loaded sample: its decoder and a ring of decoded audio (interleaved float stereo at the
// mix rate), so a sample of any length plays from a bounded amount of memory.
//
// Threads: the decoder half (Fill) runs on one thread at a time: the loading thread until the
// source is handed to the player, then the player's feeder thread. The ring is shared with the
// mixing thread (Read); m_lock guards it and is a leaf lock, taken after the player's table lock.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/HResult.h"
#include "platform/base/Types.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

class SampleSource {
public:
    static constexpr int kChannels = 2;

    ~SampleSource();
    SampleSource(const SampleSource&) = delete;
    SampleSource& operator=(const SampleSource&) = delete;

    // Opens `path` (see MediaFile.h for what is accepted), decodes at `rate` and fills the
    // ring, which holds `capacityFrames` frames. Called on the loading thread.
    static HRESULT Open(const std::string& path, DWORD rate, size_t capacityFrames,
                        std::shared_ptr<SampleSource>* source);

    // Decodes until the ring is full or the stream has ended. Called on the decoding thread;
    // takes m_lock briefly for each block it stores.
    void Fill();
    // Whether Fill has work: a quarter of the ring is free and the stream goes on. Any thread.
    bool NeedsData() const;

    // Moves up to `frames` frames into `out`; the count moved. Called on the mixing thread.
    size_t Read(float* out, size_t frames);
    // The stream has ended and everything decoded has been read. Any thread.
    bool Finished() const;

    size_t BufferedFrames() const;
    size_t CapacityFrames() const { return m_capacity; }

private:
    SampleSource(DWORD rate, size_t capacityFrames);
    HRESULT OpenDecoder(const std::string& path);
    HRESULT ConfigureResampler(const AVFrame* frame);
    // Decodes the next block into m_pending; false at the end of the stream (or where decoding
    // cannot go on).
    bool DecodeBlock();
    void Convert(const AVFrame* frame);
    // Moves what fits of m_pending into the ring; true when all of it went in.
    bool StorePending();

    const DWORD m_rate;
    const size_t m_capacity;

    // Decoder state: the decoding thread only.
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    SwrContext* m_swr = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    int m_stream = -1;
    int m_swrRate = 0;
    int m_swrFormat = -1;
    int m_swrChannels = 0;
    int m_outChannels = 2;
    bool m_draining = false;
    bool m_decoderEnded = false;
    int m_failedPackets = 0;
    std::vector<float> m_converted;
    std::vector<float> m_pending;
    size_t m_pendingOffset = 0;

    // The ring, guarded by m_lock.
    mutable std::mutex m_lock;
    std::vector<float> m_ring;
    size_t m_readFrame = 0;
    size_t m_buffered = 0;
    bool m_ended = false;
};
