/*
 * Runs a PulseAudio context on a threaded main loop and turns the library's asynchronous calls
 * into blocking ones with a time limit. Connect builds the loop, the context and the loop's thread
 * in that order, and Disconnect takes them down again. The waiting methods test a condition under
 * the main-loop lock and sleep in Wait. The static callbacks run on the loop's thread and do
 * little more than Signal, so the sleeper tests again. A timer sets m_timedOut and signals too,
 * which bounds each wait.
 */
#include "platform/audio/PulseConnection.h"

HRESULT CPulseConnection::Connect(const char* clientName) {
    Disconnect();
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop) {
        m_lastError = "cannot create the sound server main loop";
        return E_OUTOFMEMORY;
    }
    pa_threaded_mainloop_set_name(m_loop, "pulse-loop");
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), clientName);
    if (!m_context) {
        Disconnect();
        m_lastError = "cannot create a sound server context";
        return E_OUTOFMEMORY;
    }
    // Installed before the thread starts and the connection begins, so no state change goes by
    // without a wake-up.
    pa_context_set_state_callback(m_context, &CPulseConnection::OnContextState, this);
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        Disconnect();
        m_lastError = "cannot start the sound server main loop";
        return E_FAIL;
    }
    // Held from here on, so the state cannot change between the test and the Wait below, which
    // gives the lock up while it sleeps.
    Lock();
    HRESULT hr = S_OK;
    // No autospawn: an absent server is an immediate failure, never a new daemon.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        m_lastError = std::string("cannot connect to the sound server: ") + pa_strerror(pa_context_errno(m_context));
        hr = E_FAIL;
    } else {
        pa_time_event* timer = ArmTimeout();
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(m_context);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                m_lastError =
                    std::string("cannot connect to the sound server: ") + pa_strerror(pa_context_errno(m_context));
                hr = E_FAIL;
                break;
            }
            if (m_timedOut) {
                m_lastError = "the sound server does not answer";
                hr = E_FAIL;
                break;
            }
            Wait();
        }
        DisarmTimeout(timer);
    }
    Unlock();
    if (FAILED(hr)) {
        const std::string reason = m_lastError;
        Disconnect();
        m_lastError = reason;
    }
    return hr;
}

void CPulseConnection::Disconnect() {
    if (m_loop && m_context) {
        Lock();
        // Cleared first, because disconnecting changes the state and would call back into this
        // object.
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        Unlock();
    }
    // Joins the loop's thread, so the lock must be free here. After it nothing else runs on the
    // loop, and the context can be released without the lock, before the loop it was built on.
    if (m_loop) pa_threaded_mainloop_stop(m_loop);
    if (m_context) {
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    if (m_loop) {
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
    }
    m_timedOut = false;
}

bool CPulseConnection::IsReady() const { return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY; }

bool CPulseConnection::WaitUntil(const std::function<bool()>& done) {
    pa_time_event* timer = ArmTimeout();
    bool result = false;
    for (;;) {
        // Tested before the timeout and the connection state, so a condition that comes true
        // together with either still counts as success.
        if (done()) {
            result = true;
            break;
        }
        if (m_timedOut || !IsReady()) break;
        Wait();
    }
    DisarmTimeout(timer);
    return result;
}

bool CPulseConnection::WaitFor(pa_operation* op) {
    if (!op) return false;
    pa_operation_set_state_callback(op, &CPulseConnection::OnOperationState, this);
    pa_time_event* timer = ArmTimeout();
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && !m_timedOut && IsReady()) Wait();
    // Read from the operation and not from m_timedOut, so one that finished just as the timer
    // fired still counts. It tells that the operation completed, not that the server granted the
    // request.
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    // Cleared before the cancel, which changes the state and would otherwise signal once more.
    pa_operation_set_state_callback(op, nullptr, nullptr);
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    DisarmTimeout(timer);
    return done;
}

void CPulseConnection::OnContextState(pa_context*, void* self) {
    static_cast<CPulseConnection*>(self)->Signal();
}

void CPulseConnection::OnOperationState(pa_operation*, void* self) {
    static_cast<CPulseConnection*>(self)->Signal();
}

void CPulseConnection::OnTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* connection = static_cast<CPulseConnection*>(self);
    connection->m_timedOut = true;
    connection->Signal();
}

pa_time_event* CPulseConnection::ArmTimeout() {
    m_timedOut = false;
    // The deadline is absolute: 3000 ms becomes 3,000,000 microseconds past the library's clock.
    // The timer is armed once per wait, so unrelated signals do not extend it.
    return pa_context_rttime_new(m_context, pa_rtclock_now() + pa_usec_t{kTimeoutMs} * PA_USEC_PER_MSEC,
                                 &CPulseConnection::OnTimer, this);
}

void CPulseConnection::DisarmTimeout(pa_time_event* event) {
    if (event) pa_threaded_mainloop_get_api(m_loop)->time_free(event);
    m_timedOut = false;
}
