#pragma once
// A pull source filter: one output pin, "Output", that gives the downstream parser the reads
// of a CAsyncSourceStream through IAsyncReader. The concrete source supplies the stream, the
// class identifier and the media type it offers.
#include "engine/cdda/AsyncReadQueue.h"
#include "platform/filtergraph/BaseFilter.h"

class CAsyncSourceFilter;

class CAsyncSourcePin : public IAsyncReader, public CBasePin {
  public:
    // `lock` is the filter lock.
    CAsyncSourcePin(HRESULT* result, CAsyncSourceFilter* filter, CAsyncReadQueue* queue, CCritSec* lock);

    DECLARE_IUNKNOWN
    // IAsyncReader marks that the downstream pin reads through it.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPin. Connection calls come on the graph's thread and take the filter lock.
    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) override;
    HRESULT EndOfStream() override { return E_UNEXPECTED; }
    // Also IAsyncReader's: on the graph's thread, they pass to the queue (no filter lock).
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    HRESULT CheckConnect(IPin* pin) override;
    // VFW_E_NO_TRANSPORT unless the downstream pin asked for IAsyncReader while connecting.
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    // Takes the filter lock. The offered major type must be set and equal; a GUID_NULL offered
    // subtype matches any.
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;

    // IAsyncReader, on the parser's threads; no filter lock. A request's byte range comes from the
    // sample's times (10^7 units a byte) and must fit the sample's buffer: E_INVALIDARG for a
    // negative start or a stop before the start, VFW_E_BUFFER_OVERFLOW for more bytes than the
    // buffer holds. A range past the end is shortened to the size (rounded up to the
    // alignment) and the sample's stop time set to match.
    HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) override;
    HRESULT Request(IMediaSample* sample, DWORD_PTR user) override;
    HRESULT WaitForNext(DWORD timeoutMs, IMediaSample** sample, DWORD_PTR* user) override;
    HRESULT SyncReadAligned(IMediaSample* sample) override;
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    HRESULT Length(LONGLONG* total, LONGLONG* available) override;

  private:
    // The sample's byte range and buffer, checked and shortened; the stop time is set only
    // when everything is accepted.
    HRESULT ConvertSample(IMediaSample* sample, LONGLONG* position, LONG* length, BYTE** buffer);

    CAsyncSourceFilter* m_pReader;
    CAsyncReadQueue* m_pIo;
    // Set when the downstream pin queries IAsyncReader; cleared at each connection attempt
    // and disconnection. Under the filter lock, except the query's own setting.
    std::atomic<bool> m_bQueriedForAsyncReader{false};
};

class CAsyncSourceFilter : public CBaseFilter, public IAMFilterMiscFlags {
  public:
    // `stream` must outlive the filter; the media type offered starts empty.
    CAsyncSourceFilter(const char* name, IUnknown* outer, CAsyncSourceStream* stream, HRESULT* result, REFCLSID clsid);
    ~CAsyncSourceFilter() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    // The output pin's connection procedure; a derived filter may take connection over.
    // On the graph's thread.
    virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt);

    // The type offered; the caller holds the filter lock.
    const CMediaType* LoadedMediaType() const { return &m_mt; }

  protected:
    // Called by the concrete source (Load) under the filter lock.
    HRESULT SetLoadedMediaType(const CMediaType& mt);

    // The filter lock, shared with the pin: first in the filter's lock order; the queue's
    // list lock and the stream's lock are never held when it is taken.
    CCritSec m_csFilter;
    CAsyncReadQueue m_Io;
    CAsyncSourcePin m_OutputPin;
    CMediaType m_mt;
};
