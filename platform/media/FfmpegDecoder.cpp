#include "platform/media/FfmpegDecoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/base/RegularFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

// The containers of the formats we play. Anything else (playlists, concatenation lists,
// image sequences) could make FFmpeg open further files, so it is refused.
constexpr const char* kAllowedContainers = "mp3,wav,ogg,asf,aiff";

// Corrupt data the demuxer cannot resync past in this many reads in a row ends decoding.
constexpr int kMaxConsecutiveReadErrors = 1000;

// Seek landings are tried this far before the target (milliseconds), then from the start.
constexpr LONGLONG kSeekPrerollMs[] = {100, 1000, 10000};

// REFERENCE_TIME counts 100-ns units, so one second is ten million of them.
constexpr LONGLONG kUnitsPerSecond = 10'000'000;

// The log level is global to the process, so this silences FFmpeg for its other users too. Setting
// it once means a later decoder does not override a level changed in between.
void QuietFfmpegLog() {
    // FFmpeg's own log would print every skipped corrupt packet; our results carry the reasons.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::string ErrorText(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

// Chunks walked to find a WAV file's data chunk; a header of more is read whole by FFmpeg.
constexpr int kMaxWavChunks = 256;
constexpr int kInputBufferBytes = 65536;

std::uint32_t LittleEndian32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The end of the audio of a RIFF WAVE file whose format chunk comes before a data chunk of a
// size that fits the file; the file's size otherwise. FFmpeg's WAV reader looks for more
// chunks after the data chunk and would read padding after it 8 bytes at a time; what follows
// the audio (tags, padding, junk) is of no use to playback.
LONGLONG AudioEnd(int fd, LONGLONG fileSize) {
    unsigned char header[12];
    if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0)
        return fileSize;
    LONGLONG offset = 12;
    bool format = false;
    for (int chunk = 0; chunk < kMaxWavChunks && offset + 8 <= fileSize; ++chunk) {
        unsigned char head[8];
        if (::pread(fd, head, sizeof head, offset) != static_cast<ssize_t>(sizeof head)) break;
        const LONGLONG size = LittleEndian32(head + 4);
        if (std::memcmp(head, "data", 4) == 0) {
            const LONGLONG end = offset + 8 + size;
            // A size of 0 or 0xFFFFFFFF is a stream writer's "until the end of the file".
            if (!format || size == 0 || size == 0xFFFFFFFFLL || end > fileSize) return fileSize;
            return end;
        }
        if (std::memcmp(head, "fmt ", 4) == 0) format = true;
        offset += 8 + size + (size & 1);
    }
    return fileSize;
}

}  // namespace

CFfmpegDecoder::CFfmpegDecoder() { QuietFfmpegLog(); }

CFfmpegDecoder::~CFfmpegDecoder() { Close(); }

// Stores the text for LastError and passes hr through, so a caller can record and return a failure
// in one statement.
HRESULT CFfmpegDecoder::Fail(HRESULT hr, std::string text) {
    m_lastError = std::move(text);
    return hr;
}

void CFfmpegDecoder::Close() {
    swr_free(&m_swr);
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_codec);
    avformat_close_input(&m_format);
    if (m_io) av_freep(&m_io->buffer);
    avio_context_free(&m_io);
    if (m_input.fd >= 0) ::close(m_input.fd);
    m_input = {};
    m_stream = -1;
    m_swrInRate = 0;
    m_swrInChannels = 0;
    m_swrInFormat = -1;
    m_swrInMask = 0;
    m_native = {};
    m_output = {};
    m_pending.clear();
    m_pendingOffset = 0;
    m_position = 0;
    m_decodedIndex = 0;
    m_discardUntil = 0;
    m_demuxEnded = false;
    m_flushSent = false;
    m_decoderEnded = false;
    m_ended = false;
    m_failure = S_OK;
    m_consecutiveReadErrors = 0;
    m_firstFrameIndex = 0;
    m_snapFrames = 0;
    m_snapTolerance = 0;
    m_corruptPackets = 0;
}

