#pragma once
// CSoundTouchFilter: the tempo, rate and pitch stage, a transform filter for interleaved
// 16-bit PCM, mono or stereo, 8000 to 48000 samples per second, through one SoundTouch
// processor (CSoundTouchCore) whose factors and settings ISoundTouchControl sets and reads.
//
// Each input buffer is queued in the processor and the frames it has ready go out at once:
// the first output sample carries as many as fit (none while the processor is still filling,
// and that empty sample is delivered too), further samples carry the rest, so nothing backs up
// at any tempo or rate. Output times are those of the input each output frame sounds, on the
// source's timeline (the input's time when it was queued runs ahead of it). A flush (a seek)
// drops everything held from before it; the end of the stream drains the processor first.
//
// Locks, in order: the base class's filter lock, its receive lock, then m_csProcessing.
#include <cstdint>

#include "engine/filters/ISoundTouchControl.h"
#include "engine/filters/SoundTouchCore.h"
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

    // ISoundTouchControl. The host's thread; take the processing lock, so a change applies
    // between two input buffers. Refused with E_INVALIDARG, changing nothing: a resulting
    // factor that is not finite or lies outside 0.1 to 10; an anti-alias length that is not
    // a multiple of 8 from 8 to 128; a sequence, seek window or overlap outside 0 to 200 ms.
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
    // 12 ms) under the processing lock and is kept as the only output type; a refused one
    // changes nothing (VFW_E_TYPE_NOT_ACCEPTED).
    HRESULT CheckInputType(const CMediaType* mt) override;
    // Runs CheckInputType again on the input type, with its effects; the output type is not
    // examined.
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    // Position 0: the kept input type.
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    // One output buffer of twice the upstream allocator's whole buffering. Takes the
    // processing lock to size the conversion buffers.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    // Under the filter and receive locks (Stopped -> Paused); empties the processor under
    // the processing lock.
    HRESULT StartStreaming() override;
    // The stretching is most of a render's work: in a graph without a clock it runs on its
    // own thread while the stages after it work on its earlier output.
    bool QueuesOutputWhenUnclocked() const override { return true; }

    // The streaming thread, under the receive lock. Receive delivers the first output sample
    // through Transform, then the frames still ready in further samples; it waits for each
    // output buffer without the processing lock.
    HRESULT Receive(IMediaSample* sample) override;
    // Takes the processing lock: queues the input and fills the first output sample.
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    // Drains the processor, delivers what it gives, empties it and passes the end on.
    HRESULT EndOfStream() override;
    // The seeking thread, under the filter and receive locks: empties the processor.
    HRESULT EndFlush() override;

  private:
    explicit CSoundTouchFilter(IUnknown* outer);

    // How output is stamped (100-ns units): from the first timed input after a start or a
    // flush, each output frame stands for the input frames the current factors give it, less
    // the processor's mean lead, so an output sample carries the time of the input it sounds.
    // The input's own times would put it ahead by everything the processor holds (about 60 ms).
    struct Timeline {
        bool anchored = false;     // an input has set the origin
        bool hasTimes = false;     // that input had times
        REFERENCE_TIME start = 0;  // the origin: that input's start
        LONGLONG mediaStart = 0;   // its media start, or its start
        double inputFrames = 0;    // input frames the output so far stands for
    };
    // With the processing lock: moves ready frames into `out` (about 10 ms of them at most
    // while a clock paces the graph), stamps it and gives its length.
    HRESULT FillLocked(IMediaSample* out, std::int64_t* bytes);
    // Delivers output samples, as many as it takes, while the processor has frames ready.
    HRESULT DeliverReady();

    CMediaType m_keptType;  // the last type CheckInputType accepted; the output's type
    // Processing lock: owned by the filter, after the base class's filter and receive locks.
    // Guards everything below.
    CCritSec m_csProcessing;
    WAVEFORMATEX m_format{};  // of the kept type; zero until a type is accepted
    CSoundTouchCore m_core;
    Timeline m_timeline;
    // A clock paces the graph; set when streaming starts. Without one nobody hears a gain
    // change late, so an output sample takes as much as its buffer holds.
    bool m_paced = true;
};
