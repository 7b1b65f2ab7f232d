#pragma once
// CSoundTouchFilter: the tempo, rate and pitch stage, a transform filter for interleaved
// 16-bit PCM, mono or stereo, 8000 to 48000 samples per second, with one SoundTouch processor
// whose settings ISoundTouchControl sets and reads. The audio passes through unchanged for
// now: the processor is configured for the stream but not yet fed.
//
// Locks, in order: the base class's filter lock, its receive lock, then m_csProcessing.
#include <SoundTouch.h>

#include "engine/filters/ISoundTouchControl.h"
#include "platform/filtergraph/Transform.h"

class CSoundTouchFilter : public CTransformFilter, public ISoundTouchControl {
public:
    // A new filter with no reference yet (the caller takes its own); null with E_OUTOFMEMORY
    // in *result when it cannot be made. Any thread.
    static CSoundTouchFilter* CreateInstance(IUnknown* outer, HRESULT* result);
    ~CSoundTouchFilter() override;

    DECLARE_IUNKNOWN
    // ISoundTouchControl, then the base filter's interfaces.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // ISoundTouchControl. The caller's thread; take the processing lock. A factor that is not
    // finite or lies outside 0.1 to 10, or an anti-alias length that is not a multiple of 8
    // from 8 to 128, is refused with E_INVALIDARG and changes nothing.
    HRESULT SetRate(float rate) override;
    HRESULT SetRateChange(float percent) override;
    HRESULT SetTempo(float tempo) override;
    HRESULT SetTempoChange(float percent) override;
    HRESULT SetPitch(float pitch) override;
    HRESULT SetPitchOctaves(float octaves) override;
    HRESULT SetPitchSemiTones(float semitones) override;
    HRESULT SetSetting(int id, int value) override;
    HRESULT GetSetting(int id, int* value) override;

    // Connection, on the graph's thread under the filter lock. An accepted type sets the
    // processor's channels and rate (and the sequence, seek window and overlap to 82, 28 and
    // 12 ms) under the processing lock and is kept as the only output type.
    HRESULT CheckInputType(const CMediaType* mt) override;
    // Runs CheckInputType again on the input type; the output type is not examined.
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    // One output buffer of twice the upstream allocator's whole buffering.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

    // The streaming thread, under the receive lock: copies the input's bytes into the output.
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;

private:
    explicit CSoundTouchFilter(IUnknown* outer);
    // Runs `change` on the processor under the processing lock; a processor failure is E_FAIL.
    template <class Change>
    HRESULT ChangeLocked(Change change);

    CMediaType m_keptType;  // the last type CheckInputType accepted; the output's type
    // Processing lock: owned by the filter, after the base class's filter and receive locks.
    // Guards the processor.
    CCritSec m_csProcessing;
    soundtouch::SoundTouch m_processor;
};
