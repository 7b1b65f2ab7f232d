#include "engine/cdda/AsyncSourceFilter.h"

#include <new>

namespace {

// Sample times count bytes in units of 10^7 a byte.
constexpr LONGLONG kUnitsPerByte = 10000000;

}  // namespace

CAsyncSourcePin::CAsyncSourcePin(HRESULT* result, CAsyncSourceFilter* filter, CAsyncReadQueue* queue, CCritSec* lock)
    : CBasePin("Async output pin", filter, lock, result, u"Output", PINDIR_OUTPUT), m_pReader(filter), m_pIo(queue) {}

HRESULT CAsyncSourcePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAsyncReader) {
        // CompleteConnect relies on this mark, so it is set before the base class gets a chance to
        // see the query.
        m_bQueriedForAsyncReader = true;
        return GetInterface(static_cast<IAsyncReader*>(this), ppv);
    }
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CAsyncSourcePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
    return m_pReader->Connect(receivePin, mt);
}

HRESULT CAsyncSourcePin::BeginFlush() { return m_pIo->BeginFlush(); }

HRESULT CAsyncSourcePin::EndFlush() { return m_pIo->EndFlush(); }

HRESULT CAsyncSourcePin::CheckConnect(IPin* pin) {
    // Cleared before the base check, so that a query left over from an earlier attempt cannot let
    // this one complete.
    m_bQueriedForAsyncReader = false;
    return CBasePin::CheckConnect(pin);
}

HRESULT CAsyncSourcePin::CompleteConnect(IPin* receivePin) {
    if (!m_bQueriedForAsyncReader) return VFW_E_NO_TRANSPORT;
    return CBasePin::CompleteConnect(receivePin);
}

HRESULT CAsyncSourcePin::BreakConnect() {
    m_bQueriedForAsyncReader = false;
    return S_OK;
}

HRESULT CAsyncSourcePin::CheckMediaType(const CMediaType* mt) {
    if (!mt) return E_POINTER;
    CAutoLock lock(m_pLock);
    const CMediaType* offered = m_pReader->LoadedMediaType();
    // Nothing loaded offers nothing: an empty type is no wildcard.
    if (offered->majortype == GUID_NULL) return S_FALSE;
    if (mt->majortype == offered->majortype && (offered->subtype == GUID_NULL || mt->subtype == offered->subtype))
        return S_OK;
    return S_FALSE;
}

HRESULT CAsyncSourcePin::GetMediaType(int position, CMediaType* mt) {
    if (!mt) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    // One type is offered, at position 0. The end of the list is a success code, so a caller has
    // to compare with S_OK rather than test for failure.
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    CAutoLock lock(m_pLock);
    return mt->Set(*m_pReader->LoadedMediaType());
}

HRESULT CAsyncSourcePin::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                          IMemAllocator** actual) {
    if (!props || !actual) return E_POINTER;
    *actual = nullptr;
    ALLOCATOR_PROPERTIES request = *props;
    if (request.cbAlign == 0 || !m_pIo->IsAligned(request.cbAlign)) {
        LONG alignment = 1;
        m_pIo->Alignment(&alignment);
        request.cbAlign = alignment;
    }

    ALLOCATOR_PROPERTIES granted{};
    if (preferred) {
        HRESULT hr = preferred->SetProperties(&request, &granted);
        if (SUCCEEDED(hr) && m_pIo->IsAligned(granted.cbAlign)) {
            preferred->AddRef();
            *actual = preferred;
            return S_OK;
        }
    }

    HRESULT hr = S_OK;
    auto* created = new (std::nothrow) CMemAllocator("Async source allocator", nullptr, &hr);
    if (!created) return E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete created;
        return hr;
    }
    IMemAllocator* allocator = nullptr;
    if (FAILED(created->NonDelegatingQueryInterface(IID_PPV_ARGS(&allocator)))) {
        delete created;
        return E_NOINTERFACE;
    }
    hr = allocator->SetProperties(&request, &granted);
    if (SUCCEEDED(hr) && m_pIo->IsAligned(granted.cbAlign)) {
        *actual = allocator;
        return S_OK;
    }
    allocator->Release();
    return FAILED(hr) ? hr : VFW_E_BADALIGN;
}

