#include "engine/filters/EqualizerCore.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace {

struct BandParam {
    float lower;  // Hz
    float upper;  // Hz
    float gain;   // linear factor
};

using BandList = std::array<BandParam, kEqualizerBandCount>;

// Kaiser's window parameter for a stop-band attenuation a in dB.
float KaiserAlpha(float a) {
    if (a <= 21.0f) return 0.0f;
    if (a <= 50.0f) return static_cast<float>(0.5842 * std::pow(a - 21.0, 0.4) + 0.07886 * (a - 21.0));
    return static_cast<float>(0.1102 * (a - 8.7));
}

// The modified Bessel function I0 by its first 16 series terms, summed in extended precision.
long double BesselI0(float x, const std::array<float, 16>& fact) {
    const float half = x / 2.0f;
    long double sum = 1.0L;
    long double power = 1.0L;
    for (int m = 1; m < 16; ++m) {
        power *= half;
        const long double term = power / fact[m];
        sum += term * term;
    }
    return sum;
}

// Ideal low-pass impulse response at offset n for cut-off f and rate fs.
float LowPass(int n, float f, float fs) {
    const float t = 1.0f / fs;
    const auto x = static_cast<float>(f * 6.283185307179586 * n * t);
    if (x == 0.0f) return 2.0f * f * t;
    return 2.0f * f * t * std::sin(x) / x;
}

BandList MakeBandList(const double gains[kEqualizerBandCount], float fs) {
    BandList bands{};
    for (int i = 0; i < kEqualizerBandCount; ++i) {
        bands[i].lower = i == 0 ? 0.0f : static_cast<float>(kEqualizerBandEdges[i - 1]);
        bands[i].upper = i == kEqualizerBandCount - 1 ? fs : static_cast<float>(kEqualizerBandEdges[i]);
        bands[i].gain = static_cast<float>(gains[i]);
    }
    return bands;
}

// Tap n of the unwindowed filter from its low-passes (lowPass[e]: the low-pass at band e's upper
// edge, e = 0..16): band 0 is the low-pass below its upper edge, each further band the difference
// of the low-passes at its edges, and the band where the walk stops (the last, or the first whose
// upper edge is not below half the rate) takes everything up to half the rate.
float Tap(int n, const float* lowPass, const BandList& bands, float fs) {
    float low = lowPass[0];
    float r = bands[0].gain * low;
    int e = 1;
    while (e < kEqualizerBandCount - 1 && bands[e].upper < fs * 0.5f) {
        const float next = lowPass[e];
        r = r + (next - low) * bands[e].gain;
        low = next;
        ++e;
    }
    const float delta = n == 0 ? 1.0f : 0.0f;
    return r + bands[e].gain * (delta - low);
}

int CheckedWindowBits(int b) {
    if (b < 3 || b > 24) throw std::invalid_argument("equaliser window bits out of range");
    return b;
}

}  // namespace

CEqualizerCore::CEqualizerCore(int windowBits)
    : m_windowBits(CheckedWindowBits(windowBits)),
      m_windowLength((1 << (windowBits - 1)) - 1),
      m_tableSize(1 << windowBits),
      m_halfWindow(m_windowLength / 2),
      m_fft(m_tableSize),
      m_table1(m_tableSize, 0.0f),
      m_table2(m_tableSize, 0.0f),
      m_design(m_tableSize, 0.0f),
      m_scratch(m_tableSize, 0.0f),
      m_block(m_windowLength, 0.0f),
      m_overlap(m_tableSize, 0.0f) {
    m_current = m_table1.data();
    float f = 1.0f;
    m_fact[0] = 1.0f;
    for (int m = 1; m < 16; ++m) {
        f *= static_cast<float>(m);
        m_fact[m] = f;
    }
    m_iza = static_cast<float>(BesselI0(KaiserAlpha(m_aa), m_fact));
    m_window.resize(m_halfWindow + 1);
    for (int n = 0; n <= m_halfWindow; ++n) m_window[n] = Window(n);
}

float CEqualizerCore::Window(int n) const {
    // (N - 1)^2 is formed in integers, the quotient in floating point.
    const std::int64_t span = static_cast<std::int64_t>(m_windowLength - 1) * (m_windowLength - 1);
    const double ratio = 4.0 * static_cast<double>(n) * n / static_cast<double>(span);
    const auto arg = static_cast<float>(KaiserAlpha(m_aa) * std::sqrt(std::max(0.0, 1.0 - ratio)));
    return static_cast<float>(BesselI0(arg, m_fact) / m_iza);
}

