#pragma once
// Push sources: CSource, a filter of output pins, and CSourceStream, an output pin with a
// streaming thread that fills buffers and delivers them, with IMediaSeeking for its stream.
//
// Sample times are relative to the segment: each run of the streaming thread first delivers
// NewSegment(seek position, ...), and a sample's time 0 is that position on the source's
// timeline.
#include <atomic>

#include "platform/base/Thread.h"
#include "platform/filtergraph/BaseFilter.h"

class CSourceStream;

class CSource : public CBaseFilter {
  public:
    CSource(const char* name, IUnknown* outer, REFCLSID clsid, HRESULT* result = nullptr);
    ~CSource() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    // Called by a CSourceStream's constructor: the filter owns its pins and deletes them.
    HRESULT AddPin(CSourceStream* stream);

  protected:
    // The filter lock of the source and its pins.
    CCritSec m_cStateLock;
    std::vector<CSourceStream*> m_paStreams;
};

class CSourceStream : public CBaseOutputPin, public IMediaSeeking {
  public:
    // `filter` is a CSource (which takes the pin) or, for a parser, any filter that owns the
    // pin itself (pass `lock` then).
    CSourceStream(const char* objectName, HRESULT* result, CSource* filter, LPCWSTR pinName);
    CSourceStream(const char* objectName, HRESULT* result, CBaseFilter* filter, CCritSec* lock, LPCWSTR pinName);
    ~CSourceStream() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // What a push source supplies. On the streaming thread, with no framework lock held (it
    // must not take the filter lock, which Stop holds while it joins the thread): S_OK
    // delivers the sample, S_FALSE ends the stream, a failure ends it too (a "Tempodeck: "
    // debug text names the failure and the graph completes as at a natural end). A failed
    // delivery downstream ends the stream the same way, except the refusals of a downstream
    // filter that is stopping or flushing for our own seek, which end the thread quietly.
    virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
    // Moves the read position to `position` on the source's timeline; called with no
    // streaming thread running (before it starts, or between the two halves of a seek).
    virtual HRESULT OnSeek(REFERENCE_TIME position) { return position == 0 ? S_OK : E_NOTIMPL; }
    // The length of the stream; fails when the source cannot tell.
    virtual HRESULT GetStreamDuration(REFERENCE_TIME* duration) { return E_NOTIMPL; }
    // On the streaming thread, before the first and after the last FillBuffer of a run.
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }

    // Types: GetMediaType(position) lists them, CheckMediaType accepts one of them.
    HRESULT CheckMediaType(const CMediaType* mt) override;

    // Under the filter lock: Active seeks (OnSeek) to the pending position and starts the
    // streaming thread; Inactive decommits the allocator and joins the thread.
    HRESULT Active() override;
    HRESULT Inactive() override;

    // IMediaSeeking on the stream. Take the seek lock, never while the streaming thread waits
    // for it. SetPositions while the thread runs flushes downstream, stops the thread, seeks
    // and starts it again; while stopped it stores the position for the next Active.
    HRESULT GetCapabilities(DWORD* capabilities) override;
    HRESULT GetDuration(LONGLONG* duration) override;
    HRESULT GetStopPosition(LONGLONG* stop) override;
    // The position of the end of the last delivered sample (the start position before any).
    HRESULT GetCurrentPosition(LONGLONG* current) override;
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT SetRate(double rate) override;
    HRESULT GetRate(double* rate) override;

    // True once the thread has been asked to end; FillBuffer of a long computation may poll it.
    bool StopRequested() const { return m_stopRequested.load(); }

  protected:
    // The segment start of the current run: the position the last seek asked for.
    REFERENCE_TIME SegmentStart() const { return m_rtStart; }

  private:
    void ThreadProc();
    HRESULT StartThread();
    void StopThread();

    // Seek lock: taken by SetPositions and by Active/Inactive after the filter lock; never
    // taken by the streaming thread.
    CCritSec m_seekLock;
    CThread m_thread;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_seeking{false};  // a seek is flushing downstream
    std::atomic<REFERENCE_TIME> m_rtStart{0};
    std::atomic<REFERENCE_TIME> m_rtDelivered{0};  // end of the last delivered sample, stream time
    bool m_threadRunning = false;                  // under the seek lock
};
