/*
 * Checks CEqualizerCore at three depths: the taps and window it designs, its handling of input in
 * blocks, and the gain a steady tone ends up with. BuildFilterTable sets the filter,
 * ProcessSamples takes input and TakeOutput hands over what is finished; Feed drives the last two
 * in a loop. Output j lines up with input j, so results are compared index by index with the
 * input, with a direct convolution or with a second core. Output appears only as blocks fill, so a
 * run ends kH samples short of its last full block.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "engine/filters/EqualizerCore.h"

namespace {

constexpr int kBits = 14;
// 8191 is 2^13 - 1, an odd count, so there is a single centre tap, at index kH = (8191 - 1) / 2 =
// 4095. kN is also the number of input samples that completes a block.
constexpr int kN = 8191;
constexpr int kH = 4095;

using Gains = std::array<double, kEqualizerBandCount>;

Gains Flat() {
    Gains g;
    g.fill(1.0);
    return g;
}

// Gains from band levels as the filter forms them: 20 is unity, each step one dB.
Gains RandomGains(unsigned seed) {
    std::mt19937 rng(seed);
    // Level 0 gives 10^1 = 10 (+20 dB), 20 gives 1 and 40 gives 10^-1 = 0.1 (-20 dB), so a higher
    // level means a lower gain. A gain of 10 can occur, which matters where a test has to pick a
    // different one.
    std::uniform_int_distribution<int> level(0, 40);
    Gains g;
    for (double& v : g) v = std::pow(10.0, (level(rng) - 20) * -0.05);
    return g;
}

// White noise has energy across the whole spectrum, so a filter that differs in a band below half
// the rate shows up in the output.
std::vector<double> Noise(int n, unsigned seed, double amplitude = 0.5) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-amplitude, amplitude);
    std::vector<double> x(n);
    for (double& v : x) v = dist(rng);
    return x;
}

std::vector<double> Sine(int n, double frequency, double rate) {
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) x[i] = 0.5 * std::sin(2.0 * std::numbers::pi * frequency * i / rate);
    return x;
}

// Feeds the input in chunks of the given sizes (cycled) and collects every output.
std::vector<double> Feed(CEqualizerCore& core, const std::vector<double>& in, const std::vector<int>& chunks = {1000}) {
    std::vector<double> out;
    std::size_t pos = 0;
    for (std::size_t c = 0; pos < in.size(); ++c) {
        // The last chunk is cut to what remains, so a size of 1 << 20 means one call with the
        // whole input. Sizes must be positive: with zeros alone, pos would never advance.
        const int n = std::min<int>(chunks[c % chunks.size()], static_cast<int>(in.size() - pos));
        core.ProcessSamples(in.data() + pos, n);
        pos += n;
        int count = 0;
        const double* data = core.TakeOutput(&count);
        out.insert(out.end(), data, data + count);
    }
    return out;
}

// The range is half-open and must not be empty, since its length is the divisor.
double Rms(const std::vector<double>& x, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += x[i] * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

TEST(EqualizerCore, TapsAreSymmetricAndFlatGainsGiveASingleUnitTap) {
    CEqualizerCore core(kBits);
    ASSERT_EQ(core.WindowLength(), kN);
    std::vector<float> taps(kN);
    for (double rate : {8000.0, 32000.0, 44100.0, 48000.0}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        const Gains gains = RandomGains(static_cast<unsigned>(rate));
        core.DesignTaps(gains.data(), rate, taps.data());
        // Mirror symmetry about kH gives every frequency the same delay of kH samples. That is why
        // dropping kH samples at the start is enough to line output up with input.
        for (int n = 1; n <= kH; ++n) ASSERT_EQ(taps[kH + n], taps[kH - n]) << "offset " << n;

        const Gains flat = Flat();
        core.DesignTaps(flat.data(), rate, taps.data());
        EXPECT_NEAR(taps[kH], 1.0f, 1e-6);
        for (int i = 0; i < kN; ++i) {
            if (i == kH) continue;
            ASSERT_LT(std::abs(taps[i]), 1e-6f) << "tap " << i;
        }
    }
}

TEST(EqualizerCore, WindowIsKaiserForNinetySixDecibels) {
    CEqualizerCore core(kBits);
    const double alpha = 0.1102 * (96.0 - 8.7);
    const double norm = std::cyl_bessel_i(0.0, alpha);
    for (int n : {0, 1, 100, kH / 2, kH - 1, kH, -kH / 3, -kH}) {
        SCOPED_TRACE("offset " + std::to_string(n));
        const double r = 2.0 * n / (kN - 1);
        // At n = kH, r is 8190 / 8190 = 1, the root is 0 and the Bessel term is 1, leaving 1 /
        // norm, the window's smallest value. The tolerance is scaled by the expected value so that
        // the small edge values are checked as strictly as the centre.
        const double want = std::cyl_bessel_i(0.0, alpha * std::sqrt(1.0 - r * r)) / norm;
        EXPECT_NEAR(core.Window(n), want, want * 1e-5);
    }
    EXPECT_NEAR(core.Window(kH), 5.09e-4, 0.01e-4);
}

TEST(EqualizerCore, FlatGainsPassTheSignalWithoutDelay) {
    CEqualizerCore core(kBits);
    const Gains flat = Flat();
    core.BuildFilterTable(flat.data(), 44100.0);
    const std::vector<double> in = Noise(5 * kN, 1);
    const std::vector<double> out = Feed(core, in, {1024, 333, 8191, 5000});
    // Five full blocks leave nothing pending, so 5 * 8191 - 4095 = 36860 samples come out, however
    // the chunks divide the input.
    ASSERT_EQ(out.size(), in.size() - core.PendingSamples() - kH);
    for (std::size_t j = 0; j < out.size(); ++j) ASSERT_NEAR(out[j], in[j], 1e-6) << "sample " << j;
}

// The same taps applied by direct convolution in double precision: sample j of the run is
// input j filtered, the centre tap aligned with it.
std::vector<double> DirectConvolution(const std::vector<float>& taps, const std::vector<double>& in,
                                      std::size_t count) {
    std::vector<double> out(count);
    for (std::size_t j = 0; j < count; ++j) {
        double sum = 0.0;
        for (int i = 0; i < kN; ++i) {
            // Tap i = kH meets in[j]; lower taps reach up to kH samples ahead and higher ones as
            // far back. For j = 0, taps above kH fall before the input and count as silence, as
            // they do at the start of a run.
            const long long m = static_cast<long long>(j) + kH - i;
            if (m >= 0 && m < static_cast<long long>(in.size())) sum += taps[i] * in[m];
        }
        out[j] = sum;
    }
    return out;
}

TEST(EqualizerCore, OutputMatchesDirectConvolution) {
    struct Row {
        const char* name;
        double rate;
        unsigned seed;
        std::vector<int> chunks;
    };
    const Row rows[] = {
        {"44.1 kHz, small chunks", 44100.0, 5, {1024}},
        {"48 kHz, uneven chunks", 48000.0, 6, {7, 9000, 4096, 1}},
        {"8 kHz, one call", 8000.0, 7, {1 << 20}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CEqualizerCore core(kBits);
        const Gains gains = RandomGains(row.seed);
        std::vector<float> taps(kN);
        core.DesignTaps(gains.data(), row.rate, taps.data());
        core.BuildFilterTable(gains.data(), row.rate);

        const std::vector<double> in = Noise(3 * kN + 77, row.seed);
        const std::vector<double> out = Feed(core, in, row.chunks);
        // The input is 24650 samples, three blocks and 77 more. The 77 stay pending, and 3 * 8191
        // - 4095 = 20478 come out. The last of these looks ahead to input 24572, the end of the
        // third block, so the reference needs nothing from the pending part.
        ASSERT_EQ(out.size(), static_cast<std::size_t>(3 * kN - kH));
        const std::vector<double> want = DirectConvolution(taps, in, out.size());
        for (std::size_t j = 0; j < out.size(); ++j) ASSERT_NEAR(out[j], want[j], 1e-5) << "sample " << j;
    }
}

TEST(EqualizerCore, ResetStartsARunFreeOfThePreviousOne) {
    const Gains gains = RandomGains(21);
    CEqualizerCore used(kBits);
    used.BuildFilterTable(gains.data(), 44100.0);
    // The extra 4000 samples leave a part-filled block as well as the tail of the earlier blocks,
    // so the reset has both to clear. The louder noise makes any leftover easier to see.
    Feed(used, Noise(2 * kN + 4000, 22, 1.0));
    used.ResetBuffers();
    EXPECT_EQ(used.PendingSamples(), 0);

    CEqualizerCore fresh(kBits);
    fresh.BuildFilterTable(gains.data(), 44100.0);
    const std::vector<double> in = Noise(2 * kN, 23);
    // The table is not built again after the reset, so this also shows that ResetBuffers keeps the
    // design. Both cores do the same arithmetic on the same input, hence the exact comparison.
    const std::vector<double> got = Feed(used, in);
    const std::vector<double> want = Feed(fresh, in);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t j = 0; j < got.size(); ++j) ASSERT_EQ(got[j], want[j]) << "sample " << j;
}

TEST(EqualizerCore, BlockAccounting) {
    // The marker has to differ from the zero and negative counts that the rows pass to
    // ProcessSamples.
    constexpr int kReset = std::numeric_limits<int>::min();
    struct Step {
        int count;  // kReset: ResetBuffers
        int output;
        int pending;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
    };
    // Trace of the row with several blocks: 3 * 8191 + 5 samples fill three blocks; the first
    // gives 8191 - 4095 = 4096, the other two 8191 each, 20478 in all, and 5 stay pending. After a
    // reset the next block is a first block again and gives 4096.
    const Row rows[] = {
        {"fewer than a block is held", {{100, 0, 100}, {kN - 101, 0, kN - 1}}},
        {"first block gives N - H, later ones N", {{kN, kN - kH, 0}, {kN, kN, 0}, {kN, kN, 0}}},
        {"the last missing sample completes a block", {{kN - 1, 0, kN - 1}, {1, kN - kH, 0}}},
        {"several blocks in one call", {{3 * kN + 5, kN - kH + 2 * kN, 5}}},
        {"reset drops held samples", {{kN + 10, kN - kH, 10}, {kReset, 0, 0}, {kN, kN - kH, 0}}},
        {"zero and negative counts take nothing", {{0, 0, 0}, {-5, 0, 0}, {20, 0, 20}, {-1, 0, 20}}},
    };
    const Gains flat = Flat();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CEqualizerCore core(kBits);
        core.BuildFilterTable(flat.data(), 44100.0);
        const std::vector<double> in = Noise(4 * kN, 3);
        for (std::size_t s = 0; s < row.steps.size(); ++s) {
            const Step& step = row.steps[s];
            SCOPED_TRACE("step " + std::to_string(s));
            if (step.count == kReset) {
                EXPECT_EQ(core.ResetBuffers(), 0);
            } else {
                // Each step reads from the start of the noise again, since only the counts matter
                // here. The largest step, 24578 samples, fits within the 32764 available.
                core.ProcessSamples(in.data(), step.count);
            }
            // Starting from -1 shows that TakeOutput writes the count even when there is no
            // output.
            int count = -1;
            core.TakeOutput(&count);
            EXPECT_EQ(count, step.output);
            EXPECT_EQ(core.PendingSamples(), step.pending);
        }
    }
}

TEST(EqualizerCore, SilentUntilTheFirstDesign) {
    CEqualizerCore core(kBits);
    const std::vector<double> out = Feed(core, Noise(2 * kN, 4));
    // Without a design the block accounting is unchanged: 2 * 8191 - 4095 = 12287 samples come
    // out, all of them zero.
    ASSERT_EQ(out.size(), static_cast<std::size_t>(2 * kN - kH));
    for (double v : out) ASSERT_EQ(v, 0.0);
}

TEST(EqualizerCore, DesignForARateOfZeroOrLessChangesNothing) {
    const Gains gains = RandomGains(31);
    const Gains other = RandomGains(32);
    const std::vector<double> in = Noise(2 * kN, 33);

    CEqualizerCore reference(kBits);
    reference.BuildFilterTable(gains.data(), 48000.0);
    const std::vector<double> want = Feed(reference, in);

    // NaN is listed because every ordered comparison with it is false, so a guard written as rate
    // <= 0 would let it through.
    for (double bad : {0.0, -1.0, -48000.0, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE("rate " + std::to_string(bad));
        CEqualizerCore core(kBits);
        core.BuildFilterTable(gains.data(), 48000.0);
        core.BuildFilterTable(other.data(), bad);
        EXPECT_EQ(Feed(core, in), want);

        CEqualizerCore blank(kBits);
        blank.BuildFilterTable(gains.data(), bad);
        for (double v : Feed(blank, in)) ASSERT_EQ(v, 0.0);
    }
}

TEST(EqualizerCore, OnlyTheLastDesignBeforeAProcessCallIsTaken) {
    const Gains a = RandomGains(41);
    const Gains b = RandomGains(42);
    const Gains c = RandomGains(43);
    // The 100 samples beyond the first block are still pending when the next design arrives, so
    // the second half of the test changes the filter with a block part-filled.
    const std::vector<double> first = Noise(kN + 100, 44);
    const std::vector<double> second = Noise(2 * kN, 45);

    CEqualizerCore twice(kBits);
    twice.BuildFilterTable(a.data(), 44100.0);
    twice.BuildFilterTable(b.data(), 44100.0);
    CEqualizerCore once(kBits);
    once.BuildFilterTable(b.data(), 44100.0);
    EXPECT_EQ(Feed(twice, first), Feed(once, first));

    // Mid-stream the same holds, and the new table applies from the next block on.
    twice.BuildFilterTable(c.data(), 44100.0);
    twice.BuildFilterTable(a.data(), 44100.0);
    once.BuildFilterTable(a.data(), 44100.0);
    EXPECT_EQ(Feed(twice, second), Feed(once, second));
}

TEST(EqualizerCore, BandsAboveHalfTheRateHaveNoEffect) {
    struct Row {
        double rate;
        int firstInert;
    };
    // Half the rate is 16000 Hz in the first row and 4000 Hz in the second; firstInert is the
    // lowest band lying wholly above that.
    const Row rows[] = {{32000.0, 17}, {8000.0, 13}};
    const std::vector<double> in = Noise(2 * kN, 51);
    for (const Row& row : rows) {
        SCOPED_TRACE("rate " + std::to_string(row.rate));
        const Gains base = RandomGains(52);
        CEqualizerCore reference(kBits);
        reference.BuildFilterTable(base.data(), row.rate);
        const std::vector<double> want = Feed(reference, in);

        Gains inert = base;
        // The replacement must differ from the base gain, or the comparison would prove nothing: a
        // base of 10 becomes 1, anything else becomes 10.
        for (int b = row.firstInert; b < kEqualizerBandCount; ++b) inert[b] = base[b] == 10.0 ? 1.0 : 10.0;
        CEqualizerCore core(kBits);
        core.BuildFilterTable(inert.data(), row.rate);
        EXPECT_EQ(Feed(core, in), want);

        // The band below them still counts: it reaches up to half the rate.
        Gains live = base;
        live[row.firstInert - 1] = base[row.firstInert - 1] == 10.0 ? 1.0 : 10.0;
        CEqualizerCore changed(kBits);
        changed.BuildFilterTable(live.data(), row.rate);
        EXPECT_NE(Feed(changed, in), want);
    }
}

// The geometric mean, the middle of the band on a logarithmic scale: edges of 1000 and 4000 Hz
// would give 2000 Hz. The top band has no upper edge of its own and ends at half the rate. Band 0
// must not be passed, as its lower edge would be read from index -1.
double BandCentre(int band, double rate) {
    const double upper = band == kEqualizerBandCount - 1 ? rate / 2.0 : kEqualizerBandEdges[band];
    return std::sqrt(kEqualizerBandEdges[band - 1] * upper);
}

// Gain in dB of a steady tone through a design, measured on the output after the filter has
// filled (output j is aligned with input j, so the two windows hold the same cycles).
double ToneGainDb(const Gains& gains, double rate, double frequency) {
    CEqualizerCore core(kBits);
    core.BuildFilterTable(gains.data(), rate);
    const std::vector<double> in = Sine(4 * kN, frequency, rate);
    const std::vector<double> out = Feed(core, in, {4 * kN});
    // Four blocks in give 28669 samples out, so the window from 8191 to 24573 lies inside the
    // output. It starts beyond the first kH samples, where the filter still reaches back to before
    // the tone began.
    return 20.0 * std::log10(Rms(out, kN, 3 * kN) / Rms(in, kN, 3 * kN));
}

TEST(EqualizerCore, BandCentresGetTheirBandsGain) {
    // Bands 4 and up (above 185 Hz) are wider than the window's transition band.
    for (double rate : {44100.0, 48000.0}) {
        for (int band = 4; band < kEqualizerBandCount; ++band) {
            for (double gain : {0.1, 10.0}) {
                SCOPED_TRACE("rate " + std::to_string(rate) + " band " + std::to_string(band) + " gain " +
                             std::to_string(gain));
                Gains gains = Flat();
                gains[band] = gain;
                EXPECT_NEAR(ToneGainDb(gains, rate, BandCentre(band, rate)), 20.0 * std::log10(gain), 0.1);
                // The control tone sits two bands away, leaving a whole band between it and the
                // changed one; the top two bands look downwards instead. It must stay at 0 dB
                // while the band itself moves by 20 dB up or down.
                const int away = band + 2 < kEqualizerBandCount ? band + 2 : band - 2;
                EXPECT_NEAR(ToneGainDb(gains, rate, BandCentre(away, rate)), 0.0, 0.1) << "band " << away;
            }
        }
    }
}

}  // namespace
