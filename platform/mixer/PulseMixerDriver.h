#pragma once
// The sound server's mixer driver: the default sink's volume over a private connection. Each
// call runs the connection's own main loop on the calling thread until the server answers or
// kPulseMixerTimeout passes; the client never starts a server of its own.
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/mixer/MixerDriver.h"

constexpr std::chrono::milliseconds kPulseMixerTimeout{3000};

// Null when no server answers.
std::unique_ptr<IMixerDriver> OpenPulseMixerDriver();

// The linear map between mixer levels 0..65535 and sink volumes 0..the normal volume (0x10000).
// Levels above the range are taken as the maximum; sink volumes above normal read as 65535.
std::uint32_t MixerLevelToSinkVolume(DWORD level);
DWORD SinkVolumeToMixerLevel(std::uint32_t volume);
