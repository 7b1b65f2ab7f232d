/*
 * Starts one named thread per object and joins it, reporting a failed start as false instead of
 * throwing.
 */
#include "platform/base/Thread.h"

#include <pthread.h>

#include <system_error>

bool CThread::Start(std::string name, std::function<void()> body) {
    if (m_thread.joinable()) return false;
    try {
        m_thread = std::thread([name = std::move(name), body = std::move(body)] {
            // Linux refuses a name longer than 15 characters plus the NUL, so a longer one is cut
            // first.
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            body();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CThread::Join() {
    // A thread that joined itself would get a deadlock error, so a call from the body returns
    // without waiting.
    if (m_thread.joinable() && !IsCurrent()) m_thread.join();
}
