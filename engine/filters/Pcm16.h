#pragma once
// 16-bit PCM <-> float for the SoundTouch processor, which works on floats in -1..1. The way
// back saturates: time-stretched and pitch-shifted audio overshoots +-1.0 on loud passages,
// and wrapping would turn every overshoot into a full-scale click.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

inline float FloatFromPcm16(std::int16_t sample) { return static_cast<float>(sample) / 32768.0f; }

// Nearest 16-bit value of x x 32768, held within -32768..32767; not-a-number gives 0.
inline std::int16_t Pcm16FromFloat(float x) {
    const float v = x * 32768.0f;
    if (std::isnan(v)) return 0;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<std::int16_t>(std::lrintf(v));
}

// The 16-bit side is a byte buffer of native-order samples: a media sample's data carries no
// alignment promise.
inline void Pcm16ToFloat(const void* in, float* out, std::size_t count) {
    const auto* bytes = static_cast<const unsigned char*>(in);
    for (std::size_t i = 0; i < count; ++i) {
        std::int16_t s;
        std::memcpy(&s, bytes + 2 * i, sizeof s);
        out[i] = FloatFromPcm16(s);
    }
}

inline void FloatToPcm16(const float* in, void* out, std::size_t count) {
    auto* bytes = static_cast<unsigned char*>(out);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int16_t s = Pcm16FromFloat(in[i]);
        std::memcpy(bytes + 2 * i, &s, sizeof s);
    }
}
