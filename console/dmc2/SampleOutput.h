#pragma once
// Where the sample player's mix goes: one stream on the sound server, or Dummy Output, a null
// device that takes audio at real-time pace so samples still end on time with no server.
// AUDIO_OUTPUT chooses: "pulse" the server only, "dummy" Dummy Output only, "none" no device at
// all, anything else (or unset) the server when it answers and Dummy Output otherwise.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/Types.h"

enum class AudioOutputSetting { Auto, Pulse, Dummy, None };

AudioOutputSetting AudioOutputFromEnvironment();

class ISampleOutput {
public:
    virtual ~ISampleOutput() = default;
    // Plays `frames` frames of interleaved 16-bit stereo, waiting while the device is full;
    // false when the device has failed or Interrupt was called. Called on the mixing thread.
    virtual bool Write(const std::int16_t* samples, size_t frames) = 0;
    // Makes a waiting Write, and every later one, return false at once. Any thread.
    virtual void Interrupt() = 0;
    // "PulseAudio" or "Dummy Output".
    virtual std::string Name() const = 0;
};

// Opens the device `setting` asks for at `rate`; null when there is none to open. Waits at most
// a few seconds for the server. Called on the controlling thread.
std::unique_ptr<ISampleOutput> OpenSampleOutput(AudioOutputSetting setting, DWORD rate);
