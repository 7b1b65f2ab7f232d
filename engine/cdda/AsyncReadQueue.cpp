#include "engine/cdda/AsyncReadQueue.h"

#include <new>

CAsyncReadRequest::CAsyncReadRequest(CAsyncSourceStream* stream, LONGLONG position, LONG length, BOOL aligned,
                                     BYTE* buffer, IMediaSample* context, DWORD_PTR user)
    : m_pStream(stream),
      m_llPos(position),
      m_bAligned(aligned),
      m_lLength(length),
      m_pBuffer(buffer),
      m_pContext(context),
      m_dwUser(user) {}

HRESULT CAsyncReadRequest::Complete() {
    // The lock spans both calls because the worker and synchronous readers share the stream's one
    // position; another thread's SetPointer in between would make this read the wrong place.
    m_pStream->Lock();
    HRESULT hr = m_pStream->SetPointer(m_llPos);
    if (hr == S_OK) {
        DWORD actual = 0;
        hr = m_pStream->Read(m_pBuffer, static_cast<DWORD>(m_lLength), m_bAligned, &actual);
        // OLE_S_FIRST marks the sample as discontinuous and then counts as plain success, so
        // callers do not see it.
        if (hr == OLE_S_FIRST) {
            if (m_pContext) m_pContext->SetDiscontinuity(TRUE);
            hr = S_OK;
        }
        if (SUCCEEDED(hr)) {
            if (actual != static_cast<DWORD>(m_lLength)) {
                m_lLength = static_cast<LONG>(actual);
                hr = S_FALSE;
            } else {
                hr = S_OK;
            }
        }
    }
    m_pStream->Unlock();
    m_hr = hr;
    return hr;
}

CAsyncReadQueue::CAsyncReadQueue(CAsyncSourceStream* stream) : m_pStream(stream) {}

CAsyncReadQueue::~CAsyncReadQueue() {
    // The flush leaves the work list empty and the flag set, so nothing new can be queued. Once
    // the worker is joined, the done list holds all that remains and can be walked without the
    // lock.
    BeginFlush();
    m_evStop.Set();
    m_worker.Join();
    for (CAsyncReadRequest* request : m_listDone) delete request;
}

// The mask works only for an alignment that is a power of two. With 2048 the mask is 2047: 4096
// leaves 0 and is aligned, 5000 leaves 904 and is not.
bool CAsyncReadQueue::IsAligned(LONGLONG value) {
    DWORD mask = m_pStream->Alignment() - 1;
    return (static_cast<DWORD>(value) & mask) == 0;
}

HRESULT CAsyncReadQueue::Request(LONGLONG position, LONG length, BOOL aligned, BYTE* buffer, IMediaSample* context,
                                 DWORD_PTR user) {
    if (length < 0) return E_INVALIDARG;
    if (aligned && (!IsAligned(position) || !IsAligned(length) ||
                    !IsAligned(static_cast<LONGLONG>(reinterpret_cast<std::uintptr_t>(buffer)))))
        return VFW_E_BADALIGN;
    auto* request = new (std::nothrow) CAsyncReadRequest(m_pStream, position, length, aligned, buffer, context, user);
    if (!request) return E_OUTOFMEMORY;
    HRESULT hr = PutWorkItem(request);
    if (FAILED(hr)) delete request;
    return hr;
}

