#pragma once
// CSoundTouchCore: one SoundTouch processor behind a guard. It takes and gives interleaved
// 16-bit PCM and converts at its edges (the processor is the library's float-sample build),
// refuses every value measured to crash or stall the processor before the processor sees it,
// and turns the processor's exceptions into results. Not thread-safe: its owner serialises
// every call (the SoundTouch filter's processing lock).
#include <SoundTouch.h>

#include <cstddef>
#include <vector>

#include "platform/base/HResult.h"

class CSoundTouchCore {
  public:
    // Rate, tempo and pitch factors outside this range make the processor crash (0, a pitch
    // of 2^-20) or stall the streaming thread (a tempo near 0, a pitch of 1000).
    static constexpr double kMinFactor = 0.1;
    static constexpr double kMaxFactor = 10.0;
    // Anti-alias filter lengths (taps) the processor takes: a multiple of 8 within this range.
    // Others abort the process (0, 1, not a multiple of 4), poison every later rate change
    // (4, 12, ...), run out of memory (negative) or cost real time per buffer (huge).
    static constexpr int kMinAntiAliasLength = 8;
    static constexpr int kMaxAntiAliasLength = 128;
    // Sequence, seek window and overlap lengths (ms) beyond this make one buffer take seconds,
    // and a seek window near 2^31 never returns; 0 selects the processor's automatic length.
    static constexpr int kMaxWindowMs = 200;
    // The lengths the stream starts with once its format is set (ms).
    static constexpr int kSequenceMs = 82;
    static constexpr int kSeekWindowMs = 28;
    static constexpr int kOverlapMs = 12;

    // Conversion buffers for 4096 frames; throws std::bad_alloc when memory runs out.
    CSoundTouchCore();
    CSoundTouchCore(const CSoundTouchCore&) = delete;
    CSoundTouchCore& operator=(const CSoundTouchCore&) = delete;

    // 1 or 2 channels, 8000 to 48000 samples per second, else E_INVALIDARG and nothing
    // changes. Also sets the sequence, seek window and overlap to 82, 28 and 12 ms.
    HRESULT SetFormat(unsigned channels, unsigned samplesPerSecond);
    unsigned Channels() const { return m_channels; }

    // Each refuses a resulting factor that is not finite or lies outside kMinFactor to
    // kMaxFactor with E_INVALIDARG, leaving the processor as it was.
    HRESULT SetRate(double rate);
    HRESULT SetRateChange(double percent);  // rate = 1 + percent / 100
    HRESULT SetTempo(double tempo);
    HRESULT SetTempoChange(double percent);  // tempo = 1 + percent / 100
    HRESULT SetPitch(double pitch);
    HRESULT SetPitchOctaves(double octaves);      // pitch = 2 ^ octaves
    HRESULT SetPitchSemiTones(double semitones);  // pitch = 2 ^ (semitones / 12)

    // The processor's setting ids (SETTING_...). Refused with E_INVALIDARG: an anti-alias
    // length outside the accepted ones, a sequence, seek window or overlap below 0 or above
    // kMaxWindowMs. Ids the processor does not know are passed on (it ignores them).
    HRESULT SetSetting(int id, int value);
    // E_POINTER without `value`.
    HRESULT GetSetting(int id, int* value) const;

    // Sizes the conversion buffers for inputs and outputs of up to these many frames, so that
    // streaming converts each buffer in one piece; larger buffers are handled in pieces.
    HRESULT Prepare(std::size_t inputFrames, std::size_t outputFrames);
    // Queues `frames` interleaved frames (`pcm` needs no alignment). E_UNEXPECTED before a
    // format is set.
    HRESULT Put(const void* pcm, std::size_t frames);
    // Frames ready to be received.
    std::size_t ReadyFrames() const;
    // Input frames one output frame stands for at the current factors (tempo x rate).
    double InputFramesPerOutputFrame();
    // How far, in input frames, a timeline advancing InputFramesPerOutputFrame() per output
    // frame runs ahead of the input being heard, on average: within each processing sequence
    // the processor plays its input at the input's pace and then skips ahead, so the timeline
    // leads by 0 at a sequence's start and by (factor - 1) x the sequence at its end.
    double MeanLeadFrames();
    // Moves up to `maxFrames` ready frames into `pcm`, saturated to 16 bits, and returns
    // their count.
    std::size_t Receive(void* pcm, std::size_t maxFrames);
    // End of stream: pushes the input still held through the processor, so that receiving
    // then yields the whole stream. Does nothing when nothing was queued since the last Clear
    // or Drain. Clear before queueing more.
    HRESULT Drain();
    // Drops every sample held (input and output); settings and factors stay.
    void Clear();

  private:
    soundtouch::SoundTouch m_processor;
    unsigned m_channels = 0;         // 0 until a format is set
    bool m_pendingInput = false;     // queued input that no Drain has pushed through yet
    std::vector<float> m_inScratch;  // interleaved
    std::vector<float> m_outScratch;
};
