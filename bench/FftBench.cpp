// The equaliser's real FFT (FFmpeg's libavutil transforms) against KissFFT's real transform,
// both wrapped to the same in-place packing, at the equaliser's size of 16,384 points: one
// forward and one inverse transform per block, as the convolution does.
#include <benchmark/benchmark.h>
#include <kiss_fftr.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/filters/EqualizerCore.h"
#include "engine/filters/Fft.h"

namespace {

constexpr int kSize = 16384;

// KissFFT with the equaliser's packing: a[1] holds the value at half the rate and the odd
// entries carry +sin (the negated imaginary parts); its inverse is scaled to n/2.
class KissRealFft {
  public:
    explicit KissRealFft(int n)
        : m_n(n),
          m_forward(kiss_fftr_alloc(n, 0, nullptr, nullptr)),
          m_inverse(kiss_fftr_alloc(n, 1, nullptr, nullptr)),
          m_bins(n / 2 + 1) {}
    ~KissRealFft() {
        kiss_fftr_free(m_forward);
        kiss_fftr_free(m_inverse);
    }
    KissRealFft(const KissRealFft&) = delete;
    KissRealFft& operator=(const KissRealFft&) = delete;

    void Forward(float* a) {
        kiss_fftr(m_forward, a, m_bins.data());
        const int half = m_n / 2;
        a[0] = m_bins[0].r;
        a[1] = m_bins[half].r;
        for (int k = 1; k < half; ++k) {
            a[2 * k] = m_bins[k].r;
            a[2 * k + 1] = -m_bins[k].i;
        }
    }

    void Inverse(float* a) {
        const int half = m_n / 2;
        m_bins[0] = {a[0], 0.0f};
        m_bins[half] = {a[1], 0.0f};
        for (int k = 1; k < half; ++k) m_bins[k] = {a[2 * k], -a[2 * k + 1]};
        kiss_fftri(m_inverse, m_bins.data(), a);
        for (int j = 0; j < m_n; ++j) a[j] *= 0.5f;
    }

  private:
    int m_n;
    kiss_fftr_cfg m_forward;
    kiss_fftr_cfg m_inverse;
    std::vector<kiss_fft_cpx> m_bins;
};

std::vector<float> Block() {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> a(kSize);
    for (float& v : a) v = dist(rng);
    return a;
}

template <class Fft>
void ForwardAndInverse(benchmark::State& state) {
    Fft fft(kSize);
    std::vector<float> a = Block();
    for (auto _ : state) {
        fft.Forward(a.data());
        fft.Inverse(a.data());
        for (float& v : a) v *= 2.0f / kSize;
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
}

// One block of the equaliser (8,191 samples, one channel) for scale: the FFT pair plus the
// spectrum product and the overlap-add.
void EqualizerBlock(benchmark::State& state) {
    CEqualizerCore core(14);
    double gains[kEqualizerBandCount];
    for (double& g : gains) g = 0.5;
    core.BuildFilterTable(gains, 44100.0);
    std::vector<double> in(core.WindowLength(), 0.25);
    for (auto _ : state) {
        core.ProcessSamples(in.data(), static_cast<int>(in.size()));
        int count = 0;
        benchmark::DoNotOptimize(core.TakeOutput(&count));
    }
}

void Design(benchmark::State& state) {
    CEqualizerCore core(14);
    double gains[kEqualizerBandCount];
    for (int i = 0; i < kEqualizerBandCount; ++i) gains[i] = 0.5 + 0.05 * i;
    for (auto _ : state) core.BuildFilterTable(gains, 44100.0);
}

// Keeps each run's time so the ratio of the two FFTs can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    double Time(const std::string& name) const {
        const auto it = m_times.find(name);
        return it == m_times.end() ? 0.0 : it->second;
    }

  private:
    std::map<std::string, double> m_times;
};

}  // namespace

BENCHMARK_TEMPLATE(ForwardAndInverse, CRealFft)->Name("fft16384/libavutil");
BENCHMARK_TEMPLATE(ForwardAndInverse, KissRealFft)->Name("fft16384/kissfft");
BENCHMARK(EqualizerBlock)->Name("equaliser/block8191");
BENCHMARK(Design)->Name("equaliser/design");

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double av = reporter.Time("fft16384/libavutil");
    const double kiss = reporter.Time("fft16384/kissfft");
    if (av > 0.0 && kiss > 0.0)
        std::printf("kissfft / libavutil time for a forward and inverse 16384-point pair: %.2f\n", kiss / av);
    benchmark::Shutdown();
    return 0;
}
