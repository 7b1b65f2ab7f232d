/*
 * Scales 16-bit samples, writes them back and averages the level of the written values, so the
 * level reflects both gain and saturation.
 */
#include "engine/filters/GainRule.h"

#include <cmath>
#include <cstring>

std::int16_t GainSample(std::int16_t sample, float gain) {
    const double p = static_cast<double>(sample) * static_cast<double>(gain);
    // Comes first because NaN fails both range tests below, and converting it to an integer is
    // undefined.
    if (!std::isfinite(p)) return 0;
    // A sample of 20000 at gain 2 gives 40000 and is written as 32767.
    if (p >= 32767.0) return 32767;
    if (p <= -32768.0) return -32768;
    return static_cast<std::int16_t>(std::trunc(p));
}

bool ApplyGainAndMeasure(void* data, std::size_t count, float gain, double* level) {
    if (count == 0 || !data) return false;
    auto* bytes = static_cast<unsigned char*>(data);
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        std::int16_t s;
        std::memcpy(&s, bytes + 2 * i, sizeof s);
        s = GainSample(s, gain);
        std::memcpy(bytes + 2 * i, &s, sizeof s);
        sum += LevelContribution(s);
    }
    if (level) *level = sum / static_cast<double>(count);
    return true;
}
