#pragma once
// The main window's calls on the sample player, in its order: probe channels 1, 2, ... for the
// first idle one (0 when all are busy), select it, and load, play and set the volume only when
// it reads idle.
#include <string>

#include "console/dmc2/DMC2.h"

namespace consolecalls {

inline LONG FindIdleSampleChannel(DMC2& player) {
    for (LONG c = 1; c <= DMC2::kChannels; ++c) {
        player.SetChannel(c);
        if (!player.ChannelBusy()) return c;
    }
    return 0;
}

// The channel the sample went to, or 0 when it was not started.
inline LONG StartSample(DMC2& player, const std::string& path, LONG volume) {
    LONG channel = FindIdleSampleChannel(player);
    player.SetChannel(channel);
    if (player.ChannelBusy()) return 0;
    player.LoadChannel(path);
    player.PlayChannel(false);
    player.SetChannelVolume(volume);
    return channel;
}

}  // namespace consolecalls
