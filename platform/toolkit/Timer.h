#pragma once
// The toolkit's timer control: an interval in milliseconds, an enabled flag and a Timer event.
// It fires only while enabled with an interval above 0 (an interval of 0 means off, never a
// busy loop). Lives on the user-interface thread; its event runs there, one tick at a time.
#include <QObject>
#include <functional>
#include <memory>

#include "platform/base/HResult.h"
#include "platform/base/Types.h"

class QTimer;

class Timer {
  public:
    // Interval 0, disabled; ticks come from the window system's event loop.
    Timer();
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    LONG Interval() const { return m_interval; }
    // Milliseconds, 0 to 65535; CTL_E_INVALIDPROPERTYVALUE (nothing changes) otherwise.
    // A new interval restarts the countdown of a running timer.
    HRESULT SetInterval(LONG milliseconds);
    bool Enabled() const { return m_enabled; }
    // Enabling restarts the countdown.
    void SetEnabled(bool enabled);

    // The Timer event's handler; it must not throw.
    void SetHandler(std::function<void()> handler) { m_handler = std::move(handler); }

    // Detaches the timer from the event loop: from now on only Tick() runs it (tests).
    void UseManualTicks();
    // Runs the Timer event as one tick would: only while enabled with an interval above 0.
    void Tick();

  private:
    void Restart();

    LONG m_interval = 0;
    bool m_enabled = false;
    std::function<void()> m_handler;
    std::unique_ptr<QTimer> m_clock;  // null once ticks are manual
};
