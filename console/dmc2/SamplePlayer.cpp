/*
 * Mixes a table of channels into 16-bit stereo, with a feeder thread decoding ahead for them. A
 * channel goes from idle to starting on Play, to playing at the next Render, and back to idle when
 * its source is finished or it is stopped or reloaded. The table lock guards the channels and the
 * feed lock the feeder's two flags; the two are never held together. Sources are opened, filled
 * and let go outside the table lock, so slow file work does not hold up Render.
 */
#include "console/dmc2/SamplePlayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "console/dmc2/SampleSource.h"

namespace {

bool IsChannel(int channel) { return channel >= 1 && channel <= SamplePlayer::kChannels; }

// How long the feeder sleeps, while a channel plays, when nobody wakes it.
constexpr std::chrono::milliseconds kFeederPoll{20};

}  // namespace

SamplePlayer::SamplePlayer(DWORD rate)
    : m_rate(rate), m_bufferFrames(static_cast<size_t>(std::lround(rate * kBufferSeconds))) {}

SamplePlayer::~SamplePlayer() { Stop(); }

HRESULT SamplePlayer::OpenSource(const std::string& path, std::shared_ptr<SampleSource>* source) const {
    return SampleSource::Open(path, m_rate, m_bufferFrames, source);
}

// Opens the file before taking the lock, then swaps it in whatever the outcome: a playing channel
// is cut off, and a failure leaves an empty path, which makes Play return S_FALSE.
HRESULT SamplePlayer::Load(int channel, const std::string& path) {
    if (!IsChannel(channel)) return E_INVALIDARG;
    std::shared_ptr<SampleSource> source;
    HRESULT hr = OpenSource(path, &source);
    std::shared_ptr<SampleSource> previous;
    {
        std::lock_guard<std::mutex> lock(m_tableLock);
        Channel& c = m_channels[static_cast<size_t>(channel - 1)];
        previous = std::move(c.source);
        c.state = State::Idle;
        c.busy.store(false, std::memory_order_release);
        c.path = SUCCEEDED(hr) ? path : std::string();
        c.source = std::move(source);
        // Marks a source nobody has read from yet, which the first Play can use without opening
        // the file again.
        c.fresh = SUCCEEDED(hr);
    }
    return hr;
}

HRESULT SamplePlayer::Play(int channel) {
    if (!IsChannel(channel)) return E_INVALIDARG;
    Channel& c = m_channels[static_cast<size_t>(channel - 1)];
    std::string path;
    {
        std::lock_guard<std::mutex> lock(m_tableLock);
        if (m_stopped || c.path.empty()) return S_FALSE;
        // A channel already sounding carries on and is not restarted.
        if (c.state != State::Idle) return S_OK;
        if (c.fresh) {
            c.fresh = false;
            c.state = State::Starting;
            c.busy.store(true, std::memory_order_release);
        } else {
            path = c.path;
        }
    }
    if (!path.empty()) {
        // Played before: start again from a fresh decoder, opened outside the table lock.
        std::shared_ptr<SampleSource> source;
        HRESULT hr = OpenSource(path, &source);
        std::shared_ptr<SampleSource> previous;
        std::lock_guard<std::mutex> lock(m_tableLock);
        // The lock was released while the file was opened, so the channel may have been reloaded,
        // started or stopped since; the new source is then dropped.
        if (m_stopped || c.state != State::Idle || c.path != path) return S_FALSE;
        previous = std::move(c.source);
        if (FAILED(hr)) {
            // Forgetting the path makes later calls return S_FALSE without trying the file again,
            // until another Load.
            c.path.clear();
            return S_FALSE;
        }
        c.source = std::move(source);
        c.state = State::Starting;
        c.busy.store(true, std::memory_order_release);
    }
    StartFeeder();
    return S_OK;
}

HRESULT SamplePlayer::SetVolume(int channel, LONG volume) {
    if (!IsChannel(channel)) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_tableLock);
    // 50 gives a factor of 0.5, and 150 is held to 1.0.
    m_channels[static_cast<size_t>(channel - 1)].volume = static_cast<float>(std::clamp<LONG>(volume, 0, 100)) / 100.0f;
    return S_OK;
}

// Reads the atomic that is updated along with the state, so a caller never waits for a Render in
// progress.
bool SamplePlayer::Busy(int channel) const {
    if (!IsChannel(channel)) return false;
    return m_channels[static_cast<size_t>(channel - 1)].busy.load(std::memory_order_acquire);
}

// Counts a starting channel too, so the mixing thread does not pause before that channel's first
// Render.
bool SamplePlayer::Active() const {
    std::lock_guard<std::mutex> lock(m_tableLock);
    return std::any_of(m_channels.begin(), m_channels.end(), [](const Channel& c) { return c.state != State::Idle; });
}

size_t SamplePlayer::BufferedFrames(int channel) const {
    if (!IsChannel(channel)) return 0;
    std::lock_guard<std::mutex> lock(m_tableLock);
    const Channel& c = m_channels[static_cast<size_t>(channel - 1)];
    return c.source ? c.source->BufferedFrames() : 0;
}

