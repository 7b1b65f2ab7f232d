#pragma once
// What the end-to-end tests make and measure: 16-bit PCM WAV files written sample by sample
// (so a test knows every input sample), WAV files read back chunk by chunk, and the level of
// one frequency over a stretch of frames (a Hann-windowed single-bin transform), in dB.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace e2e {

struct Pcm {
    int rate = 0;
    int channels = 0;
    std::vector<std::int16_t> samples;  // interleaved
    std::size_t Frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
    std::int16_t At(std::size_t frame, int channel) const {
        return samples[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)];
    }
};

// `frames` frames of `value(frame, channel)` (full scale 1.0), rounded to 16 bits.
inline Pcm Synthesize(int rate, int channels, std::size_t frames,
                      const std::function<double(std::size_t, int)>& value) {
    Pcm pcm{rate, channels, {}};
    pcm.samples.reserve(frames * static_cast<std::size_t>(channels));
    for (std::size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            pcm.samples.push_back(static_cast<std::int16_t>(std::lround(std::clamp(value(f, c), -1.0, 1.0) * 32767.0)));
    return pcm;
}

// A sum of sines of `amplitude` each, the same on every channel.
inline Pcm Tones(const std::vector<double>& frequencies, double amplitude, int rate, int channels, std::size_t frames) {
    return Synthesize(rate, channels, frames, [&](std::size_t f, int) {
        double v = 0;
        for (double frequency : frequencies)
            v += amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(f) / rate);
        return v;
    });
}

inline void PutLe(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The raw little-endian samples, as a CD image holds them.
inline std::string RawBytes(const Pcm& pcm) {
    std::string out;
    for (std::int16_t s : pcm.samples) PutLe(out, static_cast<std::uint16_t>(s), 2);
    return out;
}

// A canonical 44-byte-header PCM WAV file.
inline bool WriteWav(const std::string& path, const Pcm& pcm) {
    const std::string data = RawBytes(pcm);
    const auto blockAlign = static_cast<std::uint32_t>(pcm.channels * 2);
    std::string out = "RIFF";
    PutLe(out, static_cast<std::uint32_t>(36 + data.size()), 4);
    out += "WAVEfmt ";
    PutLe(out, 16, 4);
    PutLe(out, 1, 2);
    PutLe(out, static_cast<std::uint32_t>(pcm.channels), 2);
    PutLe(out, static_cast<std::uint32_t>(pcm.rate), 4);
    PutLe(out, static_cast<std::uint32_t>(pcm.rate) * blockAlign, 4);
    PutLe(out, blockAlign, 2);
    PutLe(out, 16, 2);
    out += "data";
    PutLe(out, static_cast<std::uint32_t>(data.size()), 4);
    out += data;
    std::ofstream file(path, std::ios::binary);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}

struct WavRead {
    bool ok = false;
    std::string error;
    std::size_t dataOffset = 0;  // of the first audio byte in the file
    Pcm pcm;
};

// Reads a 16-bit PCM WAV file by its chunks; the data chunk must hold exactly the bytes its
// size names and end the file.
inline WavRead ReadWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), {});
    WavRead r;
    auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8)); };
    auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(&b[8], "WAVE", 4) != 0) {
        r.error = "not a RIFF/WAVE file";
        return r;
    }
    if (u32(4) != b.size() - 8) {
        r.error = "RIFF size " + std::to_string(u32(4)) + " for a file of " + std::to_string(b.size()) + " bytes";
        return r;
    }
    bool haveFormat = false;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = u32(at + 4);
        if (std::memcmp(&b[at], "fmt ", 4) == 0 && size >= 16 && at + 8 + size <= b.size()) {
            if (u16(at + 8) != 1 || u16(at + 22) != 16) {
                r.error = "not 16-bit PCM";
                return r;
            }
            r.pcm.channels = static_cast<int>(u16(at + 10));
            r.pcm.rate = static_cast<int>(u32(at + 12));
            haveFormat = true;
        } else if (std::memcmp(&b[at], "data", 4) == 0) {
            if (!haveFormat || at + 8 + size != b.size() || r.pcm.channels == 0 || size % (2u * r.pcm.channels) != 0) {
                r.error = "data chunk of " + std::to_string(size) + " bytes at " + std::to_string(at) +
                          " in a file of " + std::to_string(b.size());
                return r;
            }
            r.dataOffset = at + 8;
            r.pcm.samples.resize(size / 2);
            std::memcpy(r.pcm.samples.data(), &b[at + 8], size);
            r.ok = true;
            return r;
        }
        at += 8 + size + (size & 1);
    }
    r.error = "no data chunk";
    return r;
}

// The amplitude (fraction of full scale) of `frequency` in `channel` over frames
// [first, first + count): a Hann-windowed transform evaluated at that one frequency, so a tone
// there reads its own amplitude and tones a few hundred bins away read nothing.
inline double ToneAmplitude(const std::vector<std::int16_t>& samples, int channels, int channel, int rate,
                            double frequency, std::size_t first, std::size_t count) {
    const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
    if (first >= frames) return 0;
    count = std::min(count, frames - first);
    if (count < 2) return 0;
    double re = 0, im = 0, weights = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(count - 1));
        const double x =
            samples[(first + i) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)] / 32768.0;
        const double phase = 2 * M_PI * frequency * static_cast<double>(first + i) / rate;
        re += w * x * std::cos(phase);
        im -= w * x * std::sin(phase);
        weights += w;
    }
    return 2 * std::hypot(re, im) / weights;
}

inline double ToneAmplitude(const Pcm& pcm, int channel, double frequency, std::size_t first, std::size_t count) {
    return ToneAmplitude(pcm.samples, pcm.channels, channel, pcm.rate, frequency, first, count);
}

inline double Db(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace e2e
