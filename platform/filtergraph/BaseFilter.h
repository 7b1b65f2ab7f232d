#pragma once
// Base classes of filters and pins. A filter derives from CBaseFilter and gives its pins
// through GetPinCount/GetPin; pins derive from CBaseInputPin or CBaseOutputPin and override
// the media-type checks and the streaming calls they need.
//
// Lock order inside a filter: the filter lock (passed to CBaseFilter and to the pins; taken
// by state changes and connections), then any receive lock of the filter (taken on the
// streaming thread), then the filter's own processing locks. A streaming thread never takes
// the filter lock while it holds a receive lock.
#include <string>
#include <vector>

#include "platform/base/CriticalSection.h"
#include "platform/com/SimpleObject.h"
#include "platform/filtergraph/Allocator.h"
#include "platform/filtergraph/OutputQueue.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter {
  public:
    // `lock` is the filter lock; the filter does not own it.
    CBaseFilter(const char* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid, HRESULT* result = nullptr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    // IBaseFilter, IMediaFilter, IPersist.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // The pins, owned by the filter. Called under the filter lock or from connection code.
    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;

    HRESULT GetClassID(CLSID* clsid) override;
    // Take the filter lock. Stop calls Inactive on every pin, Pause calls Active on every
    // connected pin when leaving Stopped, Run calls Run on every connected pin.
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;

    HRESULT EnumPins(IEnumPins** pins) override;
    // Finds the pin whose name (its id) equals `id`.
    HRESULT FindPin(LPCWSTR id, IPin** pin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    HRESULT QueryVendorInfo(LPWSTR* info) override;

    // Sends an event to the graph's IMediaEventSink; E_NOTIMPL outside a graph. Any thread;
    // takes no filter lock.
    HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);

    BOOL IsActive();
    BOOL IsStopped();
    // No reference clock paces the graph (it renders as fast as it can). Set before Pause.
    bool IsUnclocked() const { return m_pClock == nullptr; }
    IFilterGraph* GetFilterGraph() { return m_pGraph; }
    LPCWSTR FilterName() const { return m_filterName.c_str(); }
    // Bumped whenever the pin set changes (the tee grows a pin), so enumerators re-read it.
    LONG GetPinVersion() const { return m_PinVersion; }
    void IncrementPinVersion() { ++m_PinVersion; }
    CCritSec* pStateLock() { return m_pLock; }

  protected:
    // Written under the filter lock; read by streaming threads too.
    std::atomic<FILTER_STATE> m_State{State_Stopped};
    IReferenceClock* m_pClock = nullptr;  // one reference held
    REFERENCE_TIME m_tStart = 0;          // reference time of stream time 0 while running
    CLSID m_clsid;
    CCritSec* m_pLock;
    std::u16string m_filterName;
    IFilterGraph* m_pGraph = nullptr;    // no reference: the graph holds the filter
    IMediaEventSink* m_pSink = nullptr;  // no reference, as m_pGraph
    std::atomic<LONG> m_PinVersion{1};
};

// A pin's reference count is its filter's: the pin lives as long as the filter.
class CBasePin : public CUnknown, public IPin {
  public:
    // `lock` is the filter lock (shared with the filter).
    CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, LPCWSTR pinName,
             PIN_DIRECTION direction);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    // IPin. Connection calls take the filter lock (on the thread that builds the graph).
    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) override;
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
    HRESULT QueryPinInfo(PIN_INFO* info) override;
    HRESULT QueryDirection(PIN_DIRECTION* dir) override;
    HRESULT QueryId(LPWSTR* id) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
    // Records the segment; output pins pass it on through DeliverNewSegment.
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // Connection steps a derived pin may override; called under the filter lock.
    // S_OK accepts; S_FALSE or a failure refuses.
    virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;
    virtual HRESULT SetMediaType(const CMediaType* mt);
    virtual HRESULT CheckConnect(IPin* pin);
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* receivePin);
    // The pin's preferred types, from 0; VFW_S_NO_MORE_ITEMS past the last.
    virtual HRESULT GetMediaType(int position, CMediaType* mt);
    virtual HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* mt);
    virtual HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* mt, IEnumMediaTypes* types);
    virtual HRESULT AttemptConnection(IPin* receivePin, const CMediaType* mt);

    // State changes from the filter, under the filter lock.
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }
    virtual HRESULT Run(REFERENCE_TIME start) { return S_OK; }

    BOOL IsConnected() const { return m_Connected != nullptr; }
    IPin* GetConnected() const { return m_Connected; }
    BOOL IsStopped() const { return m_pFilter->IsStopped(); }
    CMediaType& CurrentMediaType() { return m_mt; }
    LPCWSTR Name() const { return m_pinName.c_str(); }
    CBaseFilter* Filter() const { return m_pFilter; }
    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    double CurrentRate() const { return m_dRate; }
    LONG GetMediaTypeVersion() const { return 1; }

  protected:
    void DisconnectLocked();

    std::u16string m_pinName;
    IPin* m_Connected = nullptr;  // one reference held while connected
    PIN_DIRECTION m_dir;
    CCritSec* m_pLock;
    CBaseFilter* m_pFilter;
    CMediaType m_mt;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = 0x7FFFFFFFFFFFFFFFLL;
    double m_dRate = 1.0;
    // Try the connecting pin's own types before the receiving pin's.
    BOOL m_bTryMyTypesFirst = TRUE;
};