HRESULT CFfmpegDecoder::Open(const std::string& path) {
    Close();
    m_lastError.clear();
    if (path.empty()) return Fail(E_INVALIDARG, "empty file name");

    int fd = -1;
    HRESULT opened = OpenRegularFile(path, &fd);
    // Pipes, devices and sockets could block or never end.
    if (opened == E_NOT_REGULAR_FILE) return Fail(VFW_E_UNKNOWN_FILE_TYPE, "not a regular file");
    if (FAILED(opened)) return Fail(opened, "cannot open: " + std::string(std::strerror(errno)));
    struct stat info {};
    ::fstat(fd, &info);
    m_input = {fd, AudioEnd(fd, info.st_size), 0};

    auto* buffer = static_cast<unsigned char*>(av_malloc(kInputBufferBytes));
    if (buffer) m_io = avio_alloc_context(buffer, kInputBufferBytes, 0, &m_input, ReadInput, nullptr, SeekInput);
    if (!m_io) av_free(buffer);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kAllowedContainers, 0);
    m_format = m_io ? avformat_alloc_context() : nullptr;
    if (!m_format) {
        av_dict_free(&options);
        Close();
        return Fail(E_OUTOFMEMORY, "out of memory");
    }
    m_format->pb = m_io;
    m_format->flags |= AVFMT_FLAG_DISCARD_CORRUPT | AVFMT_FLAG_CUSTOM_IO;
    int err = avformat_open_input(&m_format, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (err < 0) {
        Close();
        return Fail(VFW_E_UNKNOWN_FILE_TYPE, "not a playable file: " + ErrorText(err));
    }
    if ((err = avformat_find_stream_info(m_format, nullptr)) < 0) {
        Close();
        return Fail(VFW_E_UNKNOWN_FILE_TYPE, "no stream information: " + ErrorText(err));
    }
    const AVCodec* codec = nullptr;
    m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (m_stream < 0 || !codec) {
        Close();
        return Fail(VFW_E_UNKNOWN_FILE_TYPE, "no audio stream");
    }
    for (unsigned i = 0; i < m_format->nb_streams; ++i)
        m_format->streams[i]->discard = static_cast<int>(i) == m_stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    AVStream* stream = m_format->streams[m_stream];
    m_codec = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_codec || !m_frame || !m_packet) {
        Close();
        return Fail(E_OUTOFMEMORY, "out of memory");
    }
    if ((err = avcodec_parameters_to_context(m_codec, stream->codecpar)) < 0 ||
        (m_codec->pkt_timebase = stream->time_base, err = avcodec_open2(m_codec, codec, nullptr)) < 0) {
        Close();
        return Fail(VFW_E_UNKNOWN_FILE_TYPE, "cannot open the decoder: " + ErrorText(err));
    }
    const int rate = stream->codecpar->sample_rate;
    const int channels = stream->codecpar->ch_layout.nb_channels;
    if (rate <= 0 || rate > 384000 || channels <= 0 || channels > 8) {
        Close();
        return Fail(VFW_E_UNKNOWN_FILE_TYPE, "unsupported audio format");
    }
    m_native = {static_cast<DWORD>(rate), static_cast<WORD>(channels)};
    m_output = m_native;
    // The first frame calibrates the timeline: some decoders stamp their output with the time
    // of a later packet, and a seek landing is placed relative to this first frame.
    HRESULT hr = NextFrame();
    if (hr != S_OK) {
        const std::string reason = m_lastError;
        Close();
        return Fail(VFW_E_UNKNOWN_FILE_TYPE, hr == S_FALSE ? "no audio in the stream" : reason);
    }
    const LONGLONG pts = FrameTime(*m_frame);
    m_firstFrameIndex = pts != AV_NOPTS_VALUE ? InputIndex(pts, m_frame->sample_rate) : 0;
    // Containers that count time coarser than samples (ASF counts milliseconds) cannot place a
    // seek landing to the sample; their codecs use frames of one size, so the landing is
    // rounded to a whole number of frames when that is within the timestamp's precision.
    const AVRational base = stream->time_base;
    if (static_cast<LONGLONG>(base.num) * rate > base.den) {
        m_snapFrames = m_frame->nb_samples;
        m_snapTolerance = static_cast<int>(av_rescale_rnd(base.num, rate, base.den, AV_ROUND_UP)) + 1;
    }
    hr = ConvertFrame(m_frame);
    av_frame_unref(m_frame);
    if (FAILED(hr)) {
        const std::string reason = m_lastError;
        Close();
        return Fail(VFW_E_UNKNOWN_FILE_TYPE, reason);
    }
    return S_OK;
}

