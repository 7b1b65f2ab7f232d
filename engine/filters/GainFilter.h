#pragma once
// CGainFilter: scales 16-bit PCM in place by a gain and measures each buffer's stream level:
// the mean of the written samples' 16-bit patterns read as unsigned numbers / 32768 (0 for
// silence, near 1 for sound, below 2). Products beyond the 16-bit range saturate (a fade ends
// at a gain of about 1.01). The engine constructs it directly.
//
// Locks, in order: the base class's filter lock, its receive lock, then m_csGain.
#include "engine/filters/IGainControl.h"
#include "platform/filtergraph/TransInPlace.h"

class CGainFilter : public CTransInPlaceFilter, public IGainControl {
  public:
    // Any thread. The gain starts at 0 (silence) until the first SetGain; the level at 0.
    CGainFilter(IUnknown* outer, HRESULT* result);
    ~CGainFilter() override;

    DECLARE_IUNKNOWN
    // IGainControl, then the base filter's interfaces.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IGainControl. The host's thread; take m_csGain, so a change applies between buffers and
    // a level read sees a whole buffer's result. A gain that is not finite is refused
    // (E_INVALIDARG) and changes nothing.
    HRESULT SetGain(float gain) override;
    HRESULT GetGain(float* gain) override;
    HRESULT GetStreamLevel(double* level) override;

    // 16-bit PCM with a WAVEFORMATEX block; any rate and channel count.
    HRESULT CheckInputType(const CMediaType* mt) override;
    // The streaming thread, under the receive lock; takes m_csGain for the whole buffer. A
    // buffer without a whole sample keeps the previous level. Always S_OK.
    HRESULT Transform(IMediaSample* sample) override;

  private:
    // Owned by the filter, after the base class's locks. Guards the gain and the level.
    CCritSec m_csGain;
    float m_gain = 0.0f;
    double m_level = 0.0;
};
