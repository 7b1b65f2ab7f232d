#include "console/dmc2/SampleSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

#include "console/dmc2/MediaFile.h"

namespace {

// Packets that fail to decode are skipped; this many in a row end the stream.
constexpr int kMaxFailedPackets = 64;

}  // namespace

SampleSource::SampleSource(DWORD rate, size_t capacityFrames)
    : m_rate(rate), m_capacity(std::max<size_t>(capacityFrames, 1)), m_ring(m_capacity * kChannels) {}

SampleSource::~SampleSource() {
    swr_free(&m_swr);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_codec);
    if (m_format) avformat_close_input(&m_format);
}

HRESULT SampleSource::Open(const std::string& path, DWORD rate, size_t capacityFrames,
                           std::shared_ptr<SampleSource>* source) {
    source->reset();
    std::shared_ptr<SampleSource> opened(new SampleSource(rate, capacityFrames));
    HRESULT hr = opened->OpenDecoder(path);
    if (FAILED(hr)) return hr;
    opened->Fill();
    *source = std::move(opened);
    return S_OK;
}

HRESULT SampleSource::OpenDecoder(const std::string& path) {
    HRESULT hr = OpenMediaFile(path, &m_format);
    if (FAILED(hr)) return hr;
    if (avformat_find_stream_info(m_format, nullptr) < 0) return VFW_E_UNKNOWN_FILE_TYPE;
    const AVCodec* decoder = nullptr;
    m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (m_stream < 0 || !decoder) return VFW_E_UNKNOWN_FILE_TYPE;
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        if (static_cast<int>(i) != m_stream) m_format->streams[i]->discard = AVDISCARD_ALL;
    }
    m_codec = avcodec_alloc_context3(decoder);
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (!m_codec || !m_packet || !m_frame) return E_OUTOFMEMORY;
    if (avcodec_parameters_to_context(m_codec, m_format->streams[m_stream]->codecpar) < 0 ||
        avcodec_open2(m_codec, decoder, nullptr) < 0)
        return VFW_E_UNKNOWN_FILE_TYPE;
    // A mono sample is kept as one channel and put on both sides at full level; the
    // resampler's own mono-to-stereo mix would lower it by 3 dB.
    m_outChannels = m_codec->ch_layout.nb_channels == 1 ? 1 : 2;
    return S_OK;
}

HRESULT SampleSource::ConfigureResampler(const AVFrame* frame) {
    if (m_swr && frame->sample_rate == m_swrRate && frame->format == m_swrFormat &&
        frame->ch_layout.nb_channels == m_swrChannels)
        return S_OK;
    swr_free(&m_swr);
    AVChannelLayout in{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&frame->ch_layout) == 0) {
        av_channel_layout_default(&in, frame->ch_layout.nb_channels);
    } else if (av_channel_layout_copy(&in, &frame->ch_layout) < 0) {
        return E_OUTOFMEMORY;
    }
    AVChannelLayout out{};
    av_channel_layout_default(&out, m_outChannels);
    int result = swr_alloc_set_opts2(&m_swr, &out, AV_SAMPLE_FMT_FLT, static_cast<int>(m_rate), &in,
                                     static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (result < 0 || swr_init(m_swr) < 0) {
        swr_free(&m_swr);
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    m_swrRate = frame->sample_rate;
    m_swrFormat = frame->format;
    m_swrChannels = frame->ch_layout.nb_channels;
    return S_OK;
}

void SampleSource::Convert(const AVFrame* frame) {
    int room = swr_get_out_samples(m_swr, frame ? frame->nb_samples : 0);
    if (room <= 0) return;
    m_converted.resize(static_cast<size_t>(room) * m_outChannels);
    auto* out = reinterpret_cast<uint8_t*>(m_converted.data());
    int made = swr_convert(m_swr, &out, room, frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                           frame ? frame->nb_samples : 0);
    if (made <= 0) return;
    size_t start = m_pending.size();
    m_pending.resize(start + static_cast<size_t>(made) * kChannels);
    float* to = m_pending.data() + start;
    if (m_outChannels == 1) {
        for (int i = 0; i < made; ++i) to[2 * i] = to[2 * i + 1] = m_converted[static_cast<size_t>(i)];
    } else {
        std::memcpy(to, m_converted.data(), static_cast<size_t>(made) * kChannels * sizeof(float));
    }
}

bool SampleSource::DecodeBlock() {
    if (m_decoderEnded) return false;
    for (;;) {
        int result = avcodec_receive_frame(m_codec, m_frame);
        if (result == 0) {
            bool usable = SUCCEEDED(ConfigureResampler(m_frame));
            if (usable) Convert(m_frame);
            av_frame_unref(m_frame);
            if (!usable) break;
            return true;
        }
        if (result != AVERROR(EAGAIN)) break;
        if (m_draining) break;
        result = av_read_frame(m_format, m_packet);
        if (result < 0) {
            // The end of the file (or a read error): drain what the decoder holds.
            m_draining = true;
            avcodec_send_packet(m_codec, nullptr);
            continue;
        }
        if (m_packet->stream_index == m_stream) {
            result = avcodec_send_packet(m_codec, m_packet);
            m_failedPackets = result < 0 && result != AVERROR(EAGAIN) ? m_failedPackets + 1 : 0;
        }
        av_packet_unref(m_packet);
        if (m_failedPackets > kMaxFailedPackets) break;
    }
    // The resampler still holds the last few samples of its filter.
    if (m_swr) Convert(nullptr);
    m_decoderEnded = true;
    return !m_pending.empty();
}

bool SampleSource::StorePending() {
    size_t frames = (m_pending.size() - m_pendingOffset) / kChannels;
    std::lock_guard<std::mutex> lock(m_lock);
    size_t count = std::min(frames, m_capacity - m_buffered);
    size_t write = (m_readFrame + m_buffered) % m_capacity;
    const float* from = m_pending.data() + m_pendingOffset;
    for (size_t done = 0; done < count;) {
        size_t run = std::min(count - done, m_capacity - write);
        std::memcpy(m_ring.data() + write * kChannels, from + done * kChannels, run * kChannels * sizeof(float));
        done += run;
        write = (write + run) % m_capacity;
    }
    m_buffered += count;
    m_pendingOffset += count * kChannels;
    if (m_pendingOffset < m_pending.size()) return false;
    m_pending.clear();
    m_pendingOffset = 0;
    if (m_decoderEnded) m_ended = true;
    return true;
}

void SampleSource::Fill() {
    while (StorePending()) {
        if (!DecodeBlock()) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_ended = true;
            return;
        }
    }
}

bool SampleSource::NeedsData() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return !m_ended && m_capacity - m_buffered >= m_capacity / 4;
}

size_t SampleSource::Read(float* out, size_t frames) {
    std::lock_guard<std::mutex> lock(m_lock);
    size_t count = std::min(frames, m_buffered);
    for (size_t done = 0; done < count;) {
        size_t run = std::min(count - done, m_capacity - m_readFrame);
        std::memcpy(out + done * kChannels, m_ring.data() + m_readFrame * kChannels, run * kChannels * sizeof(float));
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
