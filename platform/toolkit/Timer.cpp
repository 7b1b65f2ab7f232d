/*
 * Runs the Timer event from a QTimer or from direct Tick() calls. Both setters go through Restart,
 * which brings the clock in line with m_enabled and m_interval, and Tick checks the same
 * conditions again.
 */
#include "platform/toolkit/Timer.h"

#include <QTimer>

#include "platform/base/Debug.h"
#include "platform/toolkit/Errors.h"

Timer::Timer() : m_clock(std::make_unique<QTimer>()) {
    // Capturing this is sound because the Timer owns the clock, and the connection ends with it.
    QObject::connect(m_clock.get(), &QTimer::timeout, [this] { Tick(); });
}

// Defined here because unique_ptr needs the complete QTimer, which the header only declares.
Timer::~Timer() = default;

HRESULT Timer::SetInterval(LONG milliseconds) {
    if (milliseconds < 0 || milliseconds > 65535) return CTL_E_INVALIDPROPERTYVALUE;
    m_interval = milliseconds;
    Restart();
    return S_OK;
}

void Timer::SetEnabled(bool enabled) {
    m_enabled = enabled;
    Restart();
}

void Timer::UseManualTicks() { m_clock.reset(); }

void Timer::Tick() {
    if (!(m_enabled && m_interval > 0 && m_handler)) return;
    // Nothing may unwind into the event loop.
    try {
        m_handler();
    } catch (...) {
        OutputDebugString("Timer: the Timer event failed\n");
    }
}

// Starting a running QTimer begins its countdown anew, so even setting the same interval again
// delays the next tick.
void Timer::Restart() {
    if (!m_clock) return;
    if (m_enabled && m_interval > 0)
        m_clock->start(m_interval);
    else
        m_clock->stop();
}
