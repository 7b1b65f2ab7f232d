#pragma once
// The stand-in for the system debugger output. Texts go to standard error unless a host or a
// test installs a sink of its own. Callable from any thread; a sink must not call back in.
#include <functional>
#include <string>
#include <string_view>

using DebugOutputSink = std::function<void(std::string_view text)>;

void OutputDebugStringA(const char* text);
void OutputDebugString(std::string_view text);
// Installs `sink` (an empty one restores standard error); returns the previous sink.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);
