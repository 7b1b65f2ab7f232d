/*
 * Joins an input pin and an output pin through a filter: the pins hand connection, type and
 * streaming calls to the filter, and its Receive gets an output buffer, calls Transform and
 * delivers the result. Two locks divide the work: m_csFilter guards state changes and flushes,
 * m_csReceive is held while a sample or an end of stream passes through. Where both are needed,
 * m_csFilter is taken first; taking them in the other order could deadlock against Stop.
 */
#include "platform/filtergraph/Transform.h"

// --- CTransformInputPin --------------------------------------------------------------------

CTransformInputPin::CTransformInputPin(const char* objectName, CTransformFilter* filter, HRESULT* result,
                                       LPCWSTR pinName)
    : CBaseInputPin(objectName, filter, &filter->m_csFilter, result, pinName), m_pTransformFilter(filter) {}

HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CheckConnect(pin);
}

HRESULT CTransformInputPin::BreakConnect() {
    // The filter's result is dropped, so its hook cannot prevent the disconnection.
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, receivePin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CompleteConnect(receivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* mt) {
    HRESULT hr = m_pTransformFilter->CheckInputType(mt);
    if (hr != S_OK) return hr;
    CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
    // When the input is connected again while the output stays connected, the new type must also
    // convert to the type the output already carries.
    if (output && output->IsConnected()) return m_pTransformFilter->CheckTransform(mt, &output->CurrentMediaType());
    return S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBasePin::SetMediaType(mt);
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_INPUT, mt);
}

HRESULT CTransformInputPin::Receive(IMediaSample* sample) {
    // Held through Transform and the delivery downstream, so Stop and EndFlush can wait for the
    // current sample by taking the same lock.
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    return m_pTransformFilter->Receive(sample);
}

HRESULT CTransformInputPin::EndOfStream() {
    // Makes the end of stream wait behind a sample still being processed, so it cannot overtake
    // that sample's output.
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return m_pTransformFilter->EndOfStream();
}

HRESULT CTransformInputPin::BeginFlush() {
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput || !m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    // The receive lock is not taken here: a Receive blocked downstream holds it, and the flush
    // passed on below is what releases that call. Waiting for the lock first would deadlock.
    HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->BeginFlush();
}

HRESULT CTransformInputPin::EndFlush() {
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput || !m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    // Waits for a sample still inside Transform before the flush ends.
    CAutoLock receive(&m_pTransformFilter->m_csReceive);
    // The reverse order of BeginFlush: downstream ends its flush before this pin accepts samples
    // again, so no new sample reaches a filter that is still flushing.
    HRESULT hr = m_pTransformFilter->EndFlush();
    if (FAILED(hr)) return hr;
    return CBaseInputPin::EndFlush();
}

HRESULT CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CBasePin::NewSegment(start, stop, rate);
    return m_pTransformFilter->NewSegment(start, stop, rate);
}

// --- CTransformOutputPin -------------------------------------------------------------------

CTransformOutputPin::CTransformOutputPin(const char* objectName, CTransformFilter* filter, HRESULT* result,
                                         LPCWSTR pinName)
    : CBaseOutputPin(objectName, filter, &filter->m_csFilter, result, pinName), m_pTransformFilter(filter) {}

HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    // The input has to be connected first, because the output types are derived from the input's
    // type.
    if (!input || !input->IsConnected()) return VFW_E_NOT_CONNECTED;
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, receivePin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CompleteConnect(receivePin);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* mt) {
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    if (!input || !input->IsConnected()) return E_INVALIDARG;
    return m_pTransformFilter->CheckTransform(&input->CurrentMediaType(), mt);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBasePin::SetMediaType(mt);
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, mt);
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* mt) {
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    if (!input || !input->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return m_pTransformFilter->GetMediaType(position, mt);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    return m_pTransformFilter->DecideBufferSize(allocator, request);
}

// --- CTransformFilter ----------------------------------------------------------------------

CTransformFilter::CTransformFilter(const char* name, IUnknown* outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &m_csFilter, clsid) {}

// Both pointers are still null if GetPin was never called, and delete accepts that.
CTransformFilter::~CTransformFilter() {
    delete m_pInput;
    delete m_pOutput;
}

// Creates both pins on the first call, so a non-null m_pInput implies a non-null m_pOutput; Stop
// and Pause rely on this. A derived class can create its own pin types by overriding this method,
// as CTransInPlaceFilter does.
CBasePin* CTransformFilter::GetPin(int n) {
    if (!m_pInput) {
        HRESULT hr = S_OK;
        m_pInput = new CTransformInputPin("Transform input pin", this, &hr, u"XForm In");
        m_pOutput = new CTransformOutputPin("Transform output pin", this, &hr, u"XForm Out");
        m_pOutput->SetQueuedWhenUnclocked(QueuesOutputWhenUnclocked());
    }
    if (n == 0) return m_pInput;
    if (n == 1) return m_pOutput;
    return nullptr;
}

HRESULT CTransformFilter::Stop() {
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped) return S_OK;
    // Without both connections Pause did not call StartStreaming, so StopStreaming is not called
    // either and only the state changes.
    if (!m_pInput || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
        m_State = State_Stopped;
        m_bEOSDelivered = FALSE;
        return S_OK;
    }
    // Decommitting the input allocator first ends an upstream GetBuffer wait, so the receive
    // lock below is free as soon as the streaming thread leaves the current sample.
    m_pInput->Inactive();
    CAutoLock receive(&m_csReceive);
    m_pOutput->Inactive();
    // Called with the receive lock held and both pins inactive, so no Transform is running while a
    // derived class frees its streaming resources. The state becomes stopped even when this fails.
    HRESULT hr = StopStreaming();
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
    return hr;
}

HRESULT CTransformFilter::Pause() {
    CAutoLock lock(&m_csFilter);
    HRESULT hr = S_OK;
    if (m_State == State_Paused) return S_OK;
    if (!m_pInput || !m_pInput->IsConnected()) {
        // With no input connected, nothing upstream will ever signal an end, so the filter sends
        // one itself to let the downstream side complete. m_bEOSDelivered limits this to once
        // until the next Stop.
        if (m_pOutput && m_pOutput->IsConnected() && !m_bEOSDelivered) {
            m_pOutput->DeliverEndOfStream();
            m_bEOSDelivered = TRUE;
        }
        m_State = State_Paused;
    } else if (!m_pOutput->IsConnected()) {
        m_State = State_Paused;
    } else {
        // Going from running to paused skips StartStreaming, as the stream is already set up. From
        // stopped, it runs before CBaseFilter::Pause, and a failure keeps that call from being
        // made.
        if (m_State == State_Stopped) {
            CAutoLock receive(&m_csReceive);
            hr = StartStreaming();
        }
        if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
    }
    return hr;
}

// Reached when a derived class overrides neither this nor Receive; CTransInPlaceFilter replaces
// Receive and uses its own one-sample Transform.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_UNEXPECTED; }

// On success the caller owns the reference in *out and must release it; on failure *out is null.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* sample, IMediaSample** out) {
    *out = nullptr;
    IMediaSample* output = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&output, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    CopySampleProperties(sample, output);
    *out = output;
    return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* sample) {
    IMediaSample* output = nullptr;
    HRESULT hr = InitializeOutputSample(sample, &output);
    if (FAILED(hr)) return hr;
    hr = Transform(sample, output);
    // S_FALSE from Transform means no output for this input: the buffer is released undelivered
    // and upstream sees S_OK, so it goes on sending.
    if (hr == S_OK)
        hr = m_pOutput->Deliver(output);
    else if (hr == S_FALSE)
        hr = S_OK;
    output->Release();
    return hr;
}

HRESULT CTransformFilter::EndOfStream() {
    if (!m_pOutput) return S_OK;
    // Set before the delivery and whatever its result, so a later Pause does not send a second end
    // of stream.
    m_bEOSDelivered = TRUE;
    return m_pOutput->DeliverEndOfStream();
}

HRESULT CTransformFilter::BeginFlush() { return m_pOutput ? m_pOutput->DeliverBeginFlush() : S_OK; }
HRESULT CTransformFilter::EndFlush() { return m_pOutput ? m_pOutput->DeliverEndFlush() : S_OK; }

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    // An unconnected output is no error: the segment is dropped and upstream gets S_OK.
    if (!m_pOutput || !m_pOutput->IsConnected()) return S_OK;
    return m_pOutput->DeliverNewSegment(start, stop, rate);
}
