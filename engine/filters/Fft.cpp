#include "engine/filters/Fft.h"

#include <cstring>
#include <new>
#include <stdexcept>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

namespace {

// Buffers handed to the library's transforms come from av_malloc, which aligns them as
// its SIMD code paths want.
struct AvFree {
    void operator()(void* p) const { av_free(p); }
};

struct TxFree {
    // av_tx_uninit takes the address of the context pointer and nulls it; here that is the
    // deleter's own copy.
    void operator()(AVTXContext* p) const { av_tx_uninit(&p); }
};

bool IsPowerOfTwo(int n) { return n >= 4 && (n & (n - 1)) == 0; }

}  // namespace

struct CRealFft::Impl {
    std::unique_ptr<AVTXContext, TxFree> forward;
    std::unique_ptr<AVTXContext, TxFree> inverse;
    av_tx_fn forwardFn = nullptr;
    av_tx_fn inverseFn = nullptr;
    std::unique_ptr<float, AvFree> real;
    std::unique_ptr<AVComplexFloat, AvFree> bins;  // n/2 + 1 values
};

CRealFft::CRealFft(int size) : m_size(size), m_impl(std::make_unique<Impl>()) {
    if (!IsPowerOfTwo(size)) throw std::invalid_argument("real FFT size must be a power of two");

    const float one = 1.0f;
    // The library's inverse gives n times the inverse transform; the packing's convention is n/2.
    const float half = 0.5f;
    AVTXContext* ctx = nullptr;
    if (av_tx_init(&ctx, &m_impl->forwardFn, AV_TX_FLOAT_RDFT, 0, size, &one, 0) < 0) throw std::bad_alloc();
    m_impl->forward.reset(ctx);
    ctx = nullptr;
    if (av_tx_init(&ctx, &m_impl->inverseFn, AV_TX_FLOAT_RDFT, 1, size, &half, 0) < 0) throw std::bad_alloc();
    m_impl->inverse.reset(ctx);

    m_impl->real.reset(static_cast<float*>(av_malloc(sizeof(float) * size)));
    m_impl->bins.reset(static_cast<AVComplexFloat*>(av_malloc(sizeof(AVComplexFloat) * (size / 2 + 1))));
    if (!m_impl->real || !m_impl->bins) throw std::bad_alloc();
}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
CRealFft::~CRealFft() = default;

void CRealFft::Forward(float* a) {
    float* real = m_impl->real.get();
    AVComplexFloat* bins = m_impl->bins.get();
    const int half = m_size / 2;
    std::memcpy(real, a, sizeof(float) * m_size);
    m_impl->forwardFn(m_impl->forward.get(), bins, real, sizeof(AVComplexFloat));
    a[0] = bins[0].re;
    // For real input the bins 0 and n/2 have no imaginary part, so their two real values share the
    // first pair.
    a[1] = bins[half].re;
    for (int k = 1; k < half; ++k) {
        a[2 * k] = bins[k].re;
        // The library's forward kernel carries -sin; negating gives the packing's +sin, and
        // Inverse negates back.
        a[2 * k + 1] = -bins[k].im;
    }
}

void CRealFft::Inverse(float* a) {
    float* real = m_impl->real.get();
    AVComplexFloat* bins = m_impl->bins.get();
    const int half = m_size / 2;
    bins[0] = {a[0], 0.0f};
    bins[half] = {a[1], 0.0f};
    for (int k = 1; k < half; ++k) bins[k] = {a[2 * k], -a[2 * k + 1]};
    m_impl->inverseFn(m_impl->inverse.get(), real, bins, sizeof(float));
    std::memcpy(a, real, sizeof(float) * m_size);
}
