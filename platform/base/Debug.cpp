/*
 * Writes debug texts to a replaceable sink, or to standard error while none is installed. One lock
 * covers both the writing and the replacing, so a sink is never swapped out in the middle of a
 * text.
 */
#include "platform/base/Debug.h"

#include <cstdio>
#include <mutex>

namespace {

// Guards the sink; held while a text is written so texts of two threads never interleave.
std::mutex& SinkLock() {
    static std::mutex lock;
    return lock;
}

DebugOutputSink& Sink() {
    static DebugOutputSink sink;
    return sink;
}

}  // namespace

void OutputDebugString(std::string_view text) {
    std::lock_guard<std::mutex> lock(SinkLock());
    if (Sink()) {
        // Runs with the non-recursive lock held, so a sink that logs would deadlock.
        Sink()(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
}

void OutputDebugStringA(const char* text) { OutputDebugString(text ? std::string_view(text) : std::string_view()); }

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) {
    std::lock_guard<std::mutex> lock(SinkLock());
    DebugOutputSink previous = std::move(Sink());
    Sink() = std::move(sink);
    return previous;
}
