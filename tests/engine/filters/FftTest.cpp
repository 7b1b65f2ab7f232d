/*
 * Checks CRealFft against transforms summed directly from their definitions in double precision,
 * then against itself in a round trip, and last for the sizes it refuses. Forward and Inverse work
 * in place on n floats, so each test keeps a copy of the input for the reference. Errors are
 * judged relative to the largest reference value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/filters/Fft.h"

namespace {

std::vector<float> RandomSignal(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> a(n);
    for (float& v : a) v = dist(rng);
    return a;
}

// cos and sin of 2 pi m / n for m = 0..n-1, so the naive sums cost one multiply-add per term.
struct Twiddles {
    explicit Twiddles(int n) : cosine(n), sine(n) {
        for (int m = 0; m < n; ++m) {
            const double w = 2.0 * std::numbers::pi * m / n;
            cosine[m] = std::cos(w);
            sine[m] = std::sin(w);
        }
    }
    std::vector<double> cosine;
    std::vector<double> sine;
};

// The forward transform straight from its packing's definition, in double precision.
std::vector<double> NaiveForward(const std::vector<float>& a) {
    const int n = static_cast<int>(a.size());
    const Twiddles w(n);
    std::vector<double> out(n);
    // Bins 0 and n / 2 of a real signal have no imaginary part, so both fit in the first two
    // slots, and bins 1 to n / 2 - 1 take a pair each. For n = 16, bin 7 lands in slots 14 and 15.
    for (int k = 0; k <= n / 2; ++k) {
        double re = 0.0;
        double im = 0.0;
        for (int j = 0; j < n; ++j) {
            // The twiddles repeat every n steps, so the product can be reduced: with n = 16, j = 5
            // and k = 7, 35 becomes 3.
            const int m = static_cast<int>((static_cast<long long>(j) * k) % n);
            re += a[j] * w.cosine[m];
            im += a[j] * w.sine[m];
        }
        if (k == 0) {
            out[0] = re;
        } else if (k == n / 2) {
            out[1] = re;
        } else {
            out[2 * k] = re;
            out[2 * k + 1] = im;
        }
    }
    return out;
}

// n/2 times the inverse transform of a packed spectrum, from the definition.
std::vector<double> NaiveInverse(const std::vector<float>& a) {
    const int n = static_cast<int>(a.size());
    const Twiddles w(n);
    std::vector<double> out(n);
    for (int j = 0; j < n; ++j) {
        // Bins 0 and n / 2 have no mirror image, so they get half the weight of the others. The
        // cosine of bin n / 2 is 1 at even j and -1 at odd j.
        double sum = 0.5 * (a[0] + (j % 2 == 0 ? a[1] : -a[1]));
        for (int k = 1; k < n / 2; ++k) {
            const int m = static_cast<int>((static_cast<long long>(j) * k) % n);
            sum += a[2 * k] * w.cosine[m] + a[2 * k + 1] * w.sine[m];
        }
        out[j] = sum;
    }
    return out;
}

// Largest difference relative to the reference's largest magnitude.
double RelativeError(const std::vector<float>& got, const std::vector<double>& want) {
    double scale = 0.0;
    double err = 0.0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        scale = std::max(scale, std::abs(want[i]));
        err = std::max(err, std::abs(got[i] - want[i]));
    }
    // The reference must not be all zeros, or this divides by zero.
    return err / scale;
}

constexpr int kSizes[] = {16, 1024, 16384};

TEST(RealFft, ForwardAndInverseMatchTheirDefinitions) {
    for (int n : kSizes) {
        SCOPED_TRACE("size " + std::to_string(n));
        CRealFft fft(n);
        EXPECT_EQ(fft.Size(), n);

        const std::vector<float> signal = RandomSignal(n, 7u + n);
        std::vector<float> spectrum = signal;
        fft.Forward(spectrum.data());
        EXPECT_LT(RelativeError(spectrum, NaiveForward(signal)), 1e-5);

        // Any n floats form a valid packed spectrum, so the inverse is tested without relying on
        // Forward.
        const std::vector<float> packed = RandomSignal(n, 11u + n);
        std::vector<float> back = packed;
        fft.Inverse(back.data());
        EXPECT_LT(RelativeError(back, NaiveInverse(packed)), 1e-5);
    }
}

TEST(RealFft, InverseOfForwardTimesTwoOverSizeIsTheSignal) {
    for (int n : kSizes) {
        SCOPED_TRACE("size " + std::to_string(n));
        CRealFft fft(n);
        const std::vector<float> signal = RandomSignal(n, 3u + n);
        std::vector<float> a = signal;
        fft.Forward(a.data());
        fft.Inverse(a.data());
        std::vector<double> want(signal.begin(), signal.end());
        // For n = 16, a unit impulse at 0 transforms to real parts of 1; the inverse then gives
        // 0.5 * 2 + 7 = 8 at j = 0, and 2 / 16 brings it back to 1.
        for (float& v : a) v *= 2.0f / static_cast<float>(n);
        EXPECT_LT(RelativeError(a, want), 1e-5);
    }
}

TEST(RealFft, RefusesSizesThatAreNotPowersOfTwo) {
    // 2 is a power of two and still refused, so the lower limit lies above it.
    for (int n : {0, -16, 2, 12, 1000}) {
        SCOPED_TRACE("size " + std::to_string(n));
        // The variable needs its name: CRealFft(n) as a statement would declare a new variable
        // called n.
        EXPECT_THROW(CRealFft fft(n), std::invalid_argument);
    }
}

}  // namespace
