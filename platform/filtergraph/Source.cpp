/*
 * Streams a source's data on a thread of each pin's own: ThreadProc opens a segment, then gets a
 * buffer, has FillBuffer fill it and delivers it, until a stop request, the end of the data or a
 * failure. Active seeks to the stored position and starts that thread; Inactive wakes and joins
 * it. A seek on a started stream flushes downstream, joins the thread and starts another at the
 * target. Both sides share the stop, seek and position values as atomics, while m_threadRunning
 * belongs to the controlling side.
 */
#include "platform/filtergraph/Source.h"

#include <cstdio>

#include "platform/base/Debug.h"
#include "platform/base/Text.h"

namespace {

constexpr REFERENCE_TIME kNoStop = 0x7FFFFFFFFFFFFFFFLL;

// Refusals that mean the downstream filter is stopping, not that streaming failed.
bool IsQuietEnd(HRESULT hr) { return hr == VFW_E_NOT_COMMITTED || hr == VFW_E_WRONG_STATE; }

}  // namespace

CSource::CSource(const char* name, IUnknown* outer, REFCLSID clsid, HRESULT* result)
    : CBaseFilter(name, outer, &m_cStateLock, clsid, result) {}

CSource::~CSource() {
    for (CSourceStream* stream : m_paStreams) delete stream;
}

int CSource::GetPinCount() {
    CAutoLock lock(&m_cStateLock);
    return static_cast<int>(m_paStreams.size());
}

CBasePin* CSource::GetPin(int n) {
    CAutoLock lock(&m_cStateLock);
    if (n < 0 || n >= static_cast<int>(m_paStreams.size())) return nullptr;
    return m_paStreams[static_cast<size_t>(n)];
}

// Runs inside the stream's constructor, when a derived pin is not yet built, so a virtual call on
// the stream here would not reach the derived class.
HRESULT CSource::AddPin(CSourceStream* stream) {
    CAutoLock lock(&m_cStateLock);
    m_paStreams.push_back(stream);
    IncrementPinVersion();
    return S_OK;
}

CSourceStream::CSourceStream(const char* objectName, HRESULT* result, CSource* filter, LPCWSTR pinName)
    : CBaseOutputPin(objectName, filter, filter->pStateLock(), result, pinName) {
    filter->AddPin(this);
}

CSourceStream::CSourceStream(const char* objectName, HRESULT* result, CBaseFilter* filter, CCritSec* lock,
                             LPCWSTR pinName)
    : CBaseOutputPin(objectName, filter, lock, result, pinName) {}

CSourceStream::~CSourceStream() {
    m_stopRequested = true;
    m_thread.Join();
}

HRESULT CSourceStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Compares with type 0, 1, 2 and so on. The loop ends on a match or on a result other than S_OK,
// so an override of GetMediaType must run out of types at some index.
HRESULT CSourceStream::CheckMediaType(const CMediaType* mt) {
    for (int i = 0;; ++i) {
        CMediaType offered;
        if (GetMediaType(i, &offered) != S_OK) return S_FALSE;
        if (offered == *mt) return S_OK;
    }
}

HRESULT CSourceStream::StartThread() {
    // Cleared before the thread exists, since ThreadProc tests it before its first buffer and
    // would leave at once on the value of the last stop.
    m_stopRequested = false;
    m_rtDelivered = 0;
    if (!m_thread.Start("source stream", [this] { ThreadProc(); })) return E_OUTOFMEMORY;
    m_threadRunning = true;
    return S_OK;
}

void CSourceStream::StopThread() {
    // Set before the decommit, so a thread woken with a failed GetDeliveryBuffer sees the request
    // and sends no end of stream.
    m_stopRequested = true;
    // Decommitting wakes the thread if it waits in GetBuffer.
    CBaseOutputPin::Inactive();
    m_thread.Join();
    m_threadRunning = false;
}

HRESULT CSourceStream::Active() {
    CAutoLock seek(&m_seekLock);
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    // Means started and not yet joined, not still looping: ThreadProc leaves the flag alone when
    // it returns by itself. A seek after the end of the stream therefore still restarts the
    // thread.
    if (m_threadRunning) return S_OK;
    hr = OnSeek(m_rtStart);
    if (FAILED(hr)) return hr;
    return StartThread();
}

HRESULT CSourceStream::Inactive() {
    CAutoLock seek(&m_seekLock);
    StopThread();
    return S_OK;
}

