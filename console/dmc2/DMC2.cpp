#include "console/dmc2/DMC2.h"

#include <vector>

#include "console/dmc2/MediaFile.h"
#include "console/dmc2/SamplePlayer.h"
#include "platform/base/Debug.h"

namespace {

constexpr LONG kMinRate = 8000;
constexpr LONG kMaxRate = 192000;

}  // namespace

DMC2::DMC2() = default;

DMC2::~DMC2() { Shutdown(); }

HRESULT DMC2::Init(HWND, LONG mixRate, bool, bool) {
    if (m_life == Life::Running) return S_FALSE;
    if (m_life == Life::ShutDown) return E_UNEXPECTED;
    if (mixRate < kMinRate || mixRate > kMaxRate) return E_INVALIDARG;
    m_rate = static_cast<DWORD>(mixRate);
    m_player = std::make_unique<SamplePlayer>(m_rate);
    m_life = Life::Running;
    return S_OK;
}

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
    m_fileLength = 0;
    if (m_life != Life::Running) return E_UNEXPECTED;
    m_fileLength = ProbeMediaLength(path);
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
    HRESULT hr = EnsureOutput();
    if (FAILED(hr)) return hr;
    return m_player->Play(static_cast<int>(m_channel));
}

HRESULT DMC2::SetChannelVolume(LONG volume) {
    if (m_life != Life::Running) return E_UNEXPECTED;
    if (m_channel == 0) return S_FALSE;
    return m_player->SetVolume(static_cast<int>(m_channel), volume);
}

std::string DMC2::OutputName() const {
    std::lock_guard<std::mutex> lock(m_outputLock);
    return m_output ? m_output->Name() : std::string();
}

HRESULT DMC2::EnsureOutput() {
    // A device that failed while playing is closed here and a new one opened.
    if (m_mixer.IsRunning() && !m_outputFailed.load(std::memory_order_acquire)) return S_OK;
    StopOutput();
    std::unique_ptr<ISampleOutput> output = OpenSampleOutput(AudioOutputFromEnvironment(), m_rate);
    if (!output) return kNoDevice;
    {
        std::lock_guard<std::mutex> lock(m_outputLock);
        m_output = std::move(output);
    }
    m_outputFailed.store(false, std::memory_order_release);
    if (!m_mixer.Start("dmc2 mixer", [this] { MixLoop(); })) {
        StopOutput();
        return E_FAIL;
    }
    return S_OK;
}

void DMC2::StopOutput() {
    {
        std::lock_guard<std::mutex> lock(m_outputLock);
        if (m_output) m_output->Interrupt();
    }
    m_mixer.Join();
    std::lock_guard<std::mutex> lock(m_outputLock);
    m_output.reset();
}

void DMC2::MixLoop() {
    ISampleOutput* output = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_outputLock);
        output = m_output.get();
    }
    const size_t period = m_rate / 100;
    std::vector<std::int16_t> buffer(period * 2);
    for (;;) {
        m_player->Render(buffer.data(), period);
        if (!output->Write(buffer.data(), period)) break;
    }
    // Interrupted, or the device failed: nothing plays any more, so nothing may read busy.
    m_player->StopAll();
    m_outputFailed.store(true, std::memory_order_release);
}