void SamplePlayer::StopAll() {
    // Declared before the lock so that it is destroyed after it: the sources are freed once the
    // table is unlocked.
    std::array<std::shared_ptr<SampleSource>, kChannels> released;
    std::lock_guard<std::mutex> lock(m_tableLock);
    for (size_t i = 0; i < m_channels.size(); ++i) {
        Channel& c = m_channels[i];
        // A loaded but unplayed channel keeps its source, which its fresh mark promises to Play.
        // The others lose theirs but keep the path, so Play can reopen the file.
        if (c.state == State::Idle) continue;
        c.state = State::Idle;
        c.busy.store(false, std::memory_order_release);
        released[i] = std::move(c.source);
    }
}

// Final, since neither stop flag is ever lowered. The feeder is joined first, then m_stopped bars
// new starts, and only then are the channels emptied, so none can start behind StopAll.
void SamplePlayer::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_feedLock);
        m_feederStopping = true;
    }
    m_feedWake.notify_all();
    m_feeder.Join();
    {
        std::lock_guard<std::mutex> lock(m_tableLock);
        m_stopped = true;
    }
    StopAll();
}

void SamplePlayer::StartFeeder() {
    {
        std::lock_guard<std::mutex> lock(m_feedLock);
        if (m_feederStopping) return;
    }
    if (!m_feeder.IsRunning()) m_feeder.Start("dmc2 feeder", [this] { FeederLoop(); });
    WakeFeeder();
}

void SamplePlayer::WakeFeeder() {
    {
        std::lock_guard<std::mutex> lock(m_feedLock);
        // Stays set while the feeder is busy filling, so its next wait returns at once and the
        // request is not lost.
        m_feedRequested = true;
    }
    m_feedWake.notify_one();
}

void SamplePlayer::FeederLoop() {
    std::vector<std::shared_ptr<SampleSource>> hungry;
    hungry.reserve(kChannels);
    bool playing = true;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_feedLock);
            const auto woken = [this] { return m_feederStopping || m_feedRequested; };
            // With nothing playing only a Play wakes the feeder: an idle player costs nothing.
            if (playing)
                m_feedWake.wait_for(lock, kFeederPoll, woken);
            else
                m_feedWake.wait(lock, woken);
            if (m_feederStopping) return;
            // Cleared before the table is scanned; a request arriving during the scan causes
            // another pass.
            m_feedRequested = false;
        }
        {
            std::lock_guard<std::mutex> lock(m_tableLock);
            playing = false;
            for (Channel& c : m_channels) {
                playing = playing || c.state != State::Idle;
                // Copying the shared pointer keeps the source alive through Fill even if Render or
                // Load drops it from the table meanwhile.
                if (c.state != State::Idle && c.source && c.source->NeedsData()) hungry.push_back(c.source);
            }
        }
        for (const std::shared_ptr<SampleSource>& source : hungry) source->Fill();
        hungry.clear();
    }
}

void SamplePlayer::Render(std::int16_t* out, size_t frames) {
    const size_t samples = frames * SampleSource::kChannels;
    std::array<std::shared_ptr<SampleSource>, kChannels> released;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_tableLock);
        if (m_mix.size() < samples) {
            m_mix.resize(samples);
            m_block.resize(samples);
        }
        std::fill_n(m_mix.begin(), samples, 0.0f);
        for (size_t i = 0; i < m_channels.size(); ++i) {
            Channel& c = m_channels[i];
            if (c.state == State::Starting) {
                // The first period after Play adds nothing for this channel, which leaves the
                // woken feeder one period to work before the first Read.
                c.state = State::Playing;
                continue;
            }
            if (c.state != State::Playing) continue;
            // Read may deliver fewer frames than asked; the rest of the period stays silent, and
            // only Finished ends the channel.
            size_t got = c.source->Read(m_block.data(), frames) * SampleSource::kChannels;
            // Scales to ±1.0 and applies the volume in one step: a sample of 16384 at volume 50
            // adds 0.25 to the mix.
            const float gain = c.volume / 32768.0f;
            for (size_t s = 0; s < got; ++s) m_mix[s] += static_cast<float>(m_block[s]) * gain;
            if (c.source->Finished()) {
                c.state = State::Idle;
                c.busy.store(false, std::memory_order_release);
                released[i] = std::move(c.source);
            } else {
                wake = wake || c.source->NeedsData();
            }
        }
        for (size_t s = 0; s < samples; ++s) {
            // Clipping waits until all channels are summed, so opposite peaks can cancel: 0.8 +
            // 0.7 - 0.6 gives 0.9 unclipped, while 1.5 is held to 1.0 and written as 32767.
            out[s] = static_cast<std::int16_t>(std::lrint(std::clamp(m_mix[s], -1.0f, 1.0f) * 32767.0f));
        }
    }
    // Done after the table lock is released, as the feeder takes that lock as soon as it wakes.
    if (wake) WakeFeeder();
}
