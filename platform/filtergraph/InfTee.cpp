// Infinite Pin Tee: one input, and a new free output each time an output connects; every
// connected output gets each sample.
#include <cstdio>
#include <cstring>

#include "platform/base/Text.h"
#include "platform/filtergraph/BaseFilter.h"
#include "platform/filtergraph/Builtins.h"

namespace {

// Fans one input stream out to the connected outputs on the upstream thread. The input pin's
// Receive lets the base class check the sample, then offers it to each connected output in turn.
// An output either passes on that same sample, when its peer accepted the input's allocator, or
// copies it into a buffer of its own. The input must connect first, because outputs offer and
// accept nothing but its media type. Pins created by the filter live until its destructor, so the
// raw pointers handed around inside it stay valid that long.
class CInfTee;

class CTeeInputPin : public CBaseInputPin {
  public:
    CTeeInputPin(CInfTee* tee, CCritSec* lock, HRESULT* result);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    // Streaming thread; take the tee's receive lock.
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    // Seeking thread.
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  private:
    CInfTee* m_tee;
};

class CTeeOutputPin : public CBaseOutputPin {
  public:
    CTeeOutputPin(CInfTee* tee, CCritSec* lock, HRESULT* result, LPCWSTR name);
    // Only once the input is connected, and only with the input's type.
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    // The input's buffers, read-only, when the downstream pin takes them; else our own copy.
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT Deliver(IMediaSample* sample) override;

  private:
    CInfTee* m_tee;
    // True while the downstream pin uses the input's allocator; Deliver then forwards samples
    // without copying.
    bool m_shared = false;
};

class CInfTee : public CBaseFilter {
  public:
    // The base class receives the address of m_lock before that member is constructed, so the lock
    // cannot be used until the base constructor has finished.
    explicit CInfTee(IUnknown* outer) : CBaseFilter("CInfTee", outer, &m_lock, CLSID_InfTee) {
        HRESULT hr = S_OK;
        m_input = new CTeeInputPin(this, &m_lock, &hr);
        AddOutput();
    }
    ~CInfTee() override {
        delete m_input;
        for (CTeeOutputPin* p : m_outputs) delete p;
    }

    int GetPinCount() override {
        CAutoLock lock(&m_lock);
        return 1 + static_cast<int>(m_outputs.size());
    }
    CBasePin* GetPin(int n) override {
        CAutoLock lock(&m_lock);
        if (n == 0) return m_input;
        // Output n sits at index n - 1: with two outputs, 2 gives the second one and 3 gives null.
        if (n < 1 || n > static_cast<int>(m_outputs.size())) return nullptr;
        return m_outputs[static_cast<size_t>(n - 1)];
    }

    // Decommits the input first so an upstream thread blocked in GetBuffer wakes, then waits
    // for the sample being delivered.
    HRESULT Stop() override {
        CAutoLock lock(&m_lock);
        m_input->Inactive();
        CAutoLock receive(&m_receiveLock);
        return CBaseFilter::Stop();
    }

    // Called by an output that connected, under the filter lock: keep one output free.
    void OutputConnected() {
        // When Output1 connects and nothing else is free, Output2 is added. If Output1 later
        // disconnects and reconnects, Output2 is still free and nothing is added.
        for (CTeeOutputPin* p : m_outputs)
            if (!p->IsConnected()) return;
        AddOutput();
    }

    CTeeInputPin* Input() { return m_input; }
    std::vector<CTeeOutputPin*> ConnectedOutputs() {
        std::vector<CTeeOutputPin*> connected;
        for (CTeeOutputPin* p : m_outputs)
            if (p->IsConnected()) connected.push_back(p);
        return connected;
    }

    // Receive lock: after the filter lock; held by the streaming thread for one sample.
    CCritSec m_receiveLock;

  private:
    void AddOutput() {
        char name[32];
        std::snprintf(name, sizeof name, "Output%d", m_nextOutput++);
        HRESULT hr = S_OK;
        // The converted name is a temporary that lasts only until the end of this statement.
        m_outputs.push_back(new CTeeOutputPin(this, &m_lock, &hr, Utf8ToUtf16(name).c_str()));
        // Lets pin enumerators already handed out detect that the pin list changed.
        IncrementPinVersion();
    }

