#pragma once
// Real discrete Fourier transform of one fixed power-of-two size, in place, in single
// precision, backed by FFmpeg's libavutil transforms.
//
// Packing of a forward result (n = Size()):
//   a[0] = R[0], a[1] = R[n/2], a[2k] = R[k], a[2k+1] = I[k] for 0 < k < n/2,
//   R[k] = sum_j a[j] cos(2 pi j k / n),  I[k] = sum_j a[j] sin(2 pi j k / n).
// I carries +sin, the negative of the usual imaginary part; a product of two spectra in this
// packing is still the spectrum of the circular convolution.
//
// Not thread-safe: one transform object serves one caller at a time.
#include <memory>

class CRealFft {
  public:
    // size: a power of two, at least 4. Throws std::bad_alloc when the library cannot make
    // the transform or its buffers; std::invalid_argument for a size it cannot take.
    explicit CRealFft(int size);
    ~CRealFft();
    CRealFft(const CRealFft&) = delete;
    CRealFft& operator=(const CRealFft&) = delete;

    int Size() const { return m_size; }

    // Replaces the Size() real values at a by their spectrum in the packing above.
    void Forward(float* a);

    // Takes a spectrum in the packing above and replaces it by Size()/2 times its inverse
    // transform, so Inverse(Forward(x)) x 2 / Size() is x.
    void Inverse(float* a);

  private:
    struct Impl;
    int m_size;
    std::unique_ptr<Impl> m_impl;
};
