#pragma once
// A playback device as the audio renderer drives it: one stream of interleaved 16-bit PCM,
// written by the streaming thread, started, paused and flushed by the threads that control
// the graph. The renderer copies each sample in and lets it go; the device's own buffer is
// small (tens of milliseconds), so a change upstream is heard at once.
#include <cstddef>
#include <memory>
#include <string>

#include "platform/base/HResult.h"
#include "platform/base/Types.h"

// Interleaved signed 16-bit PCM.
struct DeviceFormat {
    DWORD rate = 0;
    WORD channels = 0;

    DWORD BlockAlign() const { return DWORD{channels} * 2; }
    friend bool operator==(const DeviceFormat&, const DeviceFormat&) = default;
};

class CAudioOutput {
  public:
    // What the renderer accepts; every back end takes all of it.
    static constexpr DWORD kMinRate = 8000;
    static constexpr DWORD kMaxRate = 48000;
    static constexpr WORD kMaxChannels = 2;
    static bool IsSupported(const DeviceFormat& format) {
        return format.rate >= kMinRate && format.rate <= kMaxRate && format.channels >= 1 &&
               format.channels <= kMaxChannels;
    }

    virtual ~CAudioOutput() = default;

    // Opens the stream for `format`, paused and empty. On the thread that builds the graph.
    virtual HRESULT Open(const DeviceFormat& format) = 0;
    // Closes the stream; wakes a blocked Write or Drain first. Not on the streaming thread.
    virtual void Close() = 0;
    virtual bool IsOpen() = 0;

    // On the streaming thread: copies all of `data` into the device, blocking only while its
    // buffer is full. S_OK; S_FALSE when a flush interrupted it (the rest is dropped); a failure
    // when the device is gone (LastError says why).
    virtual HRESULT Write(const BYTE* data, std::size_t bytes) = 0;
    // On the streaming thread: waits until everything written has been played. S_OK; S_FALSE
    // when a flush interrupted it; a failure when the device is gone.
    virtual HRESULT Drain() = 0;

    // Any thread: starts or pauses playback; a paused device keeps what it holds.
    virtual HRESULT SetPlaying(bool playing) = 0;
    // Any thread: drops everything not yet played, resets PlayedFrames to 0 and wakes Write and
    // Drain, which return S_FALSE at once until EndFlush.
    virtual void BeginFlush() = 0;
    virtual void EndFlush() = 0;

    // Any thread: frames heard since Open or the last BeginFlush.
    virtual ULONGLONG PlayedFrames() = 0;
    // Any thread: frames written since Open or the last BeginFlush.
    virtual ULONGLONG WrittenFrames() = 0;

    // Without a clock a device that can (Dummy Output) consumes audio as fast as it comes.
    // Before Open or while paused.
    virtual void SetClocked(bool clocked) {}

    // Why the last failure happened, for debug texts. Any thread.
    virtual std::string LastError() = 0;
};
