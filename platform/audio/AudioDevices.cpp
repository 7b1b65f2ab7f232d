/*
 * Turns the output mode, read afresh from the environment, into a device list, a default device
 * and an output object. Listing asks the shared server connection for its sinks and waits for the
 * answer; finding the default needs that only in Auto mode. A device is a plain value whose kind
 * and sink name are all that CreateAudioOutput uses, so it can be kept and turned into an output
 * later.
 */
#include "platform/audio/AudioDevices.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/audio/DummyOutput.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseOutput.h"
#include "platform/base/Text.h"

AudioOutputMode GetAudioOutputMode() {
    const char* value = std::getenv("AUDIO_OUTPUT");
    if (!value) return AudioOutputMode::Auto;
    if (EqualsNoCase(value, "pulse")) return AudioOutputMode::Pulse;
    if (EqualsNoCase(value, "dummy")) return AudioOutputMode::Dummy;
    if (EqualsNoCase(value, "none")) return AudioOutputMode::None;
    return AudioOutputMode::Auto;
}

namespace {

// PulseAudio calls this once per sink, then once more with eol set and no sink. Its strings last
// only for the call, so they are copied; a missing or empty description falls back to the name.
void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* list) {
    if (eol || !info) return;
    static_cast<std::vector<PulseSink>*>(list)->push_back(
        {info->name ? info->name : "",
         info->description && *info->description ? info->description : (info->name ? info->name : "")});
}

}  // namespace

HRESULT ListPulseSinks(std::vector<PulseSink>* sinks, std::string* error) {
    if (!sinks) return E_POINTER;
    // Cleared first, so a failure leaves the caller an empty list and not an old one.
    sinks->clear();
    std::shared_ptr<CPulseConnection> connection;
    HRESULT hr = CPulseConnection::Shared(&connection, error);
    if (FAILED(hr)) return hr;
    std::vector<PulseSink> found;
    connection->Lock();
    const bool done = connection->WaitFor(pa_context_get_sink_info_list(connection->Context(), &OnSinkInfo, &found));
    connection->Unlock();
    if (!done) {
        if (error) *error = "the sound server did not list its sinks";
        return E_FAIL;
    }
    std::sort(found.begin(), found.end(), [](const PulseSink& a, const PulseSink& b) {
        return a.description != b.description ? a.description < b.description : a.name < b.name;
    });
    *sinks = std::move(found);
    return S_OK;
}

std::vector<AudioDevice> ListAudioDevices() {
    const AudioOutputMode mode = GetAudioOutputMode();
    std::vector<AudioDevice> devices;
    if (mode == AudioOutputMode::None) return devices;
    if (mode != AudioOutputMode::Dummy) {
        std::vector<PulseSink> sinks;
        if (SUCCEEDED(ListPulseSinks(&sinks)))
            for (auto& sink : sinks) devices.push_back({AudioDevice::Kind::Pulse, sink.description, sink.name});
    }
    // With no sinks found, Auto yields the single Dummy Output while Pulse yields an empty list.
    if (mode == AudioOutputMode::Dummy || (mode == AudioOutputMode::Auto && devices.empty()))
        devices.push_back({AudioDevice::Kind::Dummy, kDummyOutputName, {}});
    return devices;
}

bool GetDefaultAudioDevice(AudioDevice* device) {
    switch (GetAudioOutputMode()) {
        case AudioOutputMode::None:
            return false;
        case AudioOutputMode::Dummy:
            *device = {AudioDevice::Kind::Dummy, kDummyOutputName, {}};
            return true;
        // Answered without asking the server, so true does not mean that one is running.
        case AudioOutputMode::Pulse:
            *device = {AudioDevice::Kind::Pulse, "Default sink", {}};
            return true;
        case AudioOutputMode::Auto:
            break;
    }
    std::vector<PulseSink> sinks;
    // A server that answers with no sinks counts like no server: Auto falls back to Dummy Output.
    if (SUCCEEDED(ListPulseSinks(&sinks)) && !sinks.empty())
        *device = {AudioDevice::Kind::Pulse, "Default sink", {}};
    else
        *device = {AudioDevice::Kind::Dummy, kDummyOutputName, {}};
    return true;
}

std::unique_ptr<CAudioOutput> CreateAudioOutput(const AudioDevice& device) {
    if (device.kind == AudioDevice::Kind::Pulse) return std::make_unique<CPulseOutput>(device.sink);
    return std::make_unique<CDummyOutput>();
}
