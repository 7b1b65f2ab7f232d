#pragma once
// CGraphicEqFilter: the 18-band graphic equaliser, a transform filter for interleaved 16-bit
// PCM, mono or stereo, with one CEqualizerCore per channel. Output frame j of a stream is
// input frame j equalised, and carries the time input frame j had: upstream time-stretching
// puts the inputs' times on the source's timeline, with gaps and overlaps between them, and
// the renderer reports what is heard from those times. The processors hold up to a block and
// a half back, which the filter delivers at the end of the stream, and a flush (a seek) drops.
// The engine constructs the filter directly and reaches IEqualizerControl through the object.
//
// Locks, in order: the base class's filter lock, its receive lock, then m_csProcessing.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "engine/filters/EqualizerCore.h"
#include "engine/filters/IEqualizerControl.h"
#include "platform/filtergraph/Transform.h"

// Linear gain of a band level: 10^((level - 20) x -0.05), formed in double precision for any
// int; the exponent is held within +-10 (+-200 dB) so a design stays finite in single precision.
double EqGainFromLevel(int level);

// A processed sample back to 16 bits: v x 32767 truncated toward zero, saturating at the
// 16-bit range; not-a-number gives 0.
std::int16_t EqSampleFromDouble(double v);

class CGraphicEqFilter : public CTransformFilter, public IEqualizerControl {
  public:
    static constexpr int kDefaultLevel = 20;

    // Any thread. On failure (out of memory for the processors) *result gets E_OUTOFMEMORY and
    // the filter refuses every type; *result is left alone on success.
    CGraphicEqFilter(IUnknown* outer, HRESULT* result);
    ~CGraphicEqFilter() override;

    DECLARE_IUNKNOWN
    // IEqualizerControl, then the base filter's interfaces.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IEqualizerControl. The caller's thread; take the processing lock (and so wait for a
    // running Transform). SetBandLevel redesigns both channels' tables, which take effect at
    // the next block boundary.
    HRESULT SetBandLevel(int band, int level) override;
    HRESULT GetBandLevel(int band, int* level) override;

    // Connection, on the graph's thread under the filter lock. An accepted type sets the levels
    // back to 20, designs the tables for its rate and resets the stream; takes the processing lock.
    HRESULT CheckInputType(const CMediaType* mt) override;
    // Runs CheckInputType again on the input type; the output type must be the input type.
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    // One output buffer big enough for every block one input buffer can complete.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

    // Under the filter lock (Stopped -> Paused); takes the processing lock.
    HRESULT StartStreaming() override;
    // Its block convolution is a render's second-largest work: in a graph without a clock it
    // overlaps the writing of its earlier output.
    bool QueuesOutputWhenUnclocked() const override { return true; }

    // The streaming thread, under the receive lock; takes the processing lock.
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    // The streaming thread: delivers what the processors and the output queue still hold,
    // then passes the end of stream on. Takes the receive lock, then the processing lock
    // (never while delivering).
    HRESULT EndOfStream() override;
    // The seeking thread, under the receive lock: drops everything held from before the flush.
    HRESULT EndFlush() override;

  private:
    // With m_csProcessing held.
    void ComputeGainsLocked(double gains[kEqualizerBandCount]) const;
    void ResetStreamLocked();
    // Feeds `frames` frames of 16-bit input to the processors and queues what they give back,
    // at most `limit` frames of it.
    void ProcessLocked(const std::int16_t* pcm, std::int64_t frames);
    void QueueOutputLocked(std::int64_t limit);
    // Moves up to the sample's size of queued frames into it and stamps it with the times of
    // the input frames it holds.
    HRESULT FillOutputLocked(IMediaSample* out);

    // The frames one input sample brought and the times it gave them.
    struct InputSpan {
        std::int64_t first = 0;  // the index of its first frame in the stream's input
        std::int64_t frames = 0;
        bool hasTimes = false;
        REFERENCE_TIME start = 0, end = 0;
        LONGLONG mediaStart = 0, mediaEnd = 0;
    };
    // Records an input of `frames` frames that starts at the stream's next input frame.
    void RecordInputLocked(IMediaSample* in, std::int64_t frames);
    // The span holding input frame `frame`, or the last span when the frame is the one after
    // every input; null when no span is held there.
    const InputSpan* SpanAtLocked(std::int64_t frame) const;

    CMediaType m_inputType;   // the last type CheckInputType accepted
    WAVEFORMATEX m_format{};  // its format block; all zero until one is accepted

    // Processing lock: owned by the filter, after the base class's filter and receive locks.
    // Guards everything below.
    mutable CCritSec m_csProcessing;
    std::array<int, kEqualizerBandCount> m_levels;
    std::array<std::unique_ptr<CEqualizerCore>, 2> m_cores;
    std::array<std::vector<double>, 2> m_work;  // one channel's input, in frames
    std::vector<std::int16_t> m_queue;          // interleaved frames waiting for an output sample
    std::int64_t m_framesIn = 0;                // since the stream started or was flushed
    std::int64_t m_framesProduced = 0;          // taken from the processors into the queue
    std::int64_t m_framesOut = 0;               // moved into output samples
    std::deque<InputSpan> m_spans;              // the inputs from the first frame not yet delivered
};
