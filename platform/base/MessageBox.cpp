/*
 * Passes a message to one process-wide handler, guarded by a mutex and copied out for each call,
 * or prints it to standard error when none is set.
 */
#include "platform/base/MessageBox.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::mutex& HandlerLock() {
    static std::mutex lock;
    return lock;
}

// Built on first use, so a call made during another file's static initialisation finds it
// constructed. Hold HandlerLock() while touching it.
MessageBoxHandler& Handler() {
    static MessageBoxHandler handler;
    return handler;
}

}  // namespace

int MessageBoxA(HWND, const char* text, const char* caption, UINT flags) {
    // A null text or caption counts as empty, since a string_view must not be built from null.
    std::string_view t = text ? text : "";
    std::string_view c = caption ? caption : "";
    MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> lock(HandlerLock());
        handler = Handler();
    }
    // The handler runs without the lock: a real box runs a modal loop.
    if (handler) return handler(t, c, flags);
    std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(c.size()), c.data(), static_cast<int>(t.size()), t.data());
    std::fflush(stderr);
    return IDOK;
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard<std::mutex> lock(HandlerLock());
    MessageBoxHandler previous = std::move(Handler());
    Handler() = std::move(handler);
    return previous;
}