void CSourceStream::ThreadProc() {
    auto report = [this](const char* what, HRESULT hr) {
        char text[160];
        std::snprintf(text, sizeof text, "Tempodeck: %s: %s (0x%08X); the stream ends here.\n",
                      Utf16ToUtf8(Name()).c_str(), what, static_cast<unsigned>(hr));
        OutputDebugStringA(text);
    };
    HRESULT hr = OnThreadCreate();
    if (FAILED(hr)) {
        report("the stream could not start", hr);
        DeliverEndOfStream();
        // Also runs when OnThreadCreate failed, so an override has to cope with a partly made
        // state.
        OnThreadDestroy();
        return;
    }
    DeliverNewSegment(m_rtStart, kNoStop, 1.0);
    while (!m_stopRequested) {
        IMediaSample* sample = nullptr;
        hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            if (!m_stopRequested && !IsQuietEnd(hr)) {
                report("no buffer", hr);
                DeliverEndOfStream();
            }
            break;
        }
        hr = FillBuffer(sample);
        if (hr == S_OK) {
            REFERENCE_TIME start = 0, end = 0;
            HRESULT timed = sample->GetTime(&start, &end);
            // Recorded before Deliver, so a sample counts once it is handed over; one without a
            // time leaves the value as it was. With m_rtStart 50,000,000 and a sample ending at
            // 2,000,000, GetCurrentPosition gives 52,000,000.
            if (timed == S_OK)
                m_rtDelivered = end;
            else if (timed == VFW_S_NO_STOP_TIME)
                m_rtDelivered = start;
            hr = Deliver(sample);
            sample->Release();
            if (hr == S_OK) continue;
            // S_FALSE is the flush of our own seek; from a filter that wants no more data it
            // ends the stream, so the graph still completes.
            if (hr == S_FALSE && (m_seeking || m_stopRequested)) break;
            if (hr == S_FALSE) {
                DeliverEndOfStream();
                break;
            }
            if (!m_stopRequested && !IsQuietEnd(hr)) {
                report("delivery failed", hr);
                DeliverEndOfStream();
            }
            break;
        }
        sample->Release();
        if (hr == S_FALSE) {
            DeliverEndOfStream();
        } else if (!m_stopRequested) {
            report("reading failed", hr);
            DeliverEndOfStream();
        }
        break;
    }
    OnThreadDestroy();
}

HRESULT CSourceStream::GetCapabilities(DWORD* capabilities) {
    if (!capabilities) return E_POINTER;
    REFERENCE_TIME duration = 0;
    *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                    AM_SEEKING_CanGetCurrentPos;
    if (SUCCEEDED(GetStreamDuration(&duration))) *capabilities |= AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetStopPos;
    return S_OK;
}

HRESULT CSourceStream::GetDuration(LONGLONG* duration) {
    if (!duration) return E_POINTER;
    return GetStreamDuration(duration);
}

HRESULT CSourceStream::GetStopPosition(LONGLONG* stop) {
    if (!stop) return E_POINTER;
    return GetStreamDuration(stop);
}

HRESULT CSourceStream::GetCurrentPosition(LONGLONG* current) {
    if (!current) return E_POINTER;
    *current = m_rtStart + m_rtDelivered;
    return S_OK;
}

HRESULT CSourceStream::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG*, DWORD stopFlags) {
    if ((stopFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning) return E_NOTIMPL;
    const DWORD how = currentFlags & AM_SEEKING_PositioningBitsMask;
    if (how == AM_SEEKING_NoPositioning) return S_OK;
    if (how != AM_SEEKING_AbsolutePositioning) return E_NOTIMPL;
    if (!current) return E_POINTER;
    if (*current < 0) return E_INVALIDARG;
    REFERENCE_TIME target = *current;
    REFERENCE_TIME duration = 0;
    // With a duration of 100, a target of 150 becomes 100. If the length is unknown, the target
    // goes to OnSeek unchanged.
    if (SUCCEEDED(GetStreamDuration(&duration)) && target > duration) target = duration;

    CAutoLock seek(&m_seekLock);
    m_rtStart = target;
    m_rtDelivered = 0;
    if (!m_threadRunning) return S_OK;
    // Flush what is on its way downstream, restart the thread at the new position.
    m_seeking = true;
    // The flush can make Deliver return S_FALSE before StopThread has set m_stopRequested;
    // m_seeking covers that gap, or the thread would send an end of stream in mid-seek. The flush
    // comes before the join because a thread held up in a downstream Deliver could keep Join
    // waiting.
    DeliverBeginFlush();
    StopThread();
    m_seeking = false;
    // StopThread decommitted the allocator, so the pin is made active again before a new thread
    // asks for buffers. The result is tested after DeliverEndFlush, so that a failure does not
    // leave downstream flushing.
    HRESULT hr = CBaseOutputPin::Active();
    DeliverEndFlush();
    if (FAILED(hr)) return hr;
    hr = OnSeek(target);
    if (FAILED(hr)) return hr;
    return StartThread();
}

// Either pointer may be null. *current is written first and stays valid when the duration is
// unknown and the call fails.
HRESULT CSourceStream::GetPositions(LONGLONG* current, LONGLONG* stop) {
    if (current) *current = m_rtStart + m_rtDelivered;
    if (stop) {
        HRESULT hr = GetStreamDuration(stop);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT CSourceStream::SetRate(double rate) { return rate == 1.0 ? S_OK : E_NOTIMPL; }

HRESULT CSourceStream::GetRate(double* rate) {
    if (!rate) return E_POINTER;
    *rate = 1.0;
    return S_OK;
}
