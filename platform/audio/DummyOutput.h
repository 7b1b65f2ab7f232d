#pragma once
// "Dummy Output": a null device that consumes audio at the real-time pace of the monotonic
// clock (a buffer of kBufferMs fills and empties as a sound card's would), or, unclocked, as
// fast as it comes. What it consumes is dropped.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/audio/AudioOutput.h"

class CDummyOutput : public CAudioOutput {
  public:
    static constexpr DWORD kBufferMs = 50;

    HRESULT Open(const DeviceFormat& format) override;
    void Close() override;
    bool IsOpen() override;
    HRESULT Write(const BYTE* data, std::size_t bytes) override;
    HRESULT Drain() override;
    HRESULT SetPlaying(bool playing) override;
    void BeginFlush() override;
    void EndFlush() override;
    ULONGLONG PlayedFrames() override;
    ULONGLONG WrittenFrames() override;
    void SetClocked(bool clocked) override;
    std::string LastError() override { return {}; }

  private:
    using Clock = std::chrono::steady_clock;

    // Under m_lock: moves the play head by the time elapsed since the last update.
    void AdvanceLocked(Clock::time_point now);
    // Under m_lock: when the frame at `played + frames` will have been played.
    Clock::time_point WhenPlayedLocked(ULONGLONG frames) const;

    // The device lock: owned by this object, a leaf of every lock order; Write and Drain wait
    // on m_changed with it released.
    std::mutex m_lock;
    std::condition_variable m_changed;
    DeviceFormat m_format;
    bool m_open = false;
    bool m_playing = false;
    bool m_clocked = true;
    bool m_flushing = false;
    ULONG m_flushes = 0;  // BeginFlush calls since Open
    ULONGLONG m_written = 0;
    ULONGLONG m_played = 0;
    // Nanoseconds x rate not yet worth a whole frame, carried to the next update.
    ULONGLONG m_remainder = 0;
    Clock::time_point m_lastUpdate;
};
