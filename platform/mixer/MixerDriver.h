#pragma once
// The seam below the mixer: one opened mixer device's speaker volume. The default driver talks
// to the sound server; tests install their own. A driver is called under the mixer layer's
// handle-table lock, on the user-interface thread, and must not call back into the layer.
#include <functional>
#include <memory>
#include <optional>

#include "platform/base/Types.h"

struct SpeakerLevels {
    DWORD left = 0;
    DWORD right = 0;
    friend bool operator==(const SpeakerLevels&, const SpeakerLevels&) = default;
};

class IMixerDriver {
  public:
    virtual ~IMixerDriver() = default;
    // Whether the device has an output whose volume can be set.
    virtual bool HasSpeakers() = 0;
    // Both channels in 0..kMixerLevelMax; nothing when the device cannot be read.
    virtual std::optional<SpeakerLevels> ReadSpeakers() = 0;
    // Both channels in 0..kMixerLevelMax (the layer checks); false when the device refused.
    virtual bool WriteSpeakers(const SpeakerLevels& levels) = 0;
};

// Opens mixer device `deviceId` (the layer only asks for 0); null when it cannot be opened.
using MixerDriverFactory = std::function<std::unique_ptr<IMixerDriver>(UINT deviceId)>;

// Installs `factory` for later mixerOpen calls (an empty one restores the sound server's);
// returns the previous one. Handles already open keep their driver.
MixerDriverFactory SetMixerDriverFactory(MixerDriverFactory factory);
