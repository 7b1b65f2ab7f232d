#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/filters/GainRule.h"

namespace {

TEST(GainRule, ScalesTruncatesSaturatesAndMeasures) {
    struct Row {
        const char* name;
        float gain;
        std::vector<std::int16_t> in;
        std::vector<std::int16_t> out;
        double level;
    };
    const double k = 32768.0;
    const Row rows[] = {
        {"unity keeps the samples", 1.0f, {16384, -16384}, {16384, -16384}, (0.5 + 1.5) / 2},
        {"half truncates toward zero",
         0.5f,
         {32767, -32767, 3, -3},
         {16383, -16383, 1, -1},
         (16383 + (65536 - 16383) + 1 + 65535) / k / 4},
        {"double saturates where it would wrap", 2.0f, {20000, -20000}, {32767, -32768}, (32767 + 32768) / k / 2},
        {"one and a half saturates", 1.5f, {30000}, {32767}, 32767 / k},
        // 1.01f lies just below 1.01, so 10000 gives 10099.99... and truncates to 10099.
        {"the end of a fade (about 1.01) on a loud sample",
         1.01f,
         {32767, -32768, 10000},
         {32767, -32768, 10099},
         (32767 + 32768 + 10099) / k / 3},
        {"all -1 at unity", 1.0f, std::vector<std::int16_t>(8, -1), std::vector<std::int16_t>(8, -1), 65535 / k},
        {"digital silence", 1.0f, std::vector<std::int16_t>(8, 0), std::vector<std::int16_t>(8, 0), 0.0},
        {"gain 0 silences", 0.0f, {32767, -32768, 123}, {0, 0, 0}, 0.0},
        {"an inverting gain", -1.0f, {-32768, 1000}, {32767, -1000}, (32767 + 64536) / k / 2},
        {"a huge gain", 1e30f, {1, -1, 0}, {32767, -32768, 0}, (32767 + 32768) / k / 3},
    };
    for (const Row& row : rows) {
        std::vector<std::int16_t> samples = row.in;
        double level = -1.0;
        ASSERT_TRUE(ApplyGainAndMeasure(samples.data(), samples.size(), row.gain, &level)) << row.name;
        EXPECT_EQ(samples, row.out) << row.name;
        EXPECT_DOUBLE_EQ(level, row.level) << row.name;
        EXPECT_GE(level, 0.0) << row.name;
        EXPECT_LT(level, 2.0) << row.name;
    }
}

TEST(GainRule, AGainThatIsNotFiniteGivesSilenceNotUndefinedValues) {
    const float gains[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
    for (float gain : gains) {
        // An infinite gain must not saturate the way the finite 1e30 does above.
        EXPECT_EQ(GainSample(1000, gain), 0) << gain;
        // Zero times infinity is not a number either.
        EXPECT_EQ(GainSample(0, gain), 0) << gain;
    }
}

TEST(GainRule, NoWholeSampleKeepsTheLevel) {
    std::int16_t sample = 1234;
    double level = 0.75;
    EXPECT_FALSE(ApplyGainAndMeasure(&sample, 0, 0.5f, &level));
    EXPECT_EQ(level, 0.75);
    EXPECT_EQ(sample, 1234);
}

TEST(GainRule, WorksInPlaceAtAnOddAddress) {
    unsigned char bytes[8] = {};
    const std::int16_t in[3] = {1000, -1000, 32767};
    // The samples fill bytes 1 to 6, leaving bytes 0 and 7 as guards that must stay 0. memcpy is
    // used because this address may be misaligned for int16_t.
    std::memcpy(bytes + 1, in, sizeof in);
    double level = 0;
    ASSERT_TRUE(ApplyGainAndMeasure(bytes + 1, 3, 0.5f, &level));
    std::int16_t out[3];
    std::memcpy(out, bytes + 1, sizeof out);
    EXPECT_EQ(out[0], 500);
    EXPECT_EQ(out[1], -500);
    EXPECT_EQ(out[2], 16383);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[7], 0);
}

}  // namespace
