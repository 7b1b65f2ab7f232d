/*
 * Runs sample playback as a life that only moves forward, from created through running to shut
 * down, and measures file lengths with a decoder that lives for a single call. Playing a channel
 * first makes sure a device and its mixing thread exist, then starts the channel in the player,
 * then wakes the thread. That thread pulls periods from the player into the device until a write
 * fails or a stop is requested. It uses both the player and the device, so it is joined before
 * either is stopped or closed.
 */
#include "console/dmc2/DMC2.h"

#include <cstdint>
#include <vector>

#include "console/dmc2/SamplePlayer.h"
#include "platform/audio/AudioDevices.h"
#include "platform/media/FfmpegDecoder.h"

namespace {

constexpr WORD kMixChannels = 2;
constexpr double kUnitsPerSecond = 1e7;

}  // namespace

DMC2::DMC2() = default;

DMC2::~DMC2() { Shutdown(); }

HRESULT DMC2::Init(HWND, LONG mixRate, bool, bool) {
    if (m_life == Life::Running) return S_FALSE;
    if (m_life == Life::ShutDown) return E_UNEXPECTED;
    // A negative rate turns into one far above the range.
    if (!CAudioOutput::IsSupported({static_cast<DWORD>(mixRate), kMixChannels})) return E_INVALIDARG;
    m_rate = static_cast<DWORD>(mixRate);
    m_player = std::make_unique<SamplePlayer>(m_rate);
    m_life = Life::Running;
    return S_OK;
}

// Shutting down before any Init is final too: a later Init returns E_UNEXPECTED. The output goes
// first because MixLoop calls the player until its thread is joined.
void DMC2::Shutdown() {
    if (m_life != Life::Running) {
        m_life = Life::ShutDown;
        return;
    }
    m_life = Life::ShutDown;
    StopOutput();
    m_player->Stop();
    m_fileLength = 0;
}

HRESULT DMC2::OpenFile(const std::string& path) {
    // Cleared before anything can fail, so a failed call never leaves the previous file's length
    // behind.
    m_fileLength = 0;
    if (m_life != Life::Running) return E_UNEXPECTED;
    CFfmpegDecoder decoder;
    HRESULT hr = decoder.Open(path);
    REFERENCE_TIME duration = 0;
    if (SUCCEEDED(hr)) hr = decoder.MeasureDuration(&duration);
    if (FAILED(hr)) return hr;
    // The duration counts 100-ns units: 35,000,000 becomes 3.5 seconds.
    m_fileLength = static_cast<double>(duration) / kUnitsPerSecond;
    return m_fileLength > 0 ? S_OK : VFW_E_UNKNOWN_FILE_TYPE;
}

void DMC2::CloseFile() { m_fileLength = 0; }

HRESULT DMC2::SetChannel(LONG channel) {
    if (m_life != Life::Running) return E_UNEXPECTED;
    if (channel < 0 || channel > kChannels) return E_INVALIDARG;
    m_channel = channel;
    return S_OK;
}

bool DMC2::ChannelBusy() const {
    // No channel, or no player to play one: nothing may be started here.
    if (m_life != Life::Running || m_channel == 0) return true;
    return m_player->Busy(static_cast<int>(m_channel));
}

HRESULT DMC2::LoadChannel(const std::string& path) {
    if (m_life != Life::Running) return E_UNEXPECTED;
    if (m_channel == 0) return S_FALSE;
    return m_player->Load(static_cast<int>(m_channel), path);
}

HRESULT DMC2::PlayChannel(bool) {
    if (m_life != Life::Running) return E_UNEXPECTED;
    if (m_channel == 0) return S_FALSE;
    // Must come before Play: replacing a device ends the old mixing thread, whose last act is
    // StopAll, and that would silence a channel started earlier in this call.
    HRESULT hr = EnsureOutput();
    if (FAILED(hr)) return hr;
    hr = m_player->Play(static_cast<int>(m_channel));
    if (hr == S_OK) WakeMixer();
    return hr;
}

