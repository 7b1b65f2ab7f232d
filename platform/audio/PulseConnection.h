#pragma once
// One connection to the PulseAudio server: a threaded main loop (its own thread, joined by
// Disconnect) and a context. Never autospawns a server, so an absent one fails at once.
#include <pulse/pulseaudio.h>

#include <functional>
#include <string>

#include "platform/base/HResult.h"
#include "platform/base/Types.h"

class CPulseConnection {
public:
    // How long a connection or a server round trip may take before it counts as failed.
    static constexpr DWORD kTimeoutMs = 3000;

    CPulseConnection() = default;
    ~CPulseConnection() { Disconnect(); }
    CPulseConnection(const CPulseConnection&) = delete;
    CPulseConnection& operator=(const CPulseConnection&) = delete;

    // Starts the main loop and connects; S_OK when the context is ready. Any thread, without
    // the main-loop lock; `clientName` names this client in the server.
    HRESULT Connect(const char* clientName);
    // Closes the context and joins the main-loop thread. Without the main-loop lock.
    void Disconnect();

    // The main-loop lock: taken around every call into the client library, and the leaf of
    // every lock order of ours (no lock of ours is taken while it is held).
    void Lock() { pa_threaded_mainloop_lock(m_loop); }
    void Unlock() { pa_threaded_mainloop_unlock(m_loop); }
    // Under the main-loop lock: waits for a Signal, giving the lock up meanwhile.
    void Wait() { pa_threaded_mainloop_wait(m_loop); }
    void Signal() { pa_threaded_mainloop_signal(m_loop, 0); }
    // Under the main-loop lock: waits for `op` to finish, at most kTimeoutMs; true when it did.
    // Releases `op` either way.
    bool WaitFor(pa_operation* op);
    // Under the main-loop lock: waits until `done()`, at most kTimeoutMs or until the context
    // fails; true when done() came true. `done` runs under the lock on each wake.
    bool WaitUntil(const std::function<bool()>& done);

    pa_context* Context() const { return m_context; }
    pa_threaded_mainloop* Loop() const { return m_loop; }
    // Under the main-loop lock: the context is still connected.
    bool IsReady() const;
    const std::string& LastError() const { return m_lastError; }

private:
    static void OnContextState(pa_context* context, void* self);
    static void OnOperationState(pa_operation* op, void* self);
    static void OnTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);
    // Under the main-loop lock: arms the timeout that wakes a Wait.
    pa_time_event* ArmTimeout();
    void DisarmTimeout(pa_time_event* event);

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    bool m_timedOut = false;  // under the main-loop lock
    std::string m_lastError;
};
