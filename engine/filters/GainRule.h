#pragma once
// The gain filter's arithmetic: each 16-bit sample times the gain, truncated toward zero and
// held within the 16-bit range, and the stream level of what was written.
#include <cstddef>
#include <cstdint>

// s x gain in double precision, truncated toward zero, saturated to -32768..32767; a product
// that is not finite gives 0.
std::int16_t GainSample(std::int16_t sample, float gain);

// The stream level contribution of one written sample: its 16-bit pattern read as an unsigned
// number, / 32768 (0 for 0, just under 2 for -1).
inline double LevelContribution(std::int16_t sample) {
    return static_cast<double>(static_cast<std::uint16_t>(sample)) / 32768.0;
}

// Scales `count` native-order 16-bit samples in place (`data` needs no alignment) and returns
// in *level the mean of their contributions. Without a whole sample (count 0) nothing is
// written, *level stays and the result is false.
bool ApplyGainAndMeasure(void* data, std::size_t count, float gain, double* level);