// A counter rather than a flag, so a start that falls between MixLoop's look at the channels and
// its sleep is not lost. If MixLoop noted 4 and a start makes it 5, its wait returns at once.
void DMC2::WakeMixer() {
    {
        std::lock_guard<std::mutex> lock(m_wakeLock);
        ++m_starts;
    }
    m_wake.notify_one();
}

HRESULT DMC2::SetChannelVolume(LONG volume) {
    if (m_life != Life::Running) return E_UNEXPECTED;
    if (m_channel == 0) return S_FALSE;
    return m_player->SetVolume(static_cast<int>(m_channel), volume);
}

std::string DMC2::OutputName() const { return m_outputName; }

HRESULT DMC2::EnsureOutput() {
    // A device that failed while playing, or that was lost while paused (it cannot start), is
    // closed here and a new one opened.
    if (m_mixer.IsRunning() && !m_outputFailed.load(std::memory_order_acquire) && SUCCEEDED(m_output->SetPlaying(true)))
        return S_OK;
    StopOutput();
    AudioDevice device;
    if (!GetDefaultAudioDevice(&device)) return kNoDevice;
    std::unique_ptr<CAudioOutput> output = CreateAudioOutput(device);
    if (FAILED(output->Open({m_rate, kMixChannels})) || FAILED(output->SetPlaying(true))) return kNoDevice;
    m_output = std::move(output);
    m_outputName = device.kind == AudioDevice::Kind::Pulse ? "PulseAudio" : kDummyOutputName;
    m_outputFailed.store(false, std::memory_order_release);
    // The thread borrows the raw pointer; m_output keeps the device alive until StopOutput has
    // joined the thread.
    if (!m_mixer.Start("dmc2 mixer", [this, output = m_output.get()] { MixLoop(output); })) {
        StopOutput();
        return E_FAIL;
    }
    return S_OK;
}

// The flag and notify reach a thread asleep in MixLoop, the flush one that is inside the device.
// Also called when nothing is open yet.
void DMC2::StopOutput() {
    {
        std::lock_guard<std::mutex> lock(m_wakeLock);
        m_mixStopping = true;
    }
    m_wake.notify_one();
    // Makes a waiting Write or Drain, and every later one, return at once.
    if (m_output) m_output->BeginFlush();
    m_mixer.Join();
    {
        std::lock_guard<std::mutex> lock(m_wakeLock);
        // Lowered only after the join, so the old thread cannot miss it and the next one does not
        // end at its first sleep.
        m_mixStopping = false;
    }
    if (m_output) m_output->Close();
    m_output.reset();
    m_outputName.clear();
}

void DMC2::MixLoop(CAudioOutput* output) {
    // A hundredth of a second: 441 frames at 44,100, hence 882 samples and 1,764 bytes per write.
    const size_t period = m_rate / 100;
    std::vector<std::int16_t> buffer(period * kMixChannels);
    const auto* bytes = reinterpret_cast<const BYTE*>(buffer.data());
    for (;;) {
        ULONG starts = 0;
        {
            std::lock_guard<std::mutex> lock(m_wakeLock);
            // Read before Active. Taken afterwards, the count could already include a start that
            // Active did not see, and the thread would sleep through it.
            starts = m_starts;
        }
        if (!m_player->Active()) {
            // Streaming silence would cost a wake-up every period: the tail plays out, then the
            // device pauses until a channel starts.
            if (output->Drain() != S_OK || FAILED(output->SetPlaying(false))) break;
            {
                std::unique_lock<std::mutex> lock(m_wakeLock);
                m_wake.wait(lock, [&] { return m_mixStopping || m_starts != starts; });
                if (m_mixStopping) break;
            }
            if (FAILED(output->SetPlaying(true))) break;
            continue;
        }
        m_player->Render(buffer.data(), period);
        if (output->Write(bytes, buffer.size() * sizeof(std::int16_t)) != S_OK) break;
    }
    // Stopped, or the device failed: nothing plays any more, so nothing may read busy.
    m_player->StopAll();
    // Set after an ordinary stop as well; EnsureOutput clears it before starting the next thread.
    m_outputFailed.store(true, std::memory_order_release);
}