int CFfmpegDecoder::ReadInput(void* opaque, std::uint8_t* buffer, int size) {
    auto* input = static_cast<Input*>(opaque);
    const LONGLONG left = input->end - input->position;
    if (left <= 0) return AVERROR_EOF;
    for (;;) {
        ssize_t n =
            ::pread(input->fd, buffer, static_cast<std::size_t>(std::min<LONGLONG>(size, left)), input->position);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR_EOF;
        input->position += n;
        return static_cast<int>(n);
    }
}

std::int64_t CFfmpegDecoder::SeekInput(void* opaque, std::int64_t offset, int whence) {
    auto* input = static_cast<Input*>(opaque);
    LONGLONG target = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return input->end;
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = input->position + offset;
            break;
        case SEEK_END:
            target = input->end + offset;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    input->position = target;
    return target;
}

// Prefers FFmpeg's estimate, which can fill in for absent or inconsistent timestamps. The result
// may still be AV_NOPTS_VALUE, which callers must check before doing arithmetic with it.
LONGLONG CFfmpegDecoder::FrameTime(const AVFrame& frame) {
    return frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
}

// Subtracts the stream's start time, since a stream need not begin at 0. With a time base of
// 1/1000, a start of 200 and a pts of 700, a rate of 48000 gives (700 - 200) * 48 = 24000.
LONGLONG CFfmpegDecoder::InputIndex(LONGLONG pts, int rate) const {
    const AVStream* stream = m_format->streams[m_stream];
    const LONGLONG start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    return av_rescale_q(pts - start, stream->time_base, AVRational{1, rate > 0 ? rate : 1});
}

// Caps rate and channels independently and does not raise either: 96000 Hz with 6 channels becomes
// 48000 Hz with 2, while 22050 Hz mono stays as it is.
PcmFormat CFfmpegDecoder::FoldedFormat() const {
    return {std::min(m_native.rate, kMaxFoldedRate), std::min(m_native.channels, kMaxFoldedChannels)};
}

HRESULT CFfmpegDecoder::SetOutputFormat(const PcmFormat& format) {
    if (!m_format) return Fail(E_UNEXPECTED, "not open");
    if (format.channels < 1 || format.channels > 8 || format.rate < 1 || format.rate > 384000)
        return Fail(E_INVALIDARG, "unsupported output format");
    m_output = format;
    // The resampler is built for one output format, so it is dropped here and ConfigureResampler
    // makes a new one for the next frame. The seek to 0 also clears m_pending, whose samples are
    // still laid out in the old format.
    swr_free(&m_swr);
    m_swrInRate = 0;
    return SeekToFrame(0);
}

bool CFfmpegDecoder::GetDuration(REFERENCE_TIME* duration) const {
    if (!m_format || !duration) return false;
    const AVStream* stream = m_format->streams[m_stream];
    // The chosen stream's own length comes first; the container's, which may cover other streams
    // as well, is the fallback. The latter is in AV_TIME_BASE units (microseconds), hence the
    // different scaling.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        *duration = av_rescale_q(stream->duration, stream->time_base, AVRational{1, kUnitsPerSecond});
        return true;
    }
    if (m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0) {
        *duration = av_rescale(m_format->duration, kUnitsPerSecond, AV_TIME_BASE);
        return true;
    }
    return false;
}

