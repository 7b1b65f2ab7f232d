#pragma once
// The ways a flush meets a Write or Drain blocked in an audio output. Each must end the call
// with S_FALSE, also when the flush ends before the call wakes.
#include <chrono>
#include <future>

#include "platform/audio/AudioOutput.h"

struct BlockedCallFlush {
    const char* name;
    bool drain;      // the call blocked is Drain (else Write)
    bool endAtOnce;  // EndFlush follows BeginFlush at once
};

inline constexpr BlockedCallFlush kBlockedCallFlushes[] = {
    {"Write", false, false},
    {"Drain", true, false},
    {"Write, flush ended at once", false, true},
    {"Drain, flush ended at once", true, true},
};

// Flushes `output` while `blocked` waits in it, as the row says; true when the call ended. A
// call still blocked is released, so that a failure does not hang the test.
inline bool FlushEndsBlockedCall(CAudioOutput& output, std::future<HRESULT>& blocked, const BlockedCallFlush& row) {
    output.BeginFlush();
    if (row.endAtOnce) output.EndFlush();
    const bool ended = blocked.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!ended) output.BeginFlush();
    return ended;
}
