#pragma once
// One loaded sample: its decoder and a ring of decoded audio (interleaved 16-bit stereo at the
// mix rate), so a sample of any length plays from a bounded amount of memory.
//
// Threads: the decoder half (Fill) runs on one thread at a time: the loading thread until the
// source is handed to the player, then the player's feeder thread. The ring is shared with the
// mixing thread (Read); m_lock guards it and is a leaf lock, taken after the player's table lock.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/HResult.h"
#include "platform/base/Types.h"
#include "platform/media/FfmpegDecoder.h"

class SampleSource {
  public:
    static constexpr int kChannels = 2;

    SampleSource(const SampleSource&) = delete;
    SampleSource& operator=(const SampleSource&) = delete;

    // Opens `path` (a regular file only; see CFfmpegDecoder::Open), decodes at `rate` and fills
    // the ring, which holds `capacityFrames` frames. Called on the loading thread.
    static HRESULT Open(const std::string& path, DWORD rate, size_t capacityFrames,
                        std::shared_ptr<SampleSource>* source);

    // Decodes until the ring is full or the stream has ended. Called on the decoding thread;
    // takes m_lock briefly for each block it stores.
    void Fill();
    // Whether Fill has work: a quarter of the ring is free and the stream goes on. Any thread.
    bool NeedsData() const;

    // Moves up to `frames` frames into `out`; the count moved. Called on the mixing thread.
    size_t Read(std::int16_t* out, size_t frames);
    // The stream has ended and everything decoded has been read. Any thread.
    bool Finished() const;

    size_t BufferedFrames() const;
    size_t CapacityFrames() const { return m_capacity; }

  private:
    explicit SampleSource(size_t capacityFrames);
    // Under m_lock: appends `frames` decoded frames to the ring, a mono sample on both sides.
    void StoreLocked(size_t frames);

    const size_t m_capacity;

    // The decoding thread only.
    CFfmpegDecoder m_decoder;
    WORD m_decodedChannels = kChannels;
    std::vector<std::int16_t> m_decoded;

    // The ring, guarded by m_lock.
    mutable std::mutex m_lock;
    std::vector<std::int16_t> m_ring;
    size_t m_readFrame = 0;
    size_t m_buffered = 0;
    bool m_ended = false;
};
