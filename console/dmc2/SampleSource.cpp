#include "console/dmc2/SampleSource.h"

#include <algorithm>
#include <cstring>

namespace {

// Frames decoded per step of Fill.
constexpr size_t kBlockFrames = 4096;

}  // namespace

SampleSource::SampleSource(size_t capacityFrames)
    : m_capacity(std::max<size_t>(capacityFrames, 1)), m_ring(m_capacity * kChannels) {}

HRESULT SampleSource::Open(const std::string& path, DWORD rate, size_t capacityFrames,
                           std::shared_ptr<SampleSource>* source) {
    source->reset();
    std::shared_ptr<SampleSource> opened(new SampleSource(capacityFrames));
    CFfmpegDecoder& decoder = opened->m_decoder;
    HRESULT hr = decoder.Open(path);
    if (FAILED(hr)) return hr;
    // A mono sample is decoded as one channel and put on both sides at full level; the
    // resampler's own mono-to-stereo mix would lower it by 3 dB.
    opened->m_decodedChannels = decoder.NativeFormat().channels == 1 ? 1 : kChannels;
    hr = decoder.SetOutputFormat({rate, opened->m_decodedChannels});
    if (FAILED(hr)) return hr;
    opened->m_decoded.resize(kBlockFrames * opened->m_decodedChannels);
    opened->Fill();
    *source = std::move(opened);
    return S_OK;
}

void SampleSource::StoreLocked(size_t frames) {
    size_t write = (m_readFrame + m_buffered) % m_capacity;
    for (size_t i = 0; i < frames; ++i) {
        std::int16_t* to = m_ring.data() + write * kChannels;
        if (m_decodedChannels == 1) {
            to[0] = to[1] = m_decoded[i];
        } else {
            to[0] = m_decoded[2 * i];
            to[1] = m_decoded[2 * i + 1];
        }
        write = write + 1 == m_capacity ? 0 : write + 1;
    }
    m_buffered += frames;
}

void SampleSource::Fill() {
    for (;;) {
        size_t room = 0;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_ended) return;
            room = m_capacity - m_buffered;
        }
        // Only this thread adds to the ring, so the room can only grow while decoding.
        if (room == 0) return;
        size_t frames = 0;
        HRESULT hr = m_decoder.Read(m_decoded.data(), std::min(room, kBlockFrames), &frames);
        std::lock_guard<std::mutex> lock(m_lock);
        StoreLocked(frames);
        // The end of the stream, or decoding that cannot go on, ends the sample.
        if (hr != S_OK) {
            m_ended = true;
            return;
        }
    }
}

bool SampleSource::NeedsData() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return !m_ended && m_capacity - m_buffered >= m_capacity / 4;
}

size_t SampleSource::Read(std::int16_t* out, size_t frames) {
    std::lock_guard<std::mutex> lock(m_lock);
    size_t count = std::min(frames, m_buffered);
    for (size_t done = 0; done < count;) {
        size_t run = std::min(count - done, m_capacity - m_readFrame);
        std::memcpy(out + done * kChannels, m_ring.data() + m_readFrame * kChannels,
                    run * kChannels * sizeof(std::int16_t));
        done += run;
        m_readFrame = (m_readFrame + run) % m_capacity;
    }
    m_buffered -= count;
    return count;
}

bool SampleSource::Finished() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_ended && m_buffered == 0;
}

size_t SampleSource::BufferedFrames() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_buffered;
}