// The pin's enumerator over its filter's pins. Snapshots the pins (with references) when made
// and on Reset.
class CEnumPins : public CSimpleObject<IEnumPins> {
  public:
    CEnumPins(CBaseFilter* filter, CEnumPins* copyFrom);
    ~CEnumPins() override;
    HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override;
    HRESULT Skip(ULONG count) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumPins** copy) override;

  private:
    void Snapshot();
    CBaseFilter* m_filter;  // one reference held
    std::vector<IPin*> m_pins;
    size_t m_position = 0;
};

// Enumerates a pin's GetMediaType positions.
class CEnumMediaTypes : public CSimpleObject<IEnumMediaTypes> {
  public:
    CEnumMediaTypes(CBasePin* pin, CEnumMediaTypes* copyFrom);
    ~CEnumMediaTypes() override;
    HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    HRESULT Skip(ULONG count) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumMediaTypes** copy) override;

  private:
    CBasePin* m_pin;  // one reference held (its filter's)
    int m_position = 0;
};

// An input pin that takes pushed samples (IMemInputPin) in buffers of an allocator.
class CBaseInputPin : public CBasePin, public IMemInputPin {
  public:
    CBaseInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, LPCWSTR pinName);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // The pin's own CMemAllocator until NotifyAllocator names another.
    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    // The checks every receive starts with: VFW_E_WRONG_STATE when stopped or unconnected,
    // S_FALSE while flushing, VFW_E_RUNTIME_ERROR after a streaming error. Derived pins call
    // it first and then process the sample.
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
    HRESULT ReceiveCanBlock() override;

    // Flushing: BeginFlush makes Receive refuse samples until EndFlush.
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    // VFW_E_WRONG_STATE when stopped, S_FALSE while flushing; derived pins pass it on.
    HRESULT EndOfStream() override;

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    // Clears the flushing and error flags; decommits the allocator.
    HRESULT Active() override;
    HRESULT Inactive() override;

    BOOL IsReadOnly() const { return m_bReadOnly; }
    BOOL IsFlushing() const { return m_bFlushing; }
    IMemAllocator* Allocator() const { return m_pAllocator; }

  protected:
    // Shared by the streaming thread and the thread that flushes.
    HRESULT CheckStreaming();

    IMemAllocator* m_pAllocator = nullptr;  // one reference held
    std::atomic<BOOL> m_bFlushing{FALSE};
    std::atomic<BOOL> m_bRunTimeError{FALSE};
    BOOL m_bReadOnly = FALSE;
};

// An output pin that pushes samples into a downstream IMemInputPin.
class CBaseOutputPin : public CBasePin {
  public:
    CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, LPCWSTR pinName);
    ~CBaseOutputPin() override;

    // The receiving pin must offer IMemInputPin (VFW_E_NO_TRANSPORT otherwise).
    HRESULT CheckConnect(IPin* pin) override;
    // Negotiates the allocator (DecideAllocator).
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    // Commits and decommits the allocator; decommitting wakes a thread blocked in GetBuffer.
    // A pin that queues when unclocked starts its queue when it becomes active in a graph
    // without a clock, and stops it when it becomes inactive.
    HRESULT Active() override;
    HRESULT Inactive() override;

    // Before the pin becomes active: deliver through a COutputQueue of its own whenever the
    // graph runs without a clock, so this filter's work overlaps the downstream filters'.
    void SetQueuedWhenUnclocked(bool queued) { m_queueWhenUnclocked = queued; }
    bool IsQueuing() const { return m_queuing; }

    // Output pins are not told these by anyone but their own filter.
    HRESULT EndOfStream() override { return E_UNEXPECTED; }
    HRESULT BeginFlush() override { return E_UNEXPECTED; }
    HRESULT EndFlush() override { return E_UNEXPECTED; }

    // The downstream pin's allocator when it gives one, else a new CMemAllocator; sized by
    // DecideBufferSize and named to the downstream pin with NotifyAllocator.
    virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    virtual HRESULT InitAllocator(IMemAllocator** allocator);

    // On the streaming thread; GetDeliveryBuffer may block until a buffer is free and fails
    // with VFW_E_NOT_COMMITTED once the pin is inactive.
    virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags);
    virtual HRESULT Deliver(IMediaSample* sample);
    virtual HRESULT DeliverEndOfStream();
    // On the thread that seeks or stops.
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    IMemAllocator* Allocator() const { return m_pAllocator; }
    IMemInputPin* InputPin() const { return m_pInputPin; }

  protected:
    IMemAllocator* m_pAllocator = nullptr;  // one reference held while connected
    IMemInputPin* m_pInputPin = nullptr;    // one reference held while connected

  private:
    bool m_queueWhenUnclocked = false;
    // Set by Active and cleared by Inactive (the graph's thread); read by the streaming thread.
    std::atomic<bool> m_queuing{false};
    COutputQueue m_queue;
};
