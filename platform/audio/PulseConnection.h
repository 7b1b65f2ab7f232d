#pragma once
// The process's connection to the PulseAudio server: one threaded main loop (its own thread)
// and one context, shared by every stream, the device list and the mixer. The process keeps it
// while it lasts; a lost one is replaced, and its thread is joined once its last user lets it go
// (the one in use at exit, at exit). Never autospawns a server, so an absent one fails at once.
// A lost server is noticed once, by the context; each user then fails its own way, and the
// next Shared call connects afresh.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/HResult.h"
#include "platform/base/Types.h"

class CPulseConnection {
  public:
    // How long a connection or a server round trip may take before it counts as failed.
    static constexpr DWORD kTimeoutMs = 3000;

    // The connection to the server PULSE_SERVER names (the default server when unset): the one
    // already open while it stays connected to that server, else a new one. S_OK with it; a
    // failure with `error` saying why. Any thread, without any main-loop lock.
    static HRESULT Shared(std::shared_ptr<CPulseConnection>* connection, std::string* error = nullptr);

    CPulseConnection() = default;
    ~CPulseConnection() { Disconnect(); }
    CPulseConnection(const CPulseConnection&) = delete;
    CPulseConnection& operator=(const CPulseConnection&) = delete;

    // The main-loop lock: taken around every call into the client library, and the leaf of
    // every lock order of ours (no lock of ours is taken while it is held). Shared by every
    // user of the connection.
    void Lock() { pa_threaded_mainloop_lock(m_loop); }
    void Unlock() { pa_threaded_mainloop_unlock(m_loop); }
    // Under the main-loop lock: waits for a Signal, giving the lock up meanwhile. Any user's
    // signal wakes every waiter, so each waits in a loop on its own condition.
    void Wait() { pa_threaded_mainloop_wait(m_loop); }
    void Signal() { pa_threaded_mainloop_signal(m_loop, 0); }
    // Under the main-loop lock: waits for `op` to finish, at most kTimeoutMs; true when it did.
    // Releases `op` either way.
    bool WaitFor(pa_operation* op);
    // Under the main-loop lock: waits until `done()`, at most kTimeoutMs or until the context
    // fails; true when done() came true. `done` runs under the lock on each wake.
    bool WaitUntil(const std::function<bool()>& done);

    pa_context* Context() const { return m_context; }
    // Under the main-loop lock: the context is still connected.
    bool IsReady() const;
    // Any thread: the context has failed or ended (the server went away).
    bool Lost() const { return m_lost.load(std::memory_order_acquire); }

  private:
    // Starts the main loop and connects to `server` (null: the default); S_OK when the
    // context is ready. Without the main-loop lock.
    HRESULT Connect(const char* server, std::string* error);
    // Closes the context and joins the main-loop thread. Without the main-loop lock.
    void Disconnect();

    static void OnContextState(pa_context* context, void* self);
    static void OnOperationState(pa_operation* op, void* self);
    // One wait's timeout, on the waiter's stack: several users wait at once, each on its own.
    struct Timeout {
        CPulseConnection* connection;
        bool expired = false;  // under the main-loop lock
    };
    static void OnTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* timeout);
    // Under the main-loop lock: arms `timeout`, which expires and wakes the waiters after
    // kTimeoutMs unless disarmed first (every wait disarms before it returns).
    pa_time_event* ArmTimeout(Timeout* timeout);
    void DisarmTimeout(pa_time_event* event);

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    std::string m_server;  // as PULSE_SERVER named it when connecting
    std::atomic<bool> m_lost{false};
};