HRESULT CFfmpegDecoder::MeasureDuration(REFERENCE_TIME* duration) {
    if (!duration) return E_POINTER;
    *duration = 0;
    if (!m_format) return Fail(E_UNEXPECTED, "not open");
    // A length estimated from the bit rate is not accepted here, even though GetDuration would
    // return it; such streams go on to the packet count.
    if (m_format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE && GetDuration(duration)) return S_OK;
    const AVStream* stream = m_format->streams[m_stream];
    const LONGLONG start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    int err = av_seek_frame(m_format, m_stream, start, AVSEEK_FLAG_BACKWARD);
    // If the stream cannot seek to its own start time, try time 0 of the whole container and
    // accept a position that is not a key frame.
    if (err < 0) err = av_seek_frame(m_format, -1, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    if (err < 0) return Fail(E_FAIL, "cannot seek: " + ErrorText(err));
    LONGLONG total = 0;
    HRESULT hr = S_OK;
    for (int readErrors = 0;;) {
        err = av_read_frame(m_format, m_packet);
        if (err == AVERROR_EOF) break;
        if (err < 0) {
            if ((err == AVERROR_INVALIDDATA || err == AVERROR(EAGAIN)) && ++readErrors < kMaxConsecutiveReadErrors)
                continue;
            // The failure is kept in hr instead of being returned at once, so that the read
            // position is still restored below.
            hr = Fail(HRESULT_FROM_WIN32(ERROR_READ_FAULT), "read error: " + ErrorText(err));
            break;
        }
        readErrors = 0;
        // Lengths are summed in stream time base units and converted once at the end, which avoids
        // adding up a rounding error per packet.
        if (m_packet->stream_index == m_stream && m_packet->duration > 0) total += m_packet->duration;
        av_packet_unref(m_packet);
    }
    // The demuxer has moved: the decoder goes back to where reading was.
    if (HRESULT restored = SeekToFrame(m_position); FAILED(restored)) return restored;
    if (FAILED(hr)) return hr;
    if (total > 0) {
        *duration = av_rescale_q(total, stream->time_base, AVRational{1, kUnitsPerSecond});
        return S_OK;
    }
    // Packets without lengths: the container's guess is all there is.
    return GetDuration(duration) ? S_OK : Fail(VFW_E_UNKNOWN_FILE_TYPE, "the stream has no length");
}

// Loops until the request is filled, the stream ends or decoding fails. A failure is held in
// m_failure while frames already copied are returned with S_OK; a later call that has nothing to
// deliver returns it, and it stays until a seek or Close resets it. A request for 0 frames skips
// the loop and gets S_FALSE unless a failure is held.
HRESULT CFfmpegDecoder::Read(std::int16_t* out, std::size_t frames, std::size_t* framesRead) {
    if (framesRead) *framesRead = 0;
    if (!out || !framesRead) return E_POINTER;
    if (!m_format) return Fail(E_UNEXPECTED, "not open");
    const std::size_t channels = m_output.channels;
    std::size_t done = 0;
    while (done < frames) {
        // m_pending holds samples, while m_pendingOffset and the result count frames. With 2304
        // stereo samples and an offset of 1000, 2304 / 2 - 1000 = 152 frames are left.
        const std::size_t available = m_pending.size() / channels - m_pendingOffset;
        if (available > 0) {
            const std::size_t n = std::min(available, frames - done);
            std::memcpy(out + done * channels, m_pending.data() + m_pendingOffset * channels,
                        n * channels * sizeof(std::int16_t));
            m_pendingOffset += n;
            done += n;
            m_position += static_cast<LONGLONG>(n);
            continue;
        }
        m_pending.clear();
        m_pendingOffset = 0;
        // Tested only after the pending frames are used up, because the last DecodeMore may set
        // m_ended and still append the resampler's tail.
        if (m_ended || FAILED(m_failure)) break;
        if (HRESULT hr = DecodeMore(); FAILED(hr)) m_failure = hr;
    }
    *framesRead = done;
    if (done > 0) return S_OK;
    return FAILED(m_failure) ? m_failure : S_FALSE;
}

// Asks the decoder for a frame first and reads a packet only when it answers EAGAIN, since one
// packet can yield several frames or none. That order also means the decoder has room when a
// packet is sent. On S_OK, m_frame holds the frame until the caller releases it.
HRESULT CFfmpegDecoder::NextFrame() {
    for (;;) {
        if (m_decoderEnded) return S_FALSE;
        int err = avcodec_receive_frame(m_codec, m_frame);
        if (err == 0) return S_OK;
        if (err == AVERROR_EOF) {
            m_decoderEnded = true;
            return S_FALSE;
        }
        if (err != AVERROR(EAGAIN)) {
            if (err == AVERROR(ENOMEM)) return Fail(E_OUTOFMEMORY, "out of memory while decoding");
            // Other decoder errors concern the data just decoded, so they are counted and the loop
            // asks again.
            ++m_corruptPackets;
            continue;
        }
        if (m_demuxEnded) {
            // At the end of the file, one null packet puts the decoder into draining mode so that
            // it gives up the frames it still holds. If it asks for input even after that, the
            // stream counts as ended; otherwise this loop could go round forever.
            if (m_flushSent) {
                m_decoderEnded = true;
                return S_FALSE;
            }
            m_flushSent = true;
            avcodec_send_packet(m_codec, nullptr);
            continue;
        }
        err = av_read_frame(m_format, m_packet);
        if (err == AVERROR_EOF) {
            m_demuxEnded = true;
            continue;
        }
        if (err < 0) {
            if (err == AVERROR(ENOMEM)) return Fail(E_OUTOFMEMORY, "out of memory while reading");
            if (err != AVERROR_INVALIDDATA && err != AVERROR(EAGAIN))
                return Fail(HRESULT_FROM_WIN32(ERROR_READ_FAULT), "read error: " + ErrorText(err));
            ++m_corruptPackets;
            // Counts failures in a row; a good packet sets the count back to 0. Without the limit,
            // a file whose remainder is unreadable could keep the loop busy indefinitely.
            if (++m_consecutiveReadErrors >= kMaxConsecutiveReadErrors)
                return Fail(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "no valid data: " + ErrorText(err));
            continue;
        }
        m_consecutiveReadErrors = 0;
        if (m_packet->stream_index == m_stream) {
            err = avcodec_send_packet(m_codec, m_packet);
            if (err == AVERROR(ENOMEM)) {
                av_packet_unref(m_packet);
                return Fail(E_OUTOFMEMORY, "out of memory while decoding");
            }
            // A packet the decoder refuses is corrupt: skip it and go on with the next.
            if (err < 0) ++m_corruptPackets;
        }
        // Sending does not take over the caller's packet, so the reference is released here for
        // other streams' packets and refused ones too.
        av_packet_unref(m_packet);
    }
}

HRESULT CFfmpegDecoder::DecodeMore() {
    HRESULT hr = NextFrame();
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) {
        // Drain what the resampler still holds, then the stream is over.
        hr = ConvertFrame(nullptr);
        // Set even when the drain fails, so decoding does not continue past the end.
        m_ended = true;
        return hr;
    }
    hr = ConvertFrame(m_frame);
    av_frame_unref(m_frame);
    return hr;
}

