#include "platform/audio/PulseOutput.h"

#include <algorithm>

namespace {

// Releases an operation we do not wait for.
void Forget(pa_operation* op) {
    if (op) pa_operation_unref(op);
}

}  // namespace

CPulseOutput::CPulseOutput(std::string sink) : m_sink(std::move(sink)) {}

CPulseOutput::~CPulseOutput() { Close(); }

void CPulseOutput::SetError(std::string text) {
    std::lock_guard<std::mutex> lock(m_errorLock);
    m_lastError = std::move(text);
}

std::string CPulseOutput::LastError() {
    std::lock_guard<std::mutex> lock(m_errorLock);
    return m_lastError;
}

HRESULT CPulseOutput::Open(const DeviceFormat& format) {
    Close();
    if (!IsSupported(format)) return E_INVALIDARG;
    std::string error;
    HRESULT hr = CPulseConnection::Shared(&m_connection, &error);
    if (FAILED(hr)) {
        SetError(error);
        return hr;
    }
    m_format = format;
    const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, format.rate, static_cast<std::uint8_t>(format.channels)};
    pa_channel_map map;
    pa_channel_map_init_auto(&map, format.channels, PA_CHANNEL_MAP_DEFAULT);

    m_connection->Lock();
    m_stream = pa_stream_new(m_connection->Context(), "Tempodeck playback", &sampleFormat, &map);
    if (!m_stream) {
        SetError(std::string("cannot create a stream: ") + pa_strerror(pa_context_errno(m_connection->Context())));
        m_connection->Unlock();
        m_connection.reset();
        return E_FAIL;
    }
    pa_stream_set_state_callback(m_stream, &CPulseOutput::OnStreamState, this);
    pa_stream_set_write_callback(m_stream, &CPulseOutput::OnWritable, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    const auto bytesFor = [&sampleFormat](DWORD ms) {
        return static_cast<std::uint32_t>(pa_usec_to_bytes(pa_usec_t{ms} * PA_USEC_PER_MSEC, &sampleFormat));
    };
    attr.tlength = bytesFor(kTargetLatencyMs);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    // Each refill wakes this process and the server's; refills of half the buffer keep those
    // wake-ups few, where the server's own choice (a quarter of a smaller buffer) woke both
    // three times as often for the same sound.
    attr.minreq = bytesFor(kRefillMs);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // ADJUST_LATENCY makes tlength the whole latency, the sink's own buffer included.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_ADJUST_LATENCY);
    bool ready = false;
    if (pa_stream_connect_playback(m_stream, m_sink.empty() ? nullptr : m_sink.c_str(), &attr, flags, nullptr,
                                   nullptr) == 0) {
        ready = m_connection->WaitUntil([this] {
            const pa_stream_state_t state = pa_stream_get_state(m_stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        }) && pa_stream_get_state(m_stream) == PA_STREAM_READY;
    }
    if (!ready) {
        SetError(std::string("cannot open a stream on ") + (m_sink.empty() ? "the default sink" : m_sink) + ": " +
                 pa_strerror(pa_context_errno(m_connection->Context())));
        ReleaseStreamLocked();
        m_connection->Unlock();
        m_connection.reset();
        return E_FAIL;
    }
    m_flushing = false;
    m_written = 0;
    m_lastPlayed = 0;
    m_connection->Unlock();
    return S_OK;
}

void CPulseOutput::Close() {
    if (!m_connection) return;
    m_connection->Lock();
    if (m_stream) ReleaseStreamLocked();
    m_connection->Signal();
    m_connection->Unlock();
    m_connection.reset();
}

void CPulseOutput::ReleaseStreamLocked() {
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_write_callback(m_stream, nullptr, nullptr);
    pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
}

bool CPulseOutput::IsOpen() {
    if (!m_connection) return false;
    m_connection->Lock();
    const bool open = m_stream != nullptr;
    m_connection->Unlock();
    return open;
}

bool CPulseOutput::StreamGoodLocked() const {
    return m_stream && m_connection->IsReady() && pa_stream_get_state(m_stream) == PA_STREAM_READY;
}

HRESULT CPulseOutput::LostLocked() {
    if (!m_stream) {
        SetError("the stream is closed");
        return VFW_E_NOT_CONNECTED;
    }
    SetError(std::string("lost the sound server: ") + pa_strerror(pa_context_errno(m_connection->Context())));
    return E_FAIL;
}

HRESULT CPulseOutput::Write(const BYTE* data, std::size_t bytes) {
    if (!m_connection) return VFW_E_NOT_CONNECTED;
    m_connection->Lock();
    m_pending = data;
    m_pendingBytes = bytes - bytes % m_format.BlockAlign();
    m_feedFailed = false;
    const ULONG flushes = m_flushes;
    HRESULT hr = S_OK;
    // What fits goes in now; the rest goes in from OnWritable as the server asks for it, and
    // this thread wakes once it is all in, not at every request.
    FeedLocked();
    while (m_pendingBytes > 0) {
        if (m_flushing || m_flushes != flushes) {
            hr = S_FALSE;
            break;
        }
        if (m_feedFailed || !StreamGoodLocked()) {
            hr = LostLocked();
            break;
        }
        m_connection->Wait();
    }
    if (m_flushes != flushes) hr = S_FALSE;
    m_pending = nullptr;
    m_pendingBytes = 0;
    m_connection->Unlock();
    return hr;
}

void CPulseOutput::FeedLocked() {
    if (m_pendingBytes == 0 || m_flushing || m_feedFailed || !StreamGoodLocked()) return;
    const std::size_t writable = pa_stream_writable_size(m_stream);
    if (writable == static_cast<std::size_t>(-1)) {
        m_feedFailed = true;
        return;
    }
    const std::size_t align = m_format.BlockAlign();
    const std::size_t n = std::min(writable - writable % align, m_pendingBytes);
    if (n == 0) return;
    if (pa_stream_write(m_stream, m_pending, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        m_feedFailed = true;
        return;
    }
    m_pending += n;
    m_pendingBytes -= n;
    m_written += n / align;
}

HRESULT CPulseOutput::Drain() {
    if (!m_connection) return VFW_E_NOT_CONNECTED;
    m_connection->Lock();
    const ULONG flushes = m_flushes;
    HRESULT hr = S_OK;
    if (m_flushing) {
        hr = S_FALSE;
    } else if (!StreamGoodLocked()) {
        hr = LostLocked();
    } else {
        m_drained = false;
        pa_operation* op = pa_stream_drain(m_stream, &CPulseOutput::OnDrained, this);
        if (!op) {
            hr = LostLocked();
        } else {
            // No timeout: a paused stream drains when it plays again, or a flush ends the wait.
            while (!m_drained && pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
                if (m_flushing || m_flushes != flushes) {
                    hr = S_FALSE;
                    break;
                }
                if (!StreamGoodLocked()) {
                    hr = LostLocked();
                    break;
                }
                m_connection->Wait();
            }
            if (!m_drained) pa_operation_cancel(op);
            pa_operation_unref(op);
            // A flush meanwhile empties the stream, which the server may report as drained.
            if (m_flushes != flushes) hr = S_FALSE;
        }
    }
    m_connection->Unlock();
    return hr;
}

HRESULT CPulseOutput::SetPlaying(bool playing) {
    if (!m_connection) return VFW_E_NOT_CONNECTED;
    m_connection->Lock();
    HRESULT hr = S_OK;
    if (!StreamGoodLocked())
        hr = LostLocked();
    else
        Forget(pa_stream_cork(m_stream, playing ? 0 : 1, nullptr, nullptr));
    m_connection->Unlock();
    return hr;
}

void CPulseOutput::BeginFlush() {
    if (!m_connection) return;
    m_connection->Lock();
    m_flushing = true;
    // Counted, so a Write or Drain in progress ends even when the flush ends before it wakes;
    // the Write's data left over is dropped at once.
    ++m_flushes;
    m_pendingBytes = 0;
    m_written = 0;
    m_lastPlayed = 0;
    if (StreamGoodLocked()) Forget(pa_stream_flush(m_stream, nullptr, nullptr));
    m_connection->Signal();
    m_connection->Unlock();
}

void CPulseOutput::EndFlush() {
    if (!m_connection) return;
    m_connection->Lock();
    m_flushing = false;
    m_connection->Unlock();
}

ULONGLONG CPulseOutput::PlayedFrames() {
    if (!m_connection) return 0;
    m_connection->Lock();
    // Not heard yet: what the stream still queues (as of the server's last timing report,
    // less what it has played since while playing) and, while playing, what sits in the sink.
    // The client library's own interpolation runs on while a stream is corked, so it is not used.
    const pa_timing_info* timing = StreamGoodLocked() ? pa_stream_get_timing_info(m_stream) : nullptr;
    if (timing && !timing->write_index_corrupt && !timing->read_index_corrupt) {
        const double bytesPerUsec = static_cast<double>(m_format.rate) * m_format.BlockAlign() / PA_USEC_PER_SEC;
        double queued = static_cast<double>(timing->write_index - timing->read_index);
        const pa_usec_t age = pa_timeval_age(&timing->timestamp);
        if (timing->playing) queued -= static_cast<double>(age) * bytesPerUsec;
        double unheard = std::max(queued, 0.0);
        if (timing->playing) unheard += static_cast<double>(timing->sink_usec) * bytesPerUsec;
        const double unheardFrames = unheard / m_format.BlockAlign();
        const double played = static_cast<double>(m_written) - unheardFrames;
        if (played > 0) m_lastPlayed = std::max(m_lastPlayed, static_cast<ULONGLONG>(played));
        // Reports come on their own every so often; ask for a fresh one when this one is old.
        if (age > kTimingRefreshUsec) Forget(pa_stream_update_timing_info(m_stream, nullptr, nullptr));
    }
    const ULONGLONG played = std::min(m_lastPlayed, m_written);
    m_connection->Unlock();
    return played;
}

ULONGLONG CPulseOutput::WrittenFrames() {
    if (!m_connection) return 0;
    m_connection->Lock();
    const ULONGLONG written = m_written;
    m_connection->Unlock();
    return written;
}

void CPulseOutput::OnStreamState(pa_stream*, void* self) { static_cast<CPulseOutput*>(self)->m_connection->Signal(); }

void CPulseOutput::OnWritable(pa_stream*, std::size_t, void* self) {
    auto* output = static_cast<CPulseOutput*>(self);
    if (output->m_pendingBytes == 0) return;
    output->FeedLocked();
    if (output->m_pendingBytes == 0 || output->m_feedFailed) output->m_connection->Signal();
}

void CPulseOutput::OnDrained(pa_stream*, int, void* self) {
    auto* output = static_cast<CPulseOutput*>(self);
    output->m_drained = true;
    output->m_connection->Signal();
}
