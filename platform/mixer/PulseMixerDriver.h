#pragma once
// The sound server's mixer driver: the default sink's volume over the process's shared server
// connection. Each call waits until the server answers or the connection's timeout passes; the
// client never starts a server of its own. A server that went away and came back is reached
// again on the next read or write; while none answers, reads and writes fail.
#include <cstdint>
#include <memory>

#include "platform/mixer/MixerDriver.h"

// Null when no server answers.
std::unique_ptr<IMixerDriver> OpenPulseMixerDriver();

// The linear map between mixer levels 0..65535 and sink volumes 0..the normal volume (0x10000).
// Levels above the range are taken as the maximum; sink volumes above normal read as 65535.
std::uint32_t MixerLevelToSinkVolume(DWORD level);
DWORD SinkVolumeToMixerLevel(std::uint32_t volume);