// Makes m_swr fit the frame's format, keeping the present one when rate, channel count, sample
// format and channel mask all match. Keeping it matters because the resampler carries samples over
// from one frame to the next.
HRESULT CFfmpegDecoder::ConfigureResampler(const AVFrame& frame) {
    AVChannelLayout in{};
    // Some streams give a channel count without saying which speakers are meant. The default
    // layout for that count is then assumed, with the native channel count as the fallback.
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame.ch_layout.nb_channels <= 0) {
        const int count = frame.ch_layout.nb_channels > 0 ? frame.ch_layout.nb_channels : m_native.channels;
        av_channel_layout_default(&in, count);
    } else if (av_channel_layout_copy(&in, &frame.ch_layout) < 0) {
        return Fail(E_OUTOFMEMORY, "out of memory");
    }
    // Only a native-order layout has its speakers described by the mask; other orders are compared
    // as 0.
    const std::uint64_t mask = in.order == AV_CHANNEL_ORDER_NATIVE ? in.u.mask : 0;
    if (m_swr && frame.sample_rate == m_swrInRate && in.nb_channels == m_swrInChannels &&
        frame.format == m_swrInFormat && mask == m_swrInMask) {
        av_channel_layout_uninit(&in);
        return S_OK;
    }
    // The decoder changed its format mid-stream: hand out what the old resampler holds first.
    if (m_swr) {
        // This must run before swr_free, as the held samples go with the resampler. The call
        // cannot recurse further, because ConvertFrame skips ConfigureResampler when given null.
        if (HRESULT hr = ConvertFrame(nullptr); FAILED(hr)) {
            av_channel_layout_uninit(&in);
            return hr;
        }
        swr_free(&m_swr);
    }
    AVChannelLayout out{};
    av_channel_layout_default(&out, m_output.channels);
    int err = swr_alloc_set_opts2(&m_swr, &out, AV_SAMPLE_FMT_S16, static_cast<int>(m_output.rate), &in,
                                  static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
    av_channel_layout_uninit(&out);
    av_channel_layout_uninit(&in);
    if (err >= 0) err = swr_init(m_swr);
    if (err < 0) {
        swr_free(&m_swr);
        return Fail(E_FAIL, "cannot convert the decoded format: " + ErrorText(err));
    }
    m_swrInRate = frame.sample_rate;
    m_swrInChannels = frame.ch_layout.nb_channels > 0 ? frame.ch_layout.nb_channels : m_native.channels;
    m_swrInFormat = frame.format;
    m_swrInMask = mask;
    return S_OK;
}

