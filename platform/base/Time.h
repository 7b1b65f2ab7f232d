#pragma once
// Milliseconds on a monotonic clock, and sleeping.
#include "platform/base/Types.h"

DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD milliseconds);