HRESULT CAsyncSourcePin::ConvertSample(IMediaSample* sample, LONGLONG* position, LONG* length, BYTE** buffer) {
    if (!sample) return E_POINTER;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    HRESULT hr = sample->GetTime(&start, &stop);
    if (FAILED(hr)) return hr;
    // Without a stop time the range is empty: the length comes out as 0.
    if (hr == VFW_S_NO_STOP_TIME) stop = start;
    if (start < 0 || stop < start) return E_INVALIDARG;

    // A start of 5120000000 and a stop of 15360000000 give position 512 and length 1024.
    LONGLONG pos = start / kUnitsPerByte;
    LONGLONG len = (stop - start) / kUnitsPerByte;
    LONGLONG total = 0;
    LONGLONG available = 0;
    m_pIo->Length(&total, &available);
    bool shortened = false;
    REFERENCE_TIME newStop = stop;
    // The size is rounded up before shortening, so an aligned read of the last partial block stays
    // aligned. With 1000 bytes and alignment 512 the limit is 1024: position 512 and length 1024
    // become length 512, and the stop time becomes 10240000000. The mask works only for a power of
    // two.
    if (pos + len > total) {
        LONG alignment = 1;
        m_pIo->Alignment(&alignment);
        total = (total + alignment - 1) & ~static_cast<LONGLONG>(alignment - 1);
        if (pos + len > total) {
            shortened = true;
            // A start at or past the end reads nothing (and fails as a refused position).
            len = pos >= total ? 0 : total - pos;
            newStop = pos >= total ? start : total * kUnitsPerByte;
        }
    }
    // Tested after shortening, so a range too long for the buffer can still pass near the end. It
    // also keeps the length within a LONG for the cast below.
    if (len > sample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
    hr = sample->GetPointer(buffer);
    if (FAILED(hr)) return hr;
    if (shortened) sample->SetTime(&start, &newStop);
    *position = pos;
    *length = static_cast<LONG>(len);
    return S_OK;
}

HRESULT CAsyncSourcePin::Request(IMediaSample* sample, DWORD_PTR user) {
    LONGLONG position = 0;
    LONG length = 0;
    BYTE* buffer = nullptr;
    HRESULT hr = ConvertSample(sample, &position, &length, &buffer);
    if (FAILED(hr)) return hr;
    // The sample travels along as the request's context; WaitForNext gets it back from the queue
    // that way.
    return m_pIo->Request(position, length, TRUE, buffer, sample, user);
}

HRESULT CAsyncSourcePin::SyncReadAligned(IMediaSample* sample) {
    LONGLONG position = 0;
    LONG length = 0;
    BYTE* buffer = nullptr;
    HRESULT hr = ConvertSample(sample, &position, &length, &buffer);
    if (FAILED(hr)) return hr;
    LONG count = 0;
    hr = m_pIo->SyncReadAligned(position, length, buffer, &count, sample);
    if (SUCCEEDED(hr)) sample->SetActualDataLength(count);
    return hr;
}

HRESULT CAsyncSourcePin::WaitForNext(DWORD timeoutMs, IMediaSample** sample, DWORD_PTR* user) {
    if (!sample || !user) return E_POINTER;
    IMediaSample* context = nullptr;
    LONG count = 0;
    HRESULT hr = m_pIo->WaitForNext(timeoutMs, &context, user, &count);
    // A wait can end with no sample, so the context is tested too. On failure the sample is still
    // handed out, but its data length is left alone.
    if (SUCCEEDED(hr) && context) context->SetActualDataLength(count);
    *sample = context;
    return hr;
}

HRESULT CAsyncSourcePin::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
    // Position and length are already in bytes here, so no sample times are converted.
    return m_pIo->SyncRead(position, length, buffer);
}

HRESULT CAsyncSourcePin::Length(LONGLONG* total, LONGLONG* available) { return m_pIo->Length(total, available); }

CAsyncSourceFilter::CAsyncSourceFilter(const char* name, IUnknown* outer, CAsyncSourceStream* stream, HRESULT* result,
                                       REFCLSID clsid)
    : CBaseFilter(name, outer, &m_csFilter, clsid, result),
      m_Io(stream),
      m_OutputPin(result, this, &m_Io, &m_csFilter) {}

CAsyncSourceFilter::~CAsyncSourceFilter() = default;

HRESULT CAsyncSourceFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CAsyncSourceFilter::GetPin(int n) { return n == 0 ? &m_OutputPin : nullptr; }

HRESULT CAsyncSourceFilter::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
    // The qualified call is needed: the pin's own Connect leads back here and would recurse
    // without end.
    return m_OutputPin.CBasePin::Connect(receivePin, mt);
}

HRESULT CAsyncSourceFilter::SetLoadedMediaType(const CMediaType& mt) { return m_mt.Set(mt); }