HRESULT CFfmpegDecoder::ConvertFrame(const AVFrame* frame) {
    if (frame) {
        if (frame->nb_samples <= 0) return S_OK;
        if (HRESULT hr = ConfigureResampler(*frame); FAILED(hr)) return hr;
    } else if (!m_swr) {
        return S_OK;
    }
    const int inFrames = frame ? frame->nb_samples : 0;
    const int capacity = swr_get_out_samples(m_swr, inFrames);
    if (capacity <= 0) return S_OK;
    const std::size_t channels = m_output.channels;
    const std::size_t base = m_pending.size();
    m_pending.resize(base + static_cast<std::size_t>(capacity) * channels);
    auto* outPlane = reinterpret_cast<std::uint8_t*>(m_pending.data() + base);
    const int converted = swr_convert(
        m_swr, &outPlane, capacity, frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr, inFrames);
    if (converted < 0) {
        m_pending.resize(base);
        return Fail(E_FAIL, "cannot convert decoded audio: " + ErrorText(converted));
    }
    m_pending.resize(base + static_cast<std::size_t>(converted) * channels);
    // After a seek, the frames before the target are decoded only to be dropped.
    const LONGLONG first = m_decodedIndex;
    m_decodedIndex += converted;
    if (first < m_discardUntil) {
        const auto drop = static_cast<std::size_t>(std::min<LONGLONG>(m_discardUntil - first, converted));
        m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(base),
                        m_pending.begin() + static_cast<std::ptrdiff_t>(base + drop * channels));
    }
    return S_OK;
}

// Clears what belongs to the old position: frames buffered in the decoder, resampler history,
// pending output, the end flags and a held failure. The three timeline counters are left for
// SeekToFrame to set, and m_corruptPackets goes on counting.
void CFfmpegDecoder::ResetAfterSeek() {
    avcodec_flush_buffers(m_codec);
    av_frame_unref(m_frame);
    swr_free(&m_swr);
    m_swrInRate = 0;
    m_pending.clear();
    m_pendingOffset = 0;
    m_demuxEnded = false;
    m_flushSent = false;
    m_decoderEnded = false;
    m_ended = false;
    m_failure = S_OK;
    m_consecutiveReadErrors = 0;
}

HRESULT CFfmpegDecoder::Seek(REFERENCE_TIME position) {
    if (!m_format) return Fail(E_UNEXPECTED, "not open");
    if (position < 0) return Fail(E_INVALIDARG, "negative position");
    // Scales time to output frames, so 15,000,000 units (1.5 s) at 44100 Hz become frame 66150.
    return SeekToFrame(av_rescale(position, m_output.rate, kUnitsPerSecond));
}

