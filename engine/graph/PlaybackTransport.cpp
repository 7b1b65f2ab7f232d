#include "engine/graph/PlaybackGraph.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "engine/filters/GainFilter.h"
#include "engine/filters/GraphicEqFilter.h"

namespace {

constexpr LONGLONG kUnitsPerMs = 10000;

}  // namespace

CPlaybackGraph::CPlaybackGraph() = default;

CPlaybackGraph::~CPlaybackGraph() {
    m_stopFlag = true;
    // The monitor sees the flag by the end of its current pass.
    m_monitor.Join();
    ReleaseGraph();
}

void CPlaybackGraph::StartMonitorThread() {
    if (m_monitor.IsRunning()) return;
    m_monitor.Start("tempodeck-mon", [this] { MonitorThreadProc(this); });
}

UINT CPlaybackGraph::MonitorThreadProc(void* engine) {
    auto* self = static_cast<CPlaybackGraph*>(engine);
    LONG eventCode = 0;
    OAFilterState state = 0;
    while (!self->m_stopFlag) {
        while (self->m_hostWaiting > 0 && !self->m_stopFlag) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        CSingleLock graphLock(&self->m_graphLock, true);
        if (self->m_pEvent) {
            // The graph reports a stream that failed as complete, so it is stopped as at its end.
            if (SUCCEEDED(self->m_pEvent->WaitForCompletion(250, &eventCode)) && eventCode == EC_COMPLETE)
                self->m_pControl->Stop();
            self->m_pControl->GetState(250, &state);
            if (self->m_stopFlag) break;
            CSingleLock loopLock(&self->m_loopLock, true);
            if (self->m_loop) {
                LONGLONG position = 0;
                self->m_pSeeking->GetCurrentPosition(&position);
                if (position >= self->m_loopEnd || position <= self->m_loopStart) self->m_pControl->Stop();
                if (state == State_Stopped) {
                    LONGLONG start = self->m_loopStart;
                    self->m_pSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                                   AM_SEEKING_NoPositioning);
                    self->m_pControl->Run();
                }
            }
        }
        if (self->m_stopFlag) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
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
