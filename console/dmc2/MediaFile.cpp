/*
 * Opens a sound file through FFmpeg and works out how long its audio lasts. ProbeMediaLength has
 * OpenMediaFile check the path on disk and open it, then takes the container's duration or, when
 * that is absent or derived from the bit rate, lets CountPacketSeconds read to the end of the
 * file. A failure at any of these steps gives a length of 0.
 */
#include "console/dmc2/MediaFile.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <filesystem>
#include <system_error>

namespace {

// The demuxers of MP3, WAV, Ogg Vorbis, WMA and AIFF.
constexpr const char* kPlayedFormats = "mp3,wav,ogg,asf,aiff";

// Seconds of audio in the stream's packets.
double CountPacketSeconds(AVFormatContext* format, int stream) {
    AVPacket* packet = av_packet_alloc();
    if (!packet) return 0;
    int64_t total = 0;
    while (av_read_frame(format, packet) >= 0) {
        // Durations are in the stream's time base: at 1/44100, a total of 441,000 is 10 seconds.
        // Packets without a known duration add nothing.
        if (packet->stream_index == stream && packet->duration > 0) total += packet->duration;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return total * av_q2d(format->streams[stream]->time_base);
}

}  // namespace

HRESULT OpenMediaFile(const std::string& path, AVFormatContext** format) {
    *format = nullptr;
    if (path.empty()) return E_INVALIDARG;
    std::error_code error;
    // The error_code overloads report trouble through `error` where the plain ones would throw.
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return E_INVALIDARG;
    std::filesystem::file_status status = std::filesystem::status(absolute, error);
    if (!std::filesystem::exists(status)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (!std::filesystem::is_regular_file(status)) return E_ACCESSDENIED;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kPlayedFormats, 0);
    std::string url = "file:" + absolute.string();
    AVFormatContext* opened = nullptr;
    int result = avformat_open_input(&opened, url.c_str(), nullptr, &options);
    // avformat_open_input leaves the options it did not use in the dictionary, so it is freed on
    // success and failure alike. A failed open frees its own context.
    av_dict_free(&options);
    if (result < 0) return VFW_E_UNKNOWN_FILE_TYPE;
    *format = opened;
    return S_OK;
}

double ProbeMediaLength(const std::string& path) {
    AVFormatContext* format = nullptr;
    if (FAILED(OpenMediaFile(path, &format))) return 0;
    double seconds = 0;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (stream >= 0) {
            if (format->duration == AV_NOPTS_VALUE ||
                format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
                seconds = CountPacketSeconds(format, stream);
            } else {
                seconds = static_cast<double>(format->duration) / AV_TIME_BASE;
            }
        }
    }
    avformat_close_input(&format);
    return seconds > 0 ? seconds : 0;
}
