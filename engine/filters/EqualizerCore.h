#pragma once
// The equaliser's processor for one channel: from 18 band gains and the sample rate it designs
// a linear-phase FIR filter (a Kaiser-windowed sum of ideal band filters) and applies it by FFT
// overlap-add block convolution, removing the filter's half-length delay at the start of each
// run. Single precision inside; doubles in and out. Plain C++: the filter around it serialises
// every call (no lock here).
#include <array>
#include <cstddef>
#include <vector>

#include "engine/filters/Fft.h"

inline constexpr int kEqualizerBandCount = 18;

// Upper edges of bands 0..16 in Hz, half-octave steps; band 0 starts at 0 Hz and band 17 reaches
// up to half the sample rate.
inline constexpr double kEqualizerBandEdges[kEqualizerBandCount - 1] = {
    65.406392, 92.498606, 130.81278, 184.99721, 261.62557, 369.99442, 523.25113, 739.9884, 1046.5023,
    1479.9768, 2093.0045, 2959.9536, 4186.0091, 5919.9072, 8372.0181, 11839.814, 16744.036};

class CEqualizerCoreBase {
  public:
    virtual void BuildFilterTable(const double gains[kEqualizerBandCount], double sampleRate) = 0;
    virtual int ResetBuffers() = 0;
    virtual void ProcessSamples(const double* in, int count) = 0;
    virtual const double* TakeOutput(int* count) = 0;
    virtual int PendingSamples() const = 0;
    virtual ~CEqualizerCoreBase() = default;
};

class CEqualizerCore : public CEqualizerCoreBase {
  public:
    // windowBits b gives N = 2^(b-1) - 1 taps (and samples per block) and FFT size T = 2^b; the
    // filter passes 14. Until the first BuildFilterTable the processor outputs silence.
    // Throws std::bad_alloc (or std::invalid_argument for b outside 3..24).
    explicit CEqualizerCore(int windowBits);

    // Designs a new spectrum into the idle table; the next ProcessSamples switches to it.
    // A rate of 0 or less (or not a number) changes nothing. Gains must be finite.
    void BuildFilterTable(const double gains[kEqualizerBandCount], double sampleRate) override;

    // Starts a new run: drops held input, held output and the convolution tail, so nothing of
    // the previous run reaches the next one. Returns 0.
    int ResetBuffers() override;

    // Takes count samples (count <= 0 takes none); each completed block appends its output:
    // N - N/2 samples for the first block of a run, N for every later one. Output sample j of a
    // run is input sample j filtered. Throws std::bad_alloc when the output buffer cannot grow,
    // and then has changed nothing.
    void ProcessSamples(const double* in, int count) override;

    // Hands over the output collected since the last call; valid until the next ProcessSamples.
    const double* TakeOutput(int* count) override;

    // Input samples held in the unfinished block (0..N-1).
    int PendingSamples() const override { return m_pending; }

    int WindowLength() const { return m_windowLength; }

    // The windowed taps of a design: windowLength values, the centre tap at index N/2. Keeps
    // the low-passes of the last rate designed for, so it must not run on two threads at once.
    void DesignTaps(const double gains[kEqualizerBandCount], double sampleRate, float* taps) const;

    // The Kaiser window for a tap offset n from the centre (-N/2..N/2): 1 at 0.
    float Window(int n) const;

  private:
    int m_windowBits;
    int m_windowLength;  // N
    int m_tableSize;     // T
    int m_halfWindow;    // H, the centre tap and the filter's delay in samples
    CRealFft m_fft;
    std::array<float, 16> m_fact{};
    float m_aa = 96.0f;           // design attenuation, dB
    float m_iza = 0.0f;           // I0(alpha(m_aa)), the window's normaliser
    std::vector<float> m_window;  // Window(n) for n = 0..H
    // The low-pass of every band edge (17) at every offset n = 0..H for m_lowPassRate.
    mutable std::vector<float> m_lowPass;
    mutable float m_lowPassRate = 0.0f;
    std::vector<float> m_table1;
    std::vector<float> m_table2;
    std::vector<float> m_design;
    std::vector<float> m_scratch;
    const float* m_current = nullptr;
    int m_pendingSwitch = 1;  // 0: none, else the table to use from the next ProcessSamples
    int m_currentTableNumber = 1;
    int m_pending = 0;
    bool m_firstBlock = true;
    std::vector<float> m_block;    // N input samples
    std::vector<float> m_overlap;  // T values: running sum of block results
    std::vector<double> m_output;  // grown when a block does not fit, never shrunk
    std::size_t m_outputCount = 0;
};
