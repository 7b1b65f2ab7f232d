#pragma once
// CTransformFilter: one input pin "XForm In", one output pin "XForm Out"; each input sample
// is transformed into a fresh output sample from the output pin's allocator and delivered.
#include "platform/filtergraph/BaseFilter.h"

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
  public:
    CTransformInputPin(const char* objectName, CTransformFilter* filter, HRESULT* result, LPCWSTR pinName);

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    // The filter's CheckInputType.
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;

    // On the streaming thread; take the filter's receive lock.
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    // On the seeking thread; BeginFlush takes the filter lock, EndFlush the receive lock too.
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    const CMediaType& MediaType() const { return m_mt; }

  protected:
    CTransformFilter* m_pTransformFilter;
};

class CTransformOutputPin : public CBaseOutputPin {
  public:
    CTransformOutputPin(const char* objectName, CTransformFilter* filter, HRESULT* result, LPCWSTR pinName);

    // The input pin must be connected first (VFW_E_NOT_CONNECTED).
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    // The filter's CheckTransform against the input type.
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    // The filter's GetMediaType; nothing while the input is unconnected.
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    // The filter's DecideBufferSize.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

    const CMediaType& MediaType() const { return m_mt; }

  protected:
    CTransformFilter* m_pTransformFilter;
};

class CTransformFilter : public CBaseFilter {
  public:
    CTransformFilter(const char* name, IUnknown* outer, REFCLSID clsid);
    ~CTransformFilter() override;

    // Makes the two pins on first use unless a derived constructor made its own.
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;

    // Take the filter lock. Stop decommits the input allocator first (waking an upstream
    // thread blocked in GetBuffer), then takes the receive lock and calls StopStreaming; the
    // filter is stopped afterwards whatever StopStreaming returns. Pause from Stopped calls
    // StartStreaming; with the input unconnected it sends end of stream downstream instead.
    HRESULT Stop() override;
    HRESULT Pause() override;

    // What a transform supplies.
    virtual HRESULT Transform(IMediaSample* in, IMediaSample* out);
    virtual HRESULT CheckInputType(const CMediaType* mt) = 0;
    virtual HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    virtual HRESULT GetMediaType(int position, CMediaType* mt) = 0;

    // Whether the output pin delivers through a queue of its own when the graph runs without
    // a clock (COutputQueue): worth it for a filter whose work is heavy. Asked once, when the
    // pins are made.
    virtual bool QueuesOutputWhenUnclocked() const { return false; }

    // Under the filter lock, when streaming starts (Stopped -> Paused) and stops.
    virtual HRESULT StartStreaming() { return S_OK; }
    virtual HRESULT StopStreaming() { return S_OK; }

    // Connection hooks, under the filter lock.
    virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pin) { return S_OK; }
    virtual HRESULT BreakConnect(PIN_DIRECTION dir) { return S_OK; }
    virtual HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* receivePin) { return S_OK; }
    virtual HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) { return S_OK; }

    // Streaming, on the upstream's streaming thread under the receive lock. Receive gets an
    // output buffer, copies the input's times and flags (InitializeOutputSample), calls
    // Transform and delivers the output (also when it holds 0 bytes); S_FALSE from Transform
    // drops the output sample.
    virtual HRESULT Receive(IMediaSample* sample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    virtual HRESULT InitializeOutputSample(IMediaSample* sample, IMediaSample** out);

    CTransformInputPin* InputPin() const { return m_pInput; }
    CTransformOutputPin* OutputPin() const { return m_pOutput; }

  protected:
    friend class CTransformInputPin;
    friend class CTransformOutputPin;

    BOOL m_bEOSDelivered = FALSE;
    // Filter lock: first in the filter's lock order; state changes and connections.
    CCritSec m_csFilter;
    // Receive lock: after the filter lock; held by the streaming thread for one sample.
    CCritSec m_csReceive;
    CTransformInputPin* m_pInput = nullptr;    // owned
    CTransformOutputPin* m_pOutput = nullptr;  // owned
};