    // Filter lock: first in the tee's lock order.
    CCritSec m_lock;
    CTeeInputPin* m_input = nullptr;
    std::vector<CTeeOutputPin*> m_outputs;
    int m_nextOutput = 1;
};

CTeeInputPin::CTeeInputPin(CInfTee* tee, CCritSec* lock, HRESULT* result)
    : CBaseInputPin("Tee input", tee, lock, result, u"Input"), m_tee(tee) {}

// Any valid type will do, since the tee moves bytes without interpreting them.
HRESULT CTeeInputPin::CheckMediaType(const CMediaType* mt) { return mt->IsValid() ? S_OK : S_FALSE; }

HRESULT CTeeInputPin::Receive(IMediaSample* sample) {
    CAutoLock lock(&m_tee->m_receiveLock);
    HRESULT hr = CBaseInputPin::Receive(sample);
    // S_FALSE stops here too, so a sample refused during a flush reaches no output.
    if (hr != S_OK) return hr;
    // One output failing (a lost device) does not starve the others.
    HRESULT failure = S_OK;
    bool delivered = false;
    for (CTeeOutputPin* out : m_tee->ConnectedOutputs()) {
        HRESULT one = out->Deliver(sample);
        if (one == S_OK)
            delivered = true;
        else if (failure == S_OK)
            failure = one;
    }
    // One S_OK is enough to keep upstream sending: S_FALSE then S_OK gives S_OK, while S_FALSE
    // then E_FAIL gives S_FALSE, the first refusal. With no output connected, failure is still
    // S_OK and the sample is dropped quietly.
    return delivered ? S_OK : failure;
}

HRESULT CTeeInputPin::EndOfStream() {
    // Holding the receive lock keeps the end of stream behind a sample still being delivered.
    CAutoLock lock(&m_tee->m_receiveLock);
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    for (CTeeOutputPin* out : m_tee->ConnectedOutputs()) out->DeliverEndOfStream();
    return S_OK;
}

// Takes no receive lock: the streaming thread may hold it while blocked downstream, and this flush
// is what frees that thread.
HRESULT CTeeInputPin::BeginFlush() {
    CBaseInputPin::BeginFlush();
    for (CTeeOutputPin* out : m_tee->ConnectedOutputs()) out->DeliverBeginFlush();
    return S_OK;
}

HRESULT CTeeInputPin::EndFlush() {
    // Outputs leave the flush before the input accepts data again, so no new sample meets a
    // downstream pin that is still flushing.
    for (CTeeOutputPin* out : m_tee->ConnectedOutputs()) out->DeliverEndFlush();
    return CBaseInputPin::EndFlush();
}

HRESULT CTeeInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CBasePin::NewSegment(start, stop, rate);
    for (CTeeOutputPin* out : m_tee->ConnectedOutputs()) out->DeliverNewSegment(start, stop, rate);
    return S_OK;
}

CTeeOutputPin::CTeeOutputPin(CInfTee* tee, CCritSec* lock, HRESULT* result, LPCWSTR name)
    : CBaseOutputPin("Tee output", tee, lock, result, name), m_tee(tee) {}

