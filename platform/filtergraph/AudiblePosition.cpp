/*
 * Turns a count of bytes played by the device into a time on the source's timeline. SampleQueued
 * lays the samples end to end along one running byte count, Played sets the play head on that
 * count, and Position finds the sample under the head and interpolates inside it.
 */
#include "platform/filtergraph/AudiblePosition.h"

void CAudiblePositionTracker::NewSegment(REFERENCE_TIME segmentStart) {
    std::lock_guard lock(m_lock);
    m_segmentStart = segmentStart;
    m_queue.clear();
    m_queuedBytes = 0;
    m_playedBytes = 0;
    // A seek backwards needs this: with it still set, Position would hold the answer at the old,
    // later time.
    m_havePosition = false;
}

void CAudiblePositionTracker::Reset() {
    std::lock_guard lock(m_lock);
    m_queue.clear();
    m_queuedBytes = 0;
    m_playedBytes = 0;
    m_havePosition = false;
}

void CAudiblePositionTracker::SampleQueued(bool hasTime, REFERENCE_TIME start, bool hasEnd, REFERENCE_TIME end,
                                           LONGLONG bytes) {
    std::lock_guard lock(m_lock);
    if (!hasTime) {
        // Continues the previous sample: starts where that one ends.
        start = m_queue.empty() ? 0 : m_queue.back().end;
        hasEnd = false;
    }
    Queued q{start, hasEnd ? end : start, hasEnd, m_queuedBytes, bytes < 0 ? 0 : bytes};
    m_queue.push_back(q);
    m_queuedBytes += q.bytes;
}

void CAudiblePositionTracker::Played(LONGLONG bytes) {
    std::lock_guard lock(m_lock);
    // A total, not an increment, so it replaces the old value.
    m_playedBytes = bytes;
    // Wholly played samples are not needed; the last one stays for its end time.
    while (m_queue.size() >= 2 && m_queue[0].firstByte + m_queue[0].bytes <= m_playedBytes) m_queue.pop_front();
}

HRESULT CAudiblePositionTracker::Position(REFERENCE_TIME* position) {
    if (!position) return E_POINTER;
    std::lock_guard lock(m_lock);
    if (m_queue.empty() || m_playedBytes <= 0) {
        if (!m_havePosition) return S_FALSE;
        *position = m_lastPosition;
        return S_OK;
    }
    REFERENCE_TIME time = 0;
    size_t i = 0;
    while (i + 1 < m_queue.size() && m_queue[i].firstByte + m_queue[i].bytes <= m_playedBytes) ++i;
    const Queued& q = m_queue[i];
    // Towards the next sample's start; the last sample known runs to its end time.
    const REFERENCE_TIME next = i + 1 < m_queue.size() ? m_queue[i + 1].start : q.end;
    const LONGLONG into = m_playedBytes - q.firstByte;
    // A sample without bytes, or one played to its end, has no fraction to take.
    if (q.bytes <= 0 || into >= q.bytes) {
        time = next;
    } else {
        const double fraction = static_cast<double>(into) / static_cast<double>(q.bytes);
        // With start 0, next 400000 and 4000 bytes, 1000 bytes played give a fraction of 0.25 and
        // a time of 100000.
        time = q.start + static_cast<REFERENCE_TIME>(fraction * static_cast<double>(next - q.start));
    }
    REFERENCE_TIME result = m_segmentStart + time;
    if (m_havePosition && result < m_lastPosition) result = m_lastPosition;
    m_havePosition = true;
    m_lastPosition = result;
    *position = result;
    return S_OK;
}