void CEqualizerCore::DesignTaps(const double gains[kEqualizerBandCount], double sampleRate, float* taps) const {
    constexpr int kEdges = kEqualizerBandCount - 1;
    const auto fs = static_cast<float>(sampleRate);
    const BandList bands = MakeBandList(gains, fs);
    // The low-passes depend on the rate alone, so a new set of gains costs no sines.
    if (m_lowPassRate != fs || m_lowPass.empty()) {
        m_lowPass.resize(static_cast<std::size_t>(m_halfWindow + 1) * kEdges);
        for (int n = 0; n <= m_halfWindow; ++n)
            for (int e = 0; e < kEdges; ++e) m_lowPass[n * kEdges + e] = LowPass(n, bands[e].upper, fs);
        m_lowPassRate = fs;
    }
    // Tap and window are even in n, to the bit: each value serves both offsets.
    for (int n = 0; n <= m_halfWindow; ++n) {
        const float tap = Tap(n, &m_lowPass[n * kEdges], bands, fs) * m_window[n];
        taps[m_halfWindow + n] = tap;
        taps[m_halfWindow - n] = tap;
    }
}

void CEqualizerCore::BuildFilterTable(const double gains[kEqualizerBandCount], double sampleRate) {
    if (!(sampleRate > 0.0)) return;
    const int current = m_currentTableNumber;
    DesignTaps(gains, sampleRate, m_design.data());
    std::fill(m_design.begin() + m_windowLength, m_design.end(), 0.0f);
    m_fft.Forward(m_design.data());
    // A second design before the switch is taken overwrites the same idle table.
    if (current == 1) {
        std::copy(m_design.begin(), m_design.end(), m_table2.begin());
        m_pendingSwitch = 2;
    } else {
        std::copy(m_design.begin(), m_design.end(), m_table1.begin());
        m_pendingSwitch = 1;
    }
}

int CEqualizerCore::ResetBuffers() {
    m_pending = 0;
    m_outputCount = 0;
    m_firstBlock = true;
    std::fill(m_block.begin(), m_block.end(), 0.0f);
    std::fill(m_overlap.begin(), m_overlap.end(), 0.0f);
    return 0;
}

void CEqualizerCore::ProcessSamples(const double* in, int count) {
    const int n = m_windowLength;
    const int t = m_tableSize;

    // Grow the output buffer first, so a failed allocation leaves the processor as it was.
    if (count > 0) {
        const std::int64_t blocks = (static_cast<std::int64_t>(m_pending) + count) / n;
        if (blocks > 0) {
            const auto needed = m_outputCount + static_cast<std::size_t>(blocks) * n;
            if (m_output.size() < needed) m_output.resize(needed);
        }
    }

    if (m_pendingSwitch != 0) {
        m_currentTableNumber = m_pendingSwitch;
        m_current = m_pendingSwitch == 1 ? m_table1.data() : m_table2.data();
        m_pendingSwitch = 0;
    }
    if (count <= 0) return;

    float* scratch = m_scratch.data();
    float* overlap = m_overlap.data();
    const float* table = m_current;
    while (m_pending + count >= n) {
        const int take = n - m_pending;
        for (int i = 0; i < take; ++i) m_block[m_pending + i] = static_cast<float>(in[i]);
        in += take;
        count -= take;
        m_pending = 0;

        std::copy(overlap + n, overlap + t, overlap);

        std::copy(m_block.begin(), m_block.end(), scratch);
        std::fill(scratch + n, scratch + t, 0.0f);
        m_fft.Forward(scratch);

        scratch[0] *= table[0];
        scratch[1] *= table[1];
        for (int k = 1; k < t / 2; ++k) {
            const float sr = scratch[2 * k];
            const float si = scratch[2 * k + 1];
            const float tr = table[2 * k];
            const float ti = table[2 * k + 1];
            scratch[2 * k] = sr * tr - si * ti;
            scratch[2 * k + 1] = tr * si + sr * ti;
        }
        m_fft.Inverse(scratch);

        const auto size = static_cast<float>(t);
        for (int i = 0; i < n; ++i) overlap[i] += scratch[i] / size * 2.0f;
        for (int i = n; i < t; ++i) overlap[i] = scratch[i] / size * 2.0f;

        // The first block of a run drops the filter's delay of H samples.
        const int first = m_firstBlock ? m_halfWindow : 0;
        for (int j = first; j < n; ++j) m_output[m_outputCount++] = overlap[j];
        m_firstBlock = false;
    }
    for (int i = 0; i < count; ++i) m_block[m_pending + i] = static_cast<float>(in[i]);
    m_pending += count;
}

const double* CEqualizerCore::TakeOutput(int* count) {
    *count = static_cast<int>(m_outputCount);
    m_outputCount = 0;
    return m_output.data();
}
