/*
 * Runs a transform directly on the arriving sample where the buffers allow it, and on a copy
 * otherwise. The choice is made when the output pin settles its allocator: DecideAllocator offers
 * the input's allocator downstream and keeps the answer in m_usesInputAllocator, which Receive
 * reads for each sample. The output carries exactly the input's type, so the input has to be
 * connected first.
 */
#include "platform/filtergraph/TransInPlace.h"

#include <algorithm>
#include <cstring>

CTransInPlaceInputPin::CTransInPlaceInputPin(const char* objectName, CTransInPlaceFilter* filter, HRESULT* result,
                                             LPCWSTR pinName)
    : CTransformInputPin(objectName, filter, result, pinName), m_pTIPFilter(filter) {}

HRESULT CTransInPlaceInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    HRESULT hr = CBaseInputPin::NotifyAllocator(allocator, readOnly);
    if (FAILED(hr)) return hr;
    // A downstream pin working in our input's buffers follows a change of them.
    auto* output = static_cast<CTransInPlaceOutputPin*>(m_pTIPFilter->OutputPin());
    // With an allocator of its own downstream, the output is not affected by the change, because
    // Receive copies into that one.
    if (output && output->IsConnected() && output->UsesInputAllocator() && output->InputPin())
        return output->InputPin()->NotifyAllocator(allocator, readOnly);
    return S_OK;
}

CTransInPlaceOutputPin::CTransInPlaceOutputPin(const char* objectName, CTransInPlaceFilter* filter, HRESULT* result,
                                               LPCWSTR pinName)
    : CTransformOutputPin(objectName, filter, result, pinName), m_pTIPFilter(filter) {}

HRESULT CTransInPlaceOutputPin::GetMediaType(int position, CMediaType* mt) {
    CTransformInputPin* input = m_pTIPFilter->InputPin();
    if (position < 0) return E_INVALIDARG;
    if (!input || !input->IsConnected() || position > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = input->CurrentMediaType();
    return S_OK;
}

HRESULT CTransInPlaceOutputPin::CheckMediaType(const CMediaType* mt) {
    CTransformInputPin* input = m_pTIPFilter->InputPin();
    if (!input || !input->IsConnected()) return E_INVALIDARG;
    return *mt == input->CurrentMediaType() ? S_OK : S_FALSE;
}

HRESULT CTransInPlaceOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    // Cleared first, so a refused offer or a failed negotiation leaves Receive on the copying
    // path.
    m_usesInputAllocator = FALSE;
    CTransformInputPin* input = m_pTIPFilter->InputPin();
    IMemAllocator* shared = input ? input->Allocator() : nullptr;
    // A read-only input that this filter writes into needs buffers of its own.
    const bool mustCopy = input && input->IsReadOnly() && m_pTIPFilter->ModifiesData();
    // A read-only input is still shared when the filter does not modify data; the read-only flag
    // goes along, so the next filter learns that it must not write either.
    if (shared && !mustCopy && SUCCEEDED(pin->NotifyAllocator(shared, input->IsReadOnly()))) {
        // The caller's reference moves from the old allocator to the shared one, hence one Release
        // and one AddRef.
        if (*allocator) (*allocator)->Release();
        *allocator = shared;
        shared->AddRef();
        m_usesInputAllocator = TRUE;
        return S_OK;
    }
    return CBaseOutputPin::DecideAllocator(pin, allocator);
}

HRESULT CTransInPlaceOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    return m_pTIPFilter->DecideBufferSize(allocator, request);
}

CTransInPlaceFilter::CTransInPlaceFilter(const char* name, IUnknown* outer, REFCLSID clsid, HRESULT* result,
                                         bool modifiesData)
    : CTransformFilter(name, outer, clsid), m_modifiesData(modifiesData) {
    if (result) *result = S_OK;
}

// Both pins are made together on the first call. Receive and NotifyAllocator cast the output pin
// to CTransInPlaceOutputPin without a check and rely on the type created here.
CBasePin* CTransInPlaceFilter::GetPin(int n) {
    if (!m_pInput) {
        HRESULT hr = S_OK;
        m_pInput = new CTransInPlaceInputPin("TransInPlace input pin", this, &hr, u"Input");
        m_pOutput = new CTransInPlaceOutputPin("TransInPlace output pin", this, &hr, u"Output");
    }
    if (n == 0) return m_pInput;
    if (n == 1) return m_pOutput;
    return nullptr;
}

HRESULT CTransInPlaceFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request) return E_POINTER;
    ALLOCATOR_PROPERTIES upstream{1, 0, 1, 0};
    if (IMemAllocator* in = m_pInput ? m_pInput->Allocator() : nullptr) in->GetProperties(&upstream);
    // Takes the larger of each value, so that a copy of any upstream buffer fits: a request of 2
    // buffers of 4096 bytes against 4 of 1024 upstream becomes 4 of 4096.
    request->cBuffers = std::max({request->cBuffers, upstream.cBuffers, LONG{1}});
    request->cbBuffer = std::max({request->cbBuffer, upstream.cbBuffer, LONG{1}});
    if (request->cbAlign <= 0) request->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // SetProperties can succeed and still grant less than was asked, which counts as a failure
    // here.
    if (actual.cBuffers < request->cBuffers || actual.cbBuffer < request->cbBuffer) return E_FAIL;
    return S_OK;
}

IMediaSample* CTransInPlaceFilter::Copy(IMediaSample* source) {
    IMediaSample* out = nullptr;
    if (FAILED(m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0))) return nullptr;
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    source->GetPointer(&from);
    out->GetPointer(&to);
    // Bounded by the target buffer: 5000 bytes of data and a 4096-byte buffer give a copy of 4096.
    const LONG length = std::min(source->GetActualDataLength(), out->GetSize());
    if (length > 0) std::memcpy(to, from, static_cast<size_t>(length));
    out->SetActualDataLength(length);
    CopySampleProperties(source, out);
    return out;
}

HRESULT CTransInPlaceFilter::Receive(IMediaSample* sample) {
    auto* output = static_cast<CTransInPlaceOutputPin*>(m_pOutput);
    IMediaSample* work = sample;
    IMediaSample* copy = nullptr;
    if (!output->UsesInputAllocator()) {
        copy = Copy(sample);
        if (!copy) return VFW_E_NOT_COMMITTED;
        work = copy;
    }
    HRESULT hr = Transform(work);
    // S_FALSE from Transform drops the sample, and upstream gets S_OK because S_FALSE would tell
    // it to stop sending. S_FALSE from Deliver is passed back as it is.
    if (hr == S_OK)
        hr = m_pOutput->Deliver(work);
    else if (hr == S_FALSE)
        hr = S_OK;
    // Deliver does not take over this reference. The incoming sample belongs to the caller and is
    // not released here.
    if (copy) copy->Release();
    return hr;
}