HRESULT CAsyncReadQueue::PutWorkItem(CAsyncReadRequest* request) {
    CAutoLock lock(&m_csLists);
    if (m_bFlushing) return VFW_E_WRONG_STATE;
    try {
        m_listWork.push_back(request);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    m_evWork.Set();
    // Starting the thread under the list lock keeps two callers from each starting one. It also
    // means that on failure the last item is still this request, so pop_back removes the right
    // one.
    HRESULT hr = StartThread();
    if (FAILED(hr)) {
        m_listWork.pop_back();
        if (m_listWork.empty()) m_evWork.Reset();
    }
    return hr;
}

HRESULT CAsyncReadQueue::StartThread() {
    if (m_worker.IsRunning()) return S_OK;
    m_evStop.Reset();
    if (!m_worker.Start("cdda reader", [this] { ThreadProc(); })) return E_OUTOFMEMORY;
    return S_OK;
}

void CAsyncReadQueue::ThreadProc() {
    for (;;) {
        DWORD woke = CEvent::WaitForMultiple({&m_evStop, &m_evWork}, false, INFINITE);
        // Only the work event, second in the list, carries on; a stop or a failed wait ends the
        // thread.
        if (woke != WAIT_OBJECT_0 + 1) return;
        ProcessRequests();
    }
}

void CAsyncReadQueue::ProcessRequests() {
    for (;;) {
        std::list<CAsyncReadRequest*> item;
        {
            CAutoLock lock(&m_csLists);
            if (!m_listWork.empty()) item.splice(item.begin(), m_listWork, m_listWork.begin());
            // Reset under the same lock that PutWorkItem holds while adding, so a request queued
            // at this moment cannot lose its signal.
            if (m_listWork.empty()) m_evWork.Reset();
            if (item.empty()) return;
            // Counted before the lock is released, so that a flush beginning during the read sees
            // the request on neither list and waits for it.
            ++m_cItemsOut;
        }
        item.front()->Complete();
        {
            CAutoLock lock(&m_csLists);
            m_listDone.splice(m_listDone.end(), item);
            m_evDone.Set();
            // The request is already on the done list when the count drops, so a flush that wakes
            // finds it there.
            if (--m_cItemsOut == 0 && m_bWaiting) m_evAllDone.Set();
        }
    }
}

CAsyncReadRequest* CAsyncReadQueue::GetDoneItem() {
    CAutoLock lock(&m_csLists);
    CAsyncReadRequest* request = nullptr;
    if (!m_listDone.empty()) {
        request = m_listDone.front();
        m_listDone.pop_front();
    }
    // During a flush with nothing left out, the event stays set so that each waiter wakes and gets
    // VFW_E_WRONG_STATE. While a request is still out it is reset, and waiters sleep until that
    // one arrives.
    if (m_listDone.empty() && (!m_bFlushing || m_bWaiting)) m_evDone.Reset();
    return request;
}

HRESULT CAsyncReadQueue::WaitForNext(DWORD timeoutMs, IMediaSample** context, DWORD_PTR* user, LONG* count) {
    if (!context || !user || !count) return E_POINTER;
    *context = nullptr;
    for (;;) {
        if (!m_evDone.Wait(timeoutMs)) return VFW_E_TIMEOUT;
        CAsyncReadRequest* request = GetDoneItem();
        if (request) {
            HRESULT hr = request->Result();
            if (hr == S_FALSE) {
                // A short read is good only at the end of the stream: with a size of 10000, a read
                // at 8192 that returns 1808 bytes ends exactly there and becomes S_OK.
                hr = request->Position() + request->Length() == m_pStream->Size() ? S_OK : E_FAIL;
            }
            *count = request->Length();
            *context = request->Context();
            *user = request->User();
            delete request;
            return hr;
        }
        CAutoLock lock(&m_csLists);
        // An empty list without a finished flush means another thread took the item first or a
        // request is still out, so the wait starts again.
        if (m_bFlushing && !m_bWaiting) return VFW_E_WRONG_STATE;
    }
}

HRESULT CAsyncReadQueue::SyncReadAligned(LONGLONG position, LONG length, BYTE* buffer, LONG* count,
                                         IMediaSample* context) {
    if (!buffer || !count) return E_POINTER;
    if (length < 0) return E_INVALIDARG;
    if (!IsAligned(position) || !IsAligned(length) ||
        !IsAligned(static_cast<LONGLONG>(reinterpret_cast<std::uintptr_t>(buffer))))
        return VFW_E_BADALIGN;
    // This request lives on the stack and never enters the lists, so it needs no worker and a
    // flush does not affect it.
    CAsyncReadRequest request(m_pStream, position, length, TRUE, buffer, context, 0);
    HRESULT hr = request.Complete();
    *count = request.Length();
    return hr;
}

HRESULT CAsyncReadQueue::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
    if (!buffer) return E_POINTER;
    if (length < 0) return E_INVALIDARG;
    if (IsAligned(position) && IsAligned(length) &&
        IsAligned(static_cast<LONGLONG>(reinterpret_cast<std::uintptr_t>(buffer)))) {
        LONG unused = 0;
        return SyncReadAligned(position, length, buffer, &unused, nullptr);
    }
    CAsyncReadRequest request(m_pStream, position, length, FALSE, buffer, nullptr, 0);
    return request.Complete();
}

HRESULT CAsyncReadQueue::Length(LONGLONG* total, LONGLONG* available) {
    if (!total || !available) return E_POINTER;
    *total = m_pStream->Size(available);
    return S_OK;
}

HRESULT CAsyncReadQueue::Alignment(LONG* alignment) {
    if (!alignment) return E_POINTER;
    *alignment = static_cast<LONG>(m_pStream->Alignment());
    return S_OK;
}

HRESULT CAsyncReadQueue::BeginFlush() {
    {
        CAutoLock lock(&m_csLists);
        m_bFlushing = TRUE;
        // Requests moved here were never performed and still carry their initial VFW_E_TIMEOUT,
        // which WaitForNext returns along with their samples.
        m_listDone.splice(m_listDone.end(), m_listWork);
        m_evWork.Reset();
        // Set even when the done list is empty, to release a thread blocked in WaitForNext.
        m_evDone.Set();
        if (m_cItemsOut == 0) return S_OK;
        m_bWaiting = TRUE;
    }
    for (;;) {
        m_evAllDone.Wait(INFINITE);
        CAutoLock lock(&m_csLists);
        if (m_cItemsOut == 0) {
            m_bWaiting = FALSE;
            // GetDoneItem may have reset the event while the flag was set; setting it again lets
            // waiters see that the flush has nothing more to deliver.
            m_evDone.Set();
            return S_OK;
        }
    }
}

HRESULT CAsyncReadQueue::EndFlush() {
    CAutoLock lock(&m_csLists);
    m_bFlushing = FALSE;
    if (m_listDone.empty())
        m_evDone.Reset();
    else
        m_evDone.Set();
    return S_OK;
}
