/*
 * Keeps one server connection in a process-wide slot and hands out shared references to it.
 * Callbacks on the main-loop thread record a state or an expiry and signal; the waiting threads
 * hold the main-loop lock, test their own condition and sleep again if it does not hold yet. Waits
 * are bounded by a timer armed before the loop and freed after it. Setup and teardown run without
 * that lock, since teardown joins the thread that needs it.
 */
#include "platform/audio/PulseConnection.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace {

// The shared connection. The lock is taken before any main-loop lock and never inside one;
// it is held while a new connection is made, so two first users make only one.
std::mutex g_sharedLock;
std::shared_ptr<CPulseConnection> g_shared;

}  // namespace

HRESULT CPulseConnection::Shared(std::shared_ptr<CPulseConnection>* connection, std::string* error) {
    if (!connection) return E_POINTER;
    const char* named = std::getenv("PULSE_SERVER");
    const std::string server = named ? named : "";
    // Declared before the lock guard, so it is destroyed after the guard: if this was the last
    // reference, the old main-loop thread is joined with the shared lock already released.
    std::shared_ptr<CPulseConnection> previous;
    std::lock_guard<std::mutex> lock(g_sharedLock);
    if (g_shared && !g_shared->Lost() && g_shared->m_server == server) {
        *connection = g_shared;
        return S_OK;
    }
    // A lost or other server's connection closes once its last user lets it go.
    previous = std::move(g_shared);
    // Goes into the shared slot only once connected. A failure leaves the slot empty, so the next
    // call tries again.
    auto fresh = std::make_shared<CPulseConnection>();
    std::string reason;
    const HRESULT hr = fresh->Connect(named, &reason);
    if (FAILED(hr)) {
        if (error) *error = reason;
        connection->reset();
        return hr;
    }
    g_shared = fresh;
    *connection = std::move(fresh);
    return S_OK;
}

HRESULT CPulseConnection::Connect(const char* server, std::string* error) {
    m_server = server ? server : "";
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop) {
        *error = "cannot create the sound server main loop";
        return E_OUTOFMEMORY;
    }
    pa_threaded_mainloop_set_name(m_loop, "pulse-loop");
    // One client for the whole process, named after the program.
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), program_invocation_short_name);
    if (!m_context) {
        Disconnect();
        *error = "cannot create a sound server context";
        return E_OUTOFMEMORY;
    }
    // Needs no main-loop lock, as the loop's thread has not started yet.
    pa_context_set_state_callback(m_context, &CPulseConnection::OnContextState, this);
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        Disconnect();
        *error = "cannot start the sound server main loop";
        return E_FAIL;
    }
    Lock();
    HRESULT hr = S_OK;
    // No autospawn: an absent server is an immediate failure, never a new daemon.
    if (pa_context_connect(m_context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        *error = std::string("cannot connect to the sound server: ") + pa_strerror(pa_context_errno(m_context));
        hr = E_FAIL;
    } else {
        // The timer callback writes to this object on the stack, so the timer must be freed, still
        // under the lock, before the object goes out of scope.
        Timeout timeout{this};
        pa_time_event* timer = ArmTimeout(&timeout);
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(m_context);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                *error = std::string("cannot connect to the sound server: ") + pa_strerror(pa_context_errno(m_context));
                hr = E_FAIL;
                break;
            }
            if (timeout.expired) {
                *error = "the sound server does not answer";
                hr = E_FAIL;
                break;
            }
            Wait();
        }
        DisarmTimeout(timer);
    }
    Unlock();
    // Comes after Unlock: stopping the loop joins its thread, which could not finish while this
    // thread held the lock.
    if (FAILED(hr)) Disconnect();
    return hr;
}

void CPulseConnection::Disconnect() {
    // The order matters: the callback is removed first, so that disconnecting does not call back
    // into this object; then the thread is stopped, and only then are the context and the loop it
    // uses released. Each step checks its pointer, so this also cleans up a half-made connection
    // and does nothing harmful when called again.
    if (m_loop && m_context) {
        Lock();
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        Unlock();
    }
    if (m_loop) pa_threaded_mainloop_stop(m_loop);
    if (m_context) {
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    if (m_loop) {
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
    }
    m_lost = true;
}

bool CPulseConnection::IsReady() const { return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY; }

bool CPulseConnection::WaitUntil(const std::function<bool()>& done) {
    Timeout timeout{this};
    pa_time_event* timer = ArmTimeout(&timeout);
    bool result = false;
    for (;;) {
        // Tested before the timeout and the context, so a condition that came true on the same
        // wake-up as either still counts as success.
        if (done()) {
            result = true;
            break;
        }
        if (timeout.expired || !IsReady()) break;
        Wait();
    }
    DisarmTimeout(timer);
    return result;
}

bool CPulseConnection::WaitFor(pa_operation* op) {
    // The client library returns a null operation when it could not issue the request, so that
    // counts as a failure without a wait.
    if (!op) return false;
    pa_operation_set_state_callback(op, &CPulseConnection::OnOperationState, this);
    Timeout timeout{this};
    pa_time_event* timer = ArmTimeout(&timeout);
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && !timeout.expired && IsReady()) Wait();
    // The operation's own state decides, not the timer: one that finished just as the time ran out
    // is still done. One still running is cancelled, so its callback does not come later, when the
    // caller may have left.
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_set_state_callback(op, nullptr, nullptr);
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    DisarmTimeout(timer);
    return done;
}

void CPulseConnection::OnContextState(pa_context* context, void* self) {
    auto* connection = static_cast<CPulseConnection*>(self);
    // Set before the signal, and never cleared, so a connection once lost is not handed out again.
    // The release pairs with the acquire in Lost, which reads it without the main-loop lock.
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) connection->m_lost.store(true, std::memory_order_release);
    connection->Signal();
}

void CPulseConnection::OnOperationState(pa_operation*, void* self) { static_cast<CPulseConnection*>(self)->Signal(); }

void CPulseConnection::OnTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
    auto* timeout = static_cast<Timeout*>(data);
    timeout->expired = true;
    timeout->connection->Signal();
}

pa_time_event* CPulseConnection::ArmTimeout(Timeout* timeout) {
    return pa_context_rttime_new(m_context, pa_rtclock_now() + pa_usec_t{kTimeoutMs} * PA_USEC_PER_MSEC,
                                 &CPulseConnection::OnTimer, timeout);
}

void CPulseConnection::DisarmTimeout(pa_time_event* event) {
    if (event) pa_threaded_mainloop_get_api(m_loop)->time_free(event);
}
