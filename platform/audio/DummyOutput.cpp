/*
 * Simulates playback with two frame counters, written and played: nothing looks at the sample
 * bytes. No thread runs behind it; the play head moves when a call under the lock applies the time
 * since the last update, so the methods that change the state first settle the past or restart the
 * time base. A blocked Write or Drain sleeps until the moment its frames are due, or until a state
 * change notifies it, and then checks its conditions again.
 */
#include "platform/audio/DummyOutput.h"

#include <algorithm>

namespace {
constexpr ULONGLONG kNanosPerSecond = 1'000'000'000;
}

HRESULT CDummyOutput::Open(const DeviceFormat& format) {
    if (!IsSupported(format)) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_lock);
    m_format = format;
    m_open = true;
    m_playing = false;
    m_flushing = false;
    m_written = m_played = m_remainder = 0;
    m_lastUpdate = Clock::now();
    return S_OK;
}

void CDummyOutput::Close() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_open = false;
    m_playing = false;
    m_changed.notify_all();
}

bool CDummyOutput::IsOpen() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_open;
}

void CDummyOutput::AdvanceLocked(Clock::time_point now) {
    if (m_playing && m_clocked && m_played < m_written) {
        const auto elapsed = static_cast<ULONGLONG>(
            std::max<Clock::rep>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_lastUpdate).count()));
        // Whole frames move the head and the rest is carried, so frequent small updates do not
        // lose time. At 44100 Hz, 1 ms gives 44,100,000,000: 44 frames and a remainder of
        // 100,000,000; ten such updates give 441 frames, not 440.
        const ULONGLONG scaled = elapsed * m_format.rate + m_remainder;
        m_played += scaled / kNanosPerSecond;
        m_remainder = scaled % kNanosPerSecond;
        // An empty device does not bank time: what comes later plays from now.
        if (m_played >= m_written) {
            m_played = m_written;
            m_remainder = 0;
        }
    } else {
        m_remainder = 0;
    }
    m_lastUpdate = now;
}

CDummyOutput::Clock::time_point CDummyOutput::WhenPlayedLocked(ULONGLONG frames) const {
    // Rounded up, so that the head has really arrived at the wake-up. One frame at 44100 Hz with
    // no remainder gives 22676 ns; 22675 would fall just short of a frame and cost another wait.
    const ULONGLONG needed = frames * kNanosPerSecond - std::min(m_remainder, frames * kNanosPerSecond);
    return m_lastUpdate + std::chrono::nanoseconds((needed + m_format.rate - 1) / m_format.rate);
}

HRESULT CDummyOutput::Write(const BYTE* data, std::size_t bytes) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_open) return VFW_E_NOT_CONNECTED;
    ULONGLONG left = bytes / m_format.BlockAlign();
    const ULONGLONG capacity = ULONGLONG{m_format.rate} * kBufferMs / 1000;
    const ULONG flushes = m_flushes;
    while (left > 0) {
        if (m_flushing || m_flushes != flushes || !m_open) return S_FALSE;
        if (!m_clocked) {
            m_written += left;
            m_played = m_written;
            return S_OK;
        }
        // Settles the time before the new frames are counted, so they are not charged for time
        // that passed before they came. At 48000 Hz the capacity is 2400 frames, and a full buffer
        // waits for at most 1200, or 25 ms.
        AdvanceLocked(Clock::now());
        const ULONGLONG queued = m_written - m_played;
        if (queued < capacity) {
            const ULONGLONG n = std::min(capacity - queued, left);
            m_written += n;
            left -= n;
            continue;
        }
        // Wake when half the buffer is free again, as a sound card with two periods would ask:
        // each wake-up costs more than the copy it makes room for.
        if (m_playing)
            m_changed.wait_until(lock, WhenPlayedLocked(std::max<ULONGLONG>(1, std::min(left, capacity / 2))));
        else
            m_changed.wait(lock);
    }
    return S_OK;
}

HRESULT CDummyOutput::Drain() {
    std::unique_lock<std::mutex> lock(m_lock);
    const ULONG flushes = m_flushes;
    for (;;) {
        if (!m_open) return VFW_E_NOT_CONNECTED;
        if (m_flushing || m_flushes != flushes) return S_FALSE;
        if (!m_clocked) m_played = m_written;
        AdvanceLocked(Clock::now());
        if (m_played >= m_written) return S_OK;
        if (m_playing)
            m_changed.wait_until(lock, WhenPlayedLocked(m_written - m_played));
        else
            m_changed.wait(lock);
    }
}

HRESULT CDummyOutput::SetPlaying(bool playing) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Time up to now belongs to the old state: it is played out before a pause, and skipped before
    // a start.
    AdvanceLocked(Clock::now());
    m_playing = playing;
    m_changed.notify_all();
    return m_open ? S_OK : VFW_E_NOT_CONNECTED;
}

void CDummyOutput::BeginFlush() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_flushing = true;
    // Counted, so a Write or Drain in progress ends even when the flush ends before it wakes.
    ++m_flushes;
    m_written = m_played = m_remainder = 0;
    m_lastUpdate = Clock::now();
    m_changed.notify_all();
}

void CDummyOutput::EndFlush() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_flushing = false;
    m_lastUpdate = Clock::now();
}

ULONGLONG CDummyOutput::PlayedFrames() {
    std::lock_guard<std::mutex> lock(m_lock);
    AdvanceLocked(Clock::now());
    return m_played;
}

ULONGLONG CDummyOutput::WrittenFrames() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_written;
}

void CDummyOutput::SetClocked(bool clocked) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Settles the elapsed time under the old mode. Going unclocked then counts everything queued
    // as played, which releases a waiting Write or Drain.
    AdvanceLocked(Clock::now());
    m_clocked = clocked;
    if (!clocked) m_played = m_written;
    m_changed.notify_all();
}