HRESULT CTeeOutputPin::CheckConnect(IPin* pin) {
    if (!m_tee->Input()->IsConnected()) return VFW_E_NOT_CONNECTED;
    return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTeeOutputPin::CheckMediaType(const CMediaType* mt) {
    CTeeInputPin* in = m_tee->Input();
    if (!in->IsConnected()) return VFW_E_NOT_CONNECTED;
    return *mt == in->CurrentMediaType() ? S_OK : S_FALSE;
}

HRESULT CTeeOutputPin::GetMediaType(int position, CMediaType* mt) {
    CTeeInputPin* in = m_tee->Input();
    if (position < 0) return E_INVALIDARG;
    // VFW_S_NO_MORE_ITEMS is a success code, so callers must compare with S_OK rather than use
    // SUCCEEDED.
    if (!in->IsConnected() || position > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = in->CurrentMediaType();
    return S_OK;
}

HRESULT CTeeOutputPin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = CBaseOutputPin::CompleteConnect(receivePin);
    if (FAILED(hr)) return hr;
    // Runs only after the base class succeeds, so a failed connection adds no pin.
    m_tee->OutputConnected();
    return S_OK;
}

HRESULT CTeeOutputPin::BreakConnect() {
    m_shared = false;
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTeeOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    m_shared = false;
    IMemAllocator* input = m_tee->Input()->Allocator();
    // TRUE marks the buffers read-only, because other outputs may be passing on the same memory.
    if (input && SUCCEEDED(pin->NotifyAllocator(input, TRUE))) {
        // Drops the reference to the allocator being replaced; the AddRef below gives the caller
        // its own on the input's.
        if (*allocator) (*allocator)->Release();
        *allocator = input;
        input->AddRef();
        m_shared = true;
        return S_OK;
    }
    // m_shared stays false on this path, so Deliver copies.
    return CBaseOutputPin::DecideAllocator(pin, allocator);
}

// Mirrors the input's buffer count and size so that a copied sample fits. With 4 buffers of 8192
// bytes upstream it requests the same, and an allocator that grants only 4 of 4096 gives E_FAIL.
HRESULT CTeeOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    ALLOCATOR_PROPERTIES upstream{1, 65536, 1, 0};
    if (IMemAllocator* input = m_tee->Input()->Allocator()) input->GetProperties(&upstream);
    request->cBuffers = upstream.cBuffers > 0 ? upstream.cBuffers : 1;
    request->cbBuffer = upstream.cbBuffer > 0 ? upstream.cbBuffer : 65536;
    if (request->cbAlign <= 0) request->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cBuffers >= request->cBuffers && actual.cbBuffer >= request->cbBuffer ? S_OK : E_FAIL;
}

HRESULT CTeeOutputPin::Deliver(IMediaSample* sample) {
    if (m_shared) return CBaseOutputPin::Deliver(sample);
    IMediaSample* copy = nullptr;
    // Can block until downstream releases a buffer, with the receive lock held by the caller.
    HRESULT hr = GetDeliveryBuffer(&copy, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    sample->GetPointer(&from);
    copy->GetPointer(&to);
    LONG length = sample->GetActualDataLength();
    // Keeps the memcpy inside the destination: 5000 bytes for a 4096-byte buffer become 4096.
    if (length > copy->GetSize()) length = copy->GetSize();
    if (length > 0) std::memcpy(to, from, static_cast<size_t>(length));
    copy->SetActualDataLength(length);
    REFERENCE_TIME start = 0, end = 0;
    HRESULT timed = sample->GetTime(&start, &end);
    if (timed == S_OK)
        copy->SetTime(&start, &end);
    else if (timed == VFW_S_NO_STOP_TIME)
        copy->SetTime(&start, nullptr);
    LONGLONG mediaStart = 0, mediaEnd = 0;
    if (sample->GetMediaTime(&mediaStart, &mediaEnd) == S_OK) copy->SetMediaTime(&mediaStart, &mediaEnd);
    // The comparison turns the HRESULT into a BOOL; S_FALSE is nonzero and would otherwise read as
    // true.
    copy->SetDiscontinuity(sample->IsDiscontinuity() == S_OK);
    copy->SetSyncPoint(sample->IsSyncPoint() == S_OK);
    hr = CBaseOutputPin::Deliver(copy);
    // Drops this method's own reference; a downstream pin that keeps the sample holds another.
    copy->Release();
    return hr;
}

}  // namespace

HRESULT CreateInfTee(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregating outer object must ask for IUnknown first, to get the inner object's
    // non-delegating one.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    auto* tee = new CInfTee(outer);
    // A temporary reference guards the object during the query. If the query fails, the release
    // below destroys the tee; if it succeeds, the caller's reference keeps it alive. The
    // non-delegating calls count on the tee itself, not on an outer object.
    tee->NonDelegatingAddRef();
    HRESULT hr = tee->NonDelegatingQueryInterface(riid, ppv);
    tee->NonDelegatingRelease();
    return hr;
}
