#pragma once
// A PulseAudio playback stream: one per renderer, on the process's shared server connection,
// so several renderers mix in the server. The stream's buffer is kept near kTargetLatencyMs.
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio/AudioOutput.h"
#include "platform/audio/PulseConnection.h"

class CPulseOutput : public CAudioOutput {
  public:
    // Total latency asked of the server: a gain change upstream is heard within it.
    static constexpr DWORD kTargetLatencyMs = 45;
    // The stream is refilled once this much of it has played: the server wakes the process
    // about 1000 / kRefillMs times a second per stream, and never less than
    // kTargetLatencyMs - kRefillMs stays queued against a busy machine.
    static constexpr DWORD kRefillMs = 22;

    // `sink`: the server's name of the sink; empty plays on the server's default sink.
    explicit CPulseOutput(std::string sink);
    ~CPulseOutput() override;

    // Connects to the server and opens a corked stream; fails at once when no server runs.
    HRESULT Open(const DeviceFormat& format) override;
    // Only while no Write or Drain is in progress (the graph is stopped).
    void Close() override;
    bool IsOpen() override;
    // Take the main-loop lock and wait on it (released while waiting).
    HRESULT Write(const BYTE* data, std::size_t bytes) override;
    HRESULT Drain() override;
    // Take the main-loop lock; never wait for the server.
    HRESULT SetPlaying(bool playing) override;
    void BeginFlush() override;
    void EndFlush() override;
    ULONGLONG PlayedFrames() override;
    ULONGLONG WrittenFrames() override;
    std::string LastError() override;

    const std::string& Sink() const { return m_sink; }

  private:
    // PlayedFrames asks the server for fresh timing when the last report is older (microseconds).
    // Between reports the position is carried on by the clock, which holds while the stream
    // plays on (the client library asks for a report itself on a start, pause, flush or
    // underrun); a report at most this old catches a change in the sink's own latency, without
    // a server round trip for every query of a position display that polls every 30 ms.
    static constexpr pa_usec_t kTimingRefreshUsec = 500000;

    // On the main-loop thread, under its lock.
    static void OnStreamState(pa_stream* stream, void* self);
    // Feeds the pending part of a blocked Write as the server asks for it, so a request needs
    // no hop to the streaming thread; wakes the Write once it has all gone in or failed.
    static void OnWritable(pa_stream* stream, std::size_t bytes, void* self);
    static void OnDrained(pa_stream* stream, int success, void* self);

    // Under the main-loop lock, on the streaming thread (Write) or the main-loop thread
    // (OnWritable): writes as much of the pending data as the stream takes now, unless a flush
    // is on; a failed write sets m_feedFailed.
    void FeedLocked();
    // Under the main-loop lock: detaches the callbacks and lets the stream go.
    void ReleaseStreamLocked();
    // Under the main-loop lock.
    bool StreamGoodLocked() const;
    HRESULT LostLocked();
    void SetError(std::string text);

    const std::string m_sink;
    // Held from Open to Close; null otherwise.
    std::shared_ptr<CPulseConnection> m_connection;
    DeviceFormat m_format;
    // Under the main-loop lock (m_connection's).
    pa_stream* m_stream = nullptr;
    bool m_flushing = false;
    ULONG m_flushes = 0;  // BeginFlush calls since Open
    bool m_drained = false;
    // The caller's data a Write has not yet put into the stream; valid only while that Write
    // runs, which clears it before it returns.
    const BYTE* m_pending = nullptr;
    std::size_t m_pendingBytes = 0;
    bool m_feedFailed = false;
    ULONGLONG m_written = 0;
    ULONGLONG m_lastPlayed = 0;
    // Guards m_lastError only; a leaf lock, taken with or without the main-loop lock.
    std::mutex m_errorLock;
    std::string m_lastError;
};
