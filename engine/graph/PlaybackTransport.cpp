#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "engine/filters/GainFilter.h"
#include "engine/filters/GraphicEqFilter.h"
#include "engine/graph/PlaybackGraph.h"

namespace {

constexpr LONGLONG kUnitsPerMs = 10000;

}  // namespace

CPlaybackGraph::CPlaybackGraph() = default;

CPlaybackGraph::~CPlaybackGraph() {
    {
        std::lock_guard lock(m_wakeMutex);
        m_stopFlag = true;
    }
    m_wake.notify_all();
    // The monitor sees the flag at its next step: its pause is cut short, a wait ends within 250 ms.
    m_monitor.Join();
    ReleaseGraph();
}

void CPlaybackGraph::StartMonitorThread() {
    if (m_monitor.IsRunning()) return;
    m_monitor.Start("tempodeck-mon", [this] { MonitorThreadProc(this); });
}

bool CPlaybackGraph::MonitorPause() {
    std::unique_lock lock(m_wakeMutex);
    return !m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stopFlag.load(); });
}

void CPlaybackGraph::LockGraphForMonitor(CSingleLock& lock) {
    while (m_hostWaiting > 0 && !m_stopFlag) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.Lock();
}

// Each pass waits on its own references to the graph with the graph lock free, so a teardown
// never sits out the pass's timeouts: its Stop ends the wait and it waits only for the monitor
// to drop those references. After each wait the generation tells whether the graph is still
// the one published; a graph torn down meanwhile is only released, never stopped or restarted.
void CPlaybackGraph::MonitorPass(LONG& eventCode, OAFilterState& state) {
    MonitorCopyPass(eventCode, state);
    {
        std::lock_guard lock(m_wakeMutex);
        m_monitorHoldsGraph = false;
    }
    m_copyDropped.notify_all();
}

void CPlaybackGraph::WaitForMonitorCopy() {
    std::unique_lock lock(m_wakeMutex);
    m_copyDropped.wait(lock, [this] { return !m_monitorHoldsGraph; });
}

void CPlaybackGraph::MonitorCopyPass(LONG& eventCode, OAFilterState& state) {
    CComPtr<IMediaEventEx> event;
    CComPtr<IMediaControl> control;
    unsigned long long generation = 0;
    {
        CSingleLock graphLock(&m_graphLock);
        LockGraphForMonitor(graphLock);
        if (!m_pEvent) return;
        event = m_pEvent;
        control = m_pControl;
        generation = m_graphGeneration;
        std::lock_guard wakeLock(m_wakeMutex);
        m_monitorHoldsGraph = true;
    }
    auto stillCurrent = [&](CSingleLock& lock) {
        LockGraphForMonitor(lock);
        return !m_stopFlag && m_graphGeneration == generation;
    };
    // The graph reports a stream that failed as complete, so it is stopped as at its end.
    if (SUCCEEDED(event->WaitForCompletion(250, &eventCode)) && eventCode == EC_COMPLETE) {
        CSingleLock graphLock(&m_graphLock);
        if (!stillCurrent(graphLock)) return;
        m_pControl->Stop();
    }
    control->GetState(250, &state);
    CSingleLock graphLock(&m_graphLock);
    if (!stillCurrent(graphLock)) return;
    NoteWriteFailure();
    CSingleLock loopLock(&m_loopLock, true);
    if (!m_loop) return;
    LONGLONG position = 0;
    m_pSeeking->GetCurrentPosition(&position);
    if (position >= m_loopEnd || position <= m_loopStart) m_pControl->Stop();
    if (state == State_Stopped) {
        LONGLONG start = m_loopStart;
        m_pSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        m_pControl->Run();
    }
}

UINT CPlaybackGraph::MonitorThreadProc(void* engine) {
    auto* self = static_cast<CPlaybackGraph*>(engine);
    LONG eventCode = 0;
    OAFilterState state = 0;
    while (!self->m_stopFlag) {
        self->MonitorPass(eventCode, state);
        if (!self->MonitorPause()) break;
    }
    return 0;
}

HRESULT CPlaybackGraph::Play() { return m_pControl ? m_pControl->Run() : E_FAIL; }

HRESULT CPlaybackGraph::Stop() { return m_pControl ? m_pControl->Stop() : E_POINTER; }

LONG CPlaybackGraph::QueryGraphState() {
    if (!m_pControl) return E_UNEXPECTED;
    OAFilterState state = -1;
    m_pControl->GetState(500, &state);
    return (state == State_Stopped || state == State_Paused || state == State_Running) ? state : E_FAIL;
}

LONG CPlaybackGraph::GetPositionMs() {
    if (!m_pSeeking) return -1;
    LONGLONG position = 0;
    m_pSeeking->GetCurrentPosition(&position);
    return position == 0 ? -1 : static_cast<LONG>(position / kUnitsPerMs);
}

LONG CPlaybackGraph::GetDurationMs() { return m_duration == 0 ? -1 : static_cast<LONG>(m_duration / kUnitsPerMs); }

LONG CPlaybackGraph::SeekTo(LONG milliseconds) {
    if (!m_pSeeking) return -1;
    LONGLONG position = static_cast<LONGLONG>(milliseconds) * kUnitsPerMs;
    return m_pSeeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

HRESULT CPlaybackGraph::SetLoopRange(bool loop, LONG startMs, LONG endMs) {
    CSingleLock lock(&m_loopLock, true);
    m_loop = loop;
    if (loop) {
        m_loopStart = static_cast<LONGLONG>(startMs) * kUnitsPerMs;
        m_loopEnd = endMs == -1 ? m_duration : static_cast<LONGLONG>(endMs) * kUnitsPerMs;
    }
    return S_OK;
}

bool CPlaybackGraph::IsLooping() {
    CSingleLock lock(&m_loopLock, true);
    return m_loop;
}

HRESULT CPlaybackGraph::SetGain(float gain) {
    // A gain that is not a number would silence every later gain filter.
    if (!std::isfinite(gain)) return E_INVALIDARG;
    m_gain = gain;
    if (m_pGain) m_pGain->SetGain(gain);
    return S_OK;
}

float CPlaybackGraph::GetGain() {
    if (m_pGain) m_pGain->GetGain(&m_gain);
    return m_gain;
}

double CPlaybackGraph::GetStreamLevel() {
    double level = 0.0;
    if (m_pGain) m_pGain->GetStreamLevel(&level);
    return level;
}

HRESULT CPlaybackGraph::SetEqBandLevel(int band, int level) {
    return m_pEq ? m_pEq->SetBandLevel(band, level) : E_UNEXPECTED;
}

int CPlaybackGraph::GetEqBandLevel(int band) {
    int level = 20;
    if (m_pEq && FAILED(m_pEq->GetBandLevel(band, &level))) level = 20;
    return level;
}
