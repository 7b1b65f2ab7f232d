#pragma once
// The request queue of a pull source: reads queued by the downstream parser are performed in
// order on one worker thread (started by the first queued request, joined by the destructor)
// and handed back, in completion order, through WaitForNext.
#include <list>

#include "engine/cdda/AsyncSourceStream.h"
#include "platform/base/CriticalSection.h"
#include "platform/base/Event.h"
#include "platform/base/Thread.h"
#include "platform/filtergraph/Interfaces.h"

// One read. Its result is VFW_E_TIMEOUT until it has been performed.
class CAsyncReadRequest {
  public:
    CAsyncReadRequest(CAsyncSourceStream* stream, LONGLONG position, LONG length, BOOL aligned, BYTE* buffer,
                      IMediaSample* context, DWORD_PTR user);

    // Performs the read under the stream's lock: S_OK, S_FALSE for a short read (the length
    // becomes the count read), or the stream's failure. On the worker thread or, for a
    // synchronous read, the caller's.
    HRESULT Complete();

    LONGLONG Position() const { return m_llPos; }
    LONG Length() const { return m_lLength; }
    IMediaSample* Context() const { return m_pContext; }
    DWORD_PTR User() const { return m_dwUser; }
    HRESULT Result() const { return m_hr; }

  private:
    CAsyncSourceStream* m_pStream;
    LONGLONG m_llPos;
    BOOL m_bAligned;
    LONG m_lLength;
    BYTE* m_pBuffer;
    IMediaSample* m_pContext;  // no reference: the parser holds the sample until WaitForNext returns it
    DWORD_PTR m_dwUser;
    HRESULT m_hr = VFW_E_TIMEOUT;
};

class CAsyncReadQueue {
  public:
    explicit CAsyncReadQueue(CAsyncSourceStream* stream);
    // Flushes, ends the worker and joins it, and deletes the requests still on the done list
    // (their samples are the parser's). On the thread that destroys the filter.
    ~CAsyncReadQueue();
    CAsyncReadQueue(const CAsyncReadQueue&) = delete;
    CAsyncReadQueue& operator=(const CAsyncReadQueue&) = delete;

    // Queues a read; E_INVALIDARG for a negative length, VFW_E_BADALIGN for an aligned read whose position, length or
    // buffer is not aligned, VFW_E_WRONG_STATE while flushing. On the parser's threads; takes the list lock.
    HRESULT Request(LONGLONG position, LONG length, BOOL aligned, BYTE* buffer, IMediaSample* context, DWORD_PTR user);
    // The next performed request, waiting up to `timeoutMs`: VFW_E_TIMEOUT when none came in
    // time (or for a request flushed before it was performed), VFW_E_WRONG_STATE while flushing
    // with nothing left, E_FAIL for a short read that does not end at the stream's size. The
    // context, user value and count read are handed out. On the parser's threads; takes the
    // list lock, never while waiting.
    HRESULT WaitForNext(DWORD timeoutMs, IMediaSample** context, DWORD_PTR* user, LONG* count);
    // Reads at once on the caller's thread; S_FALSE for a short read.
    HRESULT SyncReadAligned(LONGLONG position, LONG length, BYTE* buffer, LONG* count, IMediaSample* context);
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer);
    HRESULT Length(LONGLONG* total, LONGLONG* available);
    HRESULT Alignment(LONG* alignment);
    // From BeginFlush to EndFlush requests are refused and queued ones come back unperformed;
    // BeginFlush waits, without a timeout, for the request being performed (a CD read can take
    // seconds while the drive spins up). On the graph's thread; takes the list lock, never
    // while waiting.
    HRESULT BeginFlush();
    HRESULT EndFlush();

    // x is aligned when x AND (alignment - 1) is 0; a 64-bit position is tested on its low 32 bits.
    bool IsAligned(LONGLONG value);

  private:
    HRESULT PutWorkItem(CAsyncReadRequest* request);
    CAsyncReadRequest* GetDoneItem();
    void ProcessRequests();
    HRESULT StartThread();
    void ThreadProc();

    CAsyncSourceStream* m_pStream;
    // The list lock: guards every member below. A leaf: held neither while a request is
    // performed nor while waiting on an event.
    CCritSec m_csLists;
    BOOL m_bFlushing = FALSE;
    // Requests move between the lists by splicing, so nothing but queuing allocates.
    std::list<CAsyncReadRequest*> m_listWork;
    std::list<CAsyncReadRequest*> m_listDone;
    CEvent m_evWork{true};      // manual reset; set while the work list is not empty
    CEvent m_evDone{true};      // manual reset; releases WaitForNext
    CEvent m_evAllDone{false};  // auto reset; releases a waiting flush
    CEvent m_evStop{true};      // manual reset; ends the worker
    LONG m_cItemsOut = 0;       // taken off the work list, not yet on the done list
    BOOL m_bWaiting = FALSE;    // a flush waits for the requests out
    CThread m_worker;
};
