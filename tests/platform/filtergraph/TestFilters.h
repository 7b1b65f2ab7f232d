#pragma once
// Filters the framework's tests build graphs from: a ramp push source whose sample values
// count frames (so a test can tell which part of the stream arrived), a transform that halves
// each buffer like a tempo-2 time-stretch, a transform driven by a function, an in-place
// negating filter, a pull source over bytes in memory, and a renderer whose play head the
// test moves.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/base/Debug.h"
#include "platform/com/Com.h"
#include "platform/filtergraph/Streams.h"

// {frames, rate}: 100-ns units of `frames` at `rate`.
inline REFERENCE_TIME FramesToTime(LONGLONG frames, DWORD rate) { return frames * 10'000'000 / rate; }

struct RampOptions {
    DWORD rate = 8000;
    WORD channels = 1;
    LONGLONG totalFrames = 8000;  // -1: endless
    bool knowsDuration = true;
    LONG framesPerBuffer = 800;
    LONG buffers = 2;
    int failAfterBuffers = -1;  // FillBuffer fails from this buffer on (-1: never)
};

// The sample values are the frame index modulo 32768, the same in every channel.
class CRampSource : public CSource {
  public:
    static CRampSource* Create(const RampOptions& options);
    IPin* Output();
    LONG BuffersFilled() const;

  private:
    explicit CRampSource(const RampOptions& options);
};

// Passes the first half of each buffer's frames; the output keeps the input's start time and
// spans half its time, as a tempo-2 time-stretch would.
class CHalfSpanFilter : public CTransformFilter {
  public:
    CHalfSpanFilter();
    HRESULT CheckInputType(const CMediaType* mt) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
};

// A transform whose body is a function; the output type is the input's.
class CFunctionTransform : public CTransformFilter {
  public:
    using Body = std::function<HRESULT(IMediaSample* in, IMediaSample* out)>;
    explicit CFunctionTransform(Body body);
    HRESULT CheckInputType(const CMediaType* mt) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override { return S_OK; }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;

  private:
    Body m_body;
};

// Negates every 16-bit sample in place, and remembers the buffers it worked in.
class CNegateInPlace : public CTransInPlaceFilter {
  public:
    CNegateInPlace();
    HRESULT CheckInputType(const CMediaType* mt) override;
    HRESULT Transform(IMediaSample* sample) override;
    std::vector<BYTE*> Buffers();

  private:
    std::mutex m_lock;
    std::vector<BYTE*> m_buffers;
};

// A pull source offering bytes in memory as a WAVE byte stream.
class CMemoryPullSource : public CBaseFilter {
  public:
    explicit CMemoryPullSource(std::vector<BYTE> bytes);
    ~CMemoryPullSource() override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    IPin* Output();

    CCritSec m_lock;
    std::vector<BYTE> m_bytes;

  private:
    CBasePin* m_pin;
};

struct RendererOptions {
    bool autoPlay = true;      // each sample counts as played when it arrives
    LONGLONG capacity = 0;     // unplayed bytes before Receive blocks (0: never blocks)
    bool holdSamples = false;  // keep every sample until stop or flush (starves the upstream allocator)
    bool offersClock = false;  // exposes IReferenceClock
    int wantsSamples = -1;     // Receive answers S_FALSE (no more data) after this many (-1: never)
    std::function<bool(const CMediaType&)> accepts;  // default: 16-bit PCM
};

class CTestRenderer : public CBaseFilter, public IAudiblePosition, public IReferenceClock {
  public:
    struct Received {
        bool hasTime;
        REFERENCE_TIME start;
        REFERENCE_TIME end;
        LONG bytes;
    };

    static CTestRenderer* Create(const RendererOptions& options = {});
    ~CTestRenderer() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    IPin* Input();

    HRESULT Stop() override;
    HRESULT Pause() override;

    HRESULT GetAudiblePosition(REFERENCE_TIME* position) override;
    HRESULT GetTime(REFERENCE_TIME* time) override;

    // Moves the play head by `bytes` (autoPlay off); wakes a blocked Receive.
    void Play(LONGLONG bytes);
    // Waits until `count` samples have arrived (false after the timeout).
    bool WaitForSamples(size_t count, int timeoutMs = 10000);
    bool WaitForBlocked(int timeoutMs = 10000);

    std::vector<Received> Samples();
    std::vector<BYTE> Data();
    std::vector<REFERENCE_TIME> Segments();
    int EndOfStreams();
    int Flushes();
    IReferenceClock* Clock() { return m_pClock; }
    void ClearRecords();

    // Called by the pin on the streaming thread.
    HRESULT OnReceive(IMediaSample* sample);
    HRESULT OnEndOfStream();
    void OnBeginFlush();
    void OnNewSegment(REFERENCE_TIME start);

  private:
    explicit CTestRenderer(const RendererOptions& options);
    void ReleaseHeld();

    CCritSec m_filterLock;
    CBasePin* m_pin;
    RendererOptions m_options;
    CAudiblePositionTracker m_tracker;

    // Leaf lock of the renderer: never held while calling out.
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_stopping = false;
    bool m_blocked = false;
    bool m_eosPending = false;
    LONGLONG m_queued = 0;
    LONGLONG m_played = 0;
    std::vector<Received> m_samples;
    std::vector<BYTE> m_data;
    std::vector<REFERENCE_TIME> m_segments;
    std::vector<IMediaSample*> m_held;
    int m_eos = 0;
    int m_flushes = 0;
};

// The names of the filters in the graph, in the order they were added.
std::vector<std::u16string> FilterNames(IGraphBuilder* graph);
// The n-th pin of the given direction, with a reference.
CComPtr<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION dir, int n = 0);
// A RIFF/WAVE image of 16-bit PCM frames holding `samples`.
std::vector<BYTE> MakeWave(DWORD rate, WORD channels, const std::vector<int16_t>& samples);
// Creates a graph through the platform's class creation.
CComPtr<IGraphBuilder> NewGraph();
