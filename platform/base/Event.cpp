/*
 * Implements events as flags under one process-wide mutex. A wait on a single event sleeps on that
 * event's own condition variable, while a wait on several sleeps on a temporary one that it
 * registers with each event. Set wakes both kinds, and every waiter tests the flags again under
 * the lock.
 */
#include "platform/base/Event.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace {

// One lock for every event, so a wait on several events sees a consistent picture. Events are
// signalled rarely (state changes, request queues), never per audio sample.
std::mutex& EventLock() {
    static std::mutex lock;
    return lock;
}

template <class Pred>
bool WaitOn(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD timeoutMs, Pred pred) {
    if (timeoutMs == INFINITE) {
        cv.wait(lock, pred);
        return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
}

}  // namespace

CEvent::CEvent(bool manualReset, bool initiallySet) : m_manualReset(manualReset), m_set(initiallySet) {}

CEvent::~CEvent() = default;

void CEvent::Set() {
    std::lock_guard<std::mutex> lock(EventLock());
    m_set = true;
    // Wakes all waiters even for an auto-reset event: the first to get the lock clears the flag,
    // and the others find it clear and go on waiting.
    m_changed.notify_all();
    for (auto* waiter : m_multiWaiters) waiter->notify_all();
}

void CEvent::Reset() {
    std::lock_guard<std::mutex> lock(EventLock());
    m_set = false;
}

bool CEvent::Check() const {
    std::lock_guard<std::mutex> lock(EventLock());
    return m_set;
}

void CEvent::ConsumeLocked() {
    if (!m_manualReset) m_set = false;
}

bool CEvent::Wait(DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(EventLock());
    if (!WaitOn(m_changed, lock, timeoutMs, [this] { return m_set; })) return false;
    ConsumeLocked();
    return true;
}

DWORD CEvent::WaitForMultiple(const std::vector<CEvent*>& events, bool waitAll, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(EventLock());
    std::condition_variable changed;
    // The variable lives on this stack, so it is taken out again below before the lock is released
    // for good. An event listed twice is registered twice and removed twice.
    for (auto* e : events) e->m_multiWaiters.push_back(&changed);

    auto ready = [&] {
        // Only looks: with waitAll no event is cleared until all are set at once. An empty list
        // satisfies waitAll immediately.
        if (waitAll) return std::all_of(events.begin(), events.end(), [](CEvent* e) { return e->m_set; });
        return std::any_of(events.begin(), events.end(), [](CEvent* e) { return e->m_set; });
    };
    bool done = WaitOn(changed, lock, timeoutMs, ready);

    for (auto* e : events) {
        auto& w = e->m_multiWaiters;
        w.erase(std::find(w.begin(), w.end(), &changed));
    }
    if (!done) return WAIT_TIMEOUT;
    if (waitAll) {
        for (auto* e : events) e->ConsumeLocked();
        return WAIT_OBJECT_0;
    }
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i]->m_set) {
            events[i]->ConsumeLocked();
            return WAIT_OBJECT_0 + static_cast<DWORD>(i);
        }
    }
    return WAIT_TIMEOUT;
}
