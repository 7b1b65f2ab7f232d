#pragma once
// The playback devices: the PulseAudio sinks, or "Dummy Output" when no sound server can be
// reached. The environment variable AUDIO_OUTPUT chooses: "auto" (the default), "pulse" (the
// server's sinks only), "dummy" (Dummy Output only) or "none" (no device at all).
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioOutput.h"

inline constexpr const char* kDummyOutputName = "Dummy Output";

enum class AudioOutputMode { Auto, Pulse, Dummy, None };

// Reads AUDIO_OUTPUT at each call; an unknown value counts as "auto".
AudioOutputMode GetAudioOutputMode();

struct AudioDevice {
    enum class Kind { Pulse, Dummy };
    Kind kind = Kind::Dummy;
    // The sink's description, or "Dummy Output".
    std::string friendlyName;
    // The sink's name in the server; empty for Dummy Output and for the server's default sink.
    std::string sink;
};

struct PulseSink {
    std::string name;
    std::string description;
};

// The server's sinks, by description (then name) so the order is the same every time.
// Fails at once when no server runs (never spawns one). Any thread.
HRESULT ListPulseSinks(std::vector<PulseSink>* sinks, std::string* error = nullptr);

// The devices for the current mode, in a stable order. Any thread; connects to the server.
std::vector<AudioDevice> ListAudioDevices();

// The device the default renderer plays on: the server's default sink (auto: when a server
// answers, else Dummy Output; pulse: always), Dummy Output, or none (false) when the mode is
// "none". Any thread.
bool GetDefaultAudioDevice(AudioDevice* device);

// A new, closed output for `device`.
std::unique_ptr<CAudioOutput> CreateAudioOutput(const AudioDevice& device);
