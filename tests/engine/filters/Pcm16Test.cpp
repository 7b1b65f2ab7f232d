/*
 * Checks the conversion between 16-bit samples and floats: single values for rounding and
 * saturation, then all 65536 sample values through both directions, then buffers at an odd
 * address. The scale is 32768 both ways, so the two directions undo each other exactly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "engine/filters/Pcm16.h"

namespace {

TEST(Pcm16, FloatBackToSixteenBitsSaturatesAndRounds) {
    struct Row {
        const char* name;
        float x;
        std::int16_t expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // At scale 32768, 1.0 would give 32768, one more than the type holds, so it clamps to 32767,
    // while -1.0 fits exactly. NaN has to become silence.
    const Row rows[] = {
        {"zero", 0.0f, 0},
        {"half", 0.5f, 16384},
        {"minus half", -0.5f, -16384},
        {"full scale", 1.0f, 32767},
        {"minus full scale", -1.0f, -32768},
        {"overshoot", 1.25f, 32767},
        {"negative overshoot", -1.25f, -32768},
        {"far overshoot", 1000.0f, 32767},
        {"infinity", inf, 32767},
        {"minus infinity", -inf, -32768},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 0},
        {"nearest, up", 100.6f / 32768.0f, 101},
        {"nearest, down", -100.4f / 32768.0f, -100},
        {"just below the top", 32766.4f / 32768.0f, 32766},
    };
    for (const Row& row : rows) EXPECT_EQ(Pcm16FromFloat(row.x), row.expected) << row.name;
}

TEST(Pcm16, EverySampleSurvivesTheRoundTrip) {
    std::vector<std::int16_t> all(65536);
    for (int i = 0; i < 65536; ++i) all[i] = static_cast<std::int16_t>(i - 32768);
    std::vector<float> floats(all.size());
    Pcm16ToFloat(all.data(), floats.data(), all.size());
    // The range is half open: -32768 gives exactly -1, and 32767 / 32768 stays just below 1.
    for (std::size_t i = 0; i < all.size(); ++i) {
        ASSERT_GE(floats[i], -1.0f) << all[i];
        ASSERT_LT(floats[i], 1.0f) << all[i];
    }
    std::vector<std::int16_t> back(all.size());
    FloatToPcm16(floats.data(), back.data(), back.size());
    EXPECT_EQ(back, all);
}

TEST(Pcm16, BuffersNeedNoAlignment) {
    // Samples at an odd address, as a media sample with a one-byte prefix holds them.
    unsigned char bytes[9] = {};
    const std::int16_t in[4] = {-32768, -1, 1, 32767};
    std::memcpy(bytes + 1, in, sizeof in);
    float floats[4];
    Pcm16ToFloat(bytes + 1, floats, 4);
    EXPECT_EQ(floats[0], -1.0f);
    EXPECT_EQ(floats[3], 32767.0f / 32768.0f);
    unsigned char out[9] = {};
    FloatToPcm16(floats, out + 1, 4);
    EXPECT_EQ(std::memcmp(out + 1, in, sizeof in), 0);
    // The byte in front of the output must stay untouched.
    EXPECT_EQ(out[0], 0);
}

}  // namespace
