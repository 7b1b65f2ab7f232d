#pragma once
// The sample player's 32 channels and their mix. A channel holds one loaded sample; started,
// it is busy until its last frame has been mixed. The mix adds every playing channel's audio
// times its volume in floating point and only then cuts it to the 16-bit range, so many loud
// channels clip instead of wrapping round.
//
// Threads and locks, in lock order:
//  1. m_tableLock (the channel table): taken briefly by the controlling thread's calls and once
//     per Render by the mixing thread. Decoding never happens under it.
//  2. SampleSource::m_lock (each source's ring): inside 1, or alone on the feeder thread.
//  m_feedLock (the feeder's wake-up) is a leaf lock, never held with another.
// The feeder thread, started by the first Play and joined by Stop or the destructor, decodes
// ahead for the playing channels; with none playing it sleeps until the next Play.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/HResult.h"
#include "platform/base/Thread.h"
#include "platform/base/Types.h"

class SampleSource;

class SamplePlayer {
  public:
    static constexpr int kChannels = 32;
    // The decoded audio kept ahead per channel, in seconds of the mix rate.
    static constexpr double kBufferSeconds = 1.0;

    explicit SamplePlayer(DWORD rate);
    ~SamplePlayer();
    SamplePlayer(const SamplePlayer&) = delete;
    SamplePlayer& operator=(const SamplePlayer&) = delete;

    DWORD Rate() const { return m_rate; }

    // Channels are numbered 1..kChannels; E_INVALIDARG for any other. Called on the controlling
    // thread; each takes m_tableLock briefly, never while a file is opened or decoded.
    //
    // Loads `path` into the channel (stopping what it plays). On failure the channel is left
    // empty, so the sample loaded before can never play in its place.
    HRESULT Load(int channel, const std::string& path);
    // Starts the channel's sample from its beginning; it is busy from here on. S_FALSE and not
    // busy when the channel is empty (or its file can no longer be opened).
    HRESULT Play(int channel);
    // 0..100, taken into that range; applies from the next mixed period.
    HRESULT SetVolume(int channel, LONG volume);
    bool Busy(int channel) const;
    // True while any channel is started or playing. Any thread; takes m_tableLock.
    bool Active() const;
    // Ends every channel at once (their samples stay loaded). Controlling or mixing thread.
    void StopAll();
    // Stops the feeder and ends every channel; later Plays start nothing. Controlling thread.
    void Stop();

    // Mixes the next `frames` frames of interleaved 16-bit stereo into `out`. A channel started
    // since the last Render joins from the next one, so the volume its starter sets right after
    // Play is in place for its first sound. Mixing thread; takes m_tableLock.
    void Render(std::int16_t* out, size_t frames);

    // The frames decoded ahead for the channel (for checking the memory bound).
    size_t BufferedFrames(int channel) const;

  private:
    enum class State { Idle, Starting, Playing };
    struct Channel {
        std::string path;
        std::shared_ptr<SampleSource> source;
        bool fresh = false;  // the source has not been played yet
        State state = State::Idle;
        float volume = 1.0f;
        std::atomic<bool> busy{false};
    };

    HRESULT OpenSource(const std::string& path, std::shared_ptr<SampleSource>* source) const;
    void StartFeeder();
    void FeederLoop();
    void WakeFeeder();

    const DWORD m_rate;
    const size_t m_bufferFrames;

    mutable std::mutex m_tableLock;
    std::array<Channel, kChannels> m_channels;
    bool m_stopped = false;
    std::vector<float> m_mix;
    std::vector<std::int16_t> m_block;

    std::mutex m_feedLock;
    std::condition_variable m_feedWake;
    bool m_feedRequested = false;
    bool m_feederStopping = false;
    CThread m_feeder;
};
