#pragma once
// Kernel-style events: manual-reset or auto-reset, with timed waits on one event or any of
// several. Timeouts are in milliseconds; INFINITE waits for ever.
#include <condition_variable>
#include <vector>

#include "platform/base/Types.h"

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;

class CEvent {
  public:
    explicit CEvent(bool manualReset = false, bool initiallySet = false);
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // Callable from any thread; takes only the events' internal lock.
    void Set();
    void Reset();
    // True when the event was set within the timeout; an auto-reset event is cleared by it.
    bool Wait(DWORD timeoutMs = INFINITE);
    // True when set, without waiting or clearing.
    bool Check() const;

    // Waits until any of the events is set (or all, with waitAll); returns WAIT_OBJECT_0 + the
    // index of the event that ended the wait (the lowest index set), or WAIT_TIMEOUT.
    static DWORD WaitForMultiple(const std::vector<CEvent*>& events, bool waitAll, DWORD timeoutMs);

  private:
    void ConsumeLocked();

    std::condition_variable m_changed;
    std::vector<std::condition_variable*> m_multiWaiters;
    bool m_manualReset;
    bool m_set;
};

using CAMEvent = CEvent;
