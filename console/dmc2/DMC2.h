#pragma once
// The multi-channel audio component, used twice by the main window: as the MP3 length probe and
// as the 32-channel sample player. Every call is made on the user-interface thread and reports
// trouble through its result (a length of 0, a channel that reads busy); none throws.
//
// The sound device (one stream on the sound server, or Dummy Output when none answers; the
// platform's AUDIO_OUTPUT choice holds) is opened by the first PlayChannel, so an instance that
// only measures lengths never holds one. Playing then runs on two threads of the instance's own:
// the mixing thread, which renders 10-ms periods into the device while a channel plays, and the
// player's feeder thread, which decodes ahead (see SamplePlayer.h for their locks). With no
// channel playing the mixing thread lets the device play out, pauses it and sleeps until a
// channel starts, so an idle player costs nothing. Shutdown joins both.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/HResult.h"
#include "platform/base/Thread.h"
#include "platform/base/Types.h"

class CAudioOutput;
class SamplePlayer;

class DMC2 {
  public:
    static constexpr LONG kChannels = 32;
    // PlayChannel's result when no sound device can be opened (the platform's code for "no
    // audio hardware").
    static constexpr HRESULT kNoDevice = MakeHResult(0x80040256);

    DMC2();
    ~DMC2();
    DMC2(const DMC2&) = delete;
    DMC2& operator=(const DMC2&) = delete;

    // Prepares the instance to mix at `mixRate` frames per second (8000..48000, what the sound
    // device takes); the window and the two flags are not used. S_FALSE when already
    // initialised; E_UNEXPECTED after Shutdown. Until a successful Init every other call is a
    // harmless no-op.
    HRESULT Init(HWND window, LONG mixRate, bool flag1, bool flag2);
    // Stops every channel, closes the device and joins the threads. Later calls do nothing.
    void Shutdown();

    // The length probe: OpenFile measures the file, FileLength gives its length in seconds
    // (fractional; 0 when the file could not be measured) until CloseFile.
    HRESULT OpenFile(const std::string& path);
    double FileLength() const { return m_fileLength; }
    void CloseFile();

    // The sample player. SetChannel selects the channel the other calls address, 1..32, or 0
    // for none: channel 0 reads busy and loading, playing or a volume there does nothing.
    // E_INVALIDARG (and the selection kept) for any other number. 0 is selected at first.
    HRESULT SetChannel(LONG channel);
    // True while the selected channel plays, from PlayChannel until its sample's end.
    bool ChannelBusy() const;
    // Loads the file at `path`; on failure the channel is left empty.
    HRESULT LoadChannel(const std::string& path);
    // Starts the loaded sample from its beginning; it plays once (the flag is not used). The
    // channel is busy when this returns S_OK. S_FALSE when the channel is empty; a failure when
    // no device can be opened (the channel then stays idle).
    HRESULT PlayChannel(bool loop);
    // 0..100, taken into that range; applies to the selected channel from its next period.
    HRESULT SetChannelVolume(LONG volume);

    // The device playing: "PulseAudio", "Dummy Output", or "" before the first play.
    std::string OutputName() const;

  private:
    enum class Life { Created, Running, ShutDown };

    // User-interface thread: open the device and start the mixing thread; stop and join it.
    HRESULT EnsureOutput();
    void StopOutput();
    // Mixing thread: renders and writes periods while a channel plays, pauses the device and
    // sleeps while none does, until the device fails or StopOutput.
    void MixLoop(CAudioOutput* output);
    // User-interface thread: a channel has started; wakes an idle mixing thread.
    void WakeMixer();

    Life m_life = Life::Created;
    double m_fileLength = 0;
    LONG m_channel = 0;
    DWORD m_rate = 0;
    std::unique_ptr<SamplePlayer> m_player;

    // The device and its mixing thread. The user-interface thread sets m_output before the
    // thread starts and clears it after the join; meanwhile both use it (the device locks itself).
    std::unique_ptr<CAudioOutput> m_output;
    std::string m_outputName;
    std::atomic<bool> m_outputFailed{false};
    CThread m_mixer;
    // The mixing thread's wake-up, a leaf lock: channel starts counted by the user-interface
    // thread, and StopOutput's request to end.
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    ULONG m_starts = 0;
    bool m_mixStopping = false;
};