// Lands before the target, places the first decoded frame on the timeline and lets ConvertFrame
// drop what precedes the target. A landing that fails, yields nothing, has no timestamp or lies
// after the target leads to another try from further back. The target is in output frames, and the
// stream must be open.
HRESULT CFfmpegDecoder::SeekToFrame(LONGLONG target) {
    const AVStream* stream = m_format->streams[m_stream];
    const LONGLONG start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const LONGLONG targetMs = av_rescale(target, 1000, m_output.rate);
    REFERENCE_TIME duration = 0;
    // At or past the known end nothing needs decoding. The demuxer is left where it is, and
    // m_ended makes Read return S_FALSE with the position reported as the target.
    if (GetDuration(&duration) && target >= av_rescale(duration, m_output.rate, kUnitsPerSecond)) {
        ResetAfterSeek();
        m_ended = true;
        m_decodedIndex = m_discardUntil = m_position = target;
        return S_OK;
    }

    constexpr int kAttempts = static_cast<int>(std::size(kSeekPrerollMs)) + 1;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // The last attempt starts from the beginning, and so does an earlier one whose preroll
        // reaches back to 0. For a target at 5000 ms the landings are 4900, 4000 and then 0, since
        // 5000 <= 10000. An attempt from the start returns in all cases, so the loop does not
        // repeat it.
        const bool fromStart = attempt == kAttempts - 1 || targetMs <= kSeekPrerollMs[attempt];
        const LONGLONG landingMs = fromStart ? 0 : targetMs - kSeekPrerollMs[attempt];
        const LONGLONG timestamp = start + av_rescale_q(landingMs, AVRational{1, 1000}, stream->time_base);
        int err = av_seek_frame(m_format, m_stream, timestamp, AVSEEK_FLAG_BACKWARD);
        if (err < 0 && fromStart) err = av_seek_frame(m_format, -1, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        if (err < 0) {
            if (fromStart) return Fail(E_FAIL, "cannot seek: " + ErrorText(err));
            continue;
        }
        // Must come before NextFrame: a decoder that had reached its end would otherwise report
        // S_FALSE at once, and old buffered frames could be taken for the landing.
        ResetAfterSeek();
        HRESULT hr = NextFrame();
        if (FAILED(hr)) return hr;
        if (hr == S_FALSE) {
            // Nothing after the landing point: the target is past the end, or the landing was wrong.
            if (!fromStart) continue;
            m_ended = true;
            m_decodedIndex = m_discardUntil = m_position = target;
            return S_OK;
        }
        const LONGLONG pts = FrameTime(*m_frame);
        LONGLONG index = 0;
        if (pts != AV_NOPTS_VALUE) {
            const int inRate = m_frame->sample_rate > 0 ? m_frame->sample_rate : static_cast<int>(m_native.rate);
            // Measured from the first frame's own index, which cancels a constant offset in the
            // decoder's stamps. If the first frame gave 1105, a landing stamped 45205 is sample
            // 44100.
            LONGLONG inIndex = InputIndex(pts, inRate) - m_firstFrameIndex;
            if (m_snapFrames > 0) {
                // Rounds to the nearest multiple of the frame size, with the half added away from
                // zero so negative values round alike. For 2048-sample frames at 44100 Hz, a stamp
                // of 464 ms gives 20462; (20462 + 1024) / 2048 = 10, so it snaps to 20480. The
                // difference of 18 is within the tolerance of 46.
                const LONGLONG snapped =
                    (inIndex + (inIndex >= 0 ? m_snapFrames : -m_snapFrames) / 2) / m_snapFrames * m_snapFrames;
                if (std::abs(snapped - inIndex) <= m_snapTolerance) inIndex = snapped;
            }
            // From here on the index is in output frames, the unit of target: input sample 44100
            // at 44100 Hz is frame 48000 at 48000 Hz.
            index = av_rescale(inIndex, m_output.rate, inRate);
        } else if (!fromStart) {
            continue;  // cannot place this landing on the timeline; decode from the start instead
        }
        // Discarding can only move forward, so a landing after the target cannot be used while an
        // earlier one is still to be tried.
        if (index > target && !fromStart) continue;
        m_decodedIndex = std::max<LONGLONG>(index, 0);
        m_discardUntil = target;
        m_position = target;
        // The frame used to place the landing may already contain the target, so it goes through
        // the same conversion and dropping as later ones. The counters above must be set first,
        // because ConvertFrame reads them.
        hr = ConvertFrame(m_frame);
        av_frame_unref(m_frame);
        return hr;
    }
    return Fail(E_FAIL, "cannot seek");
}
