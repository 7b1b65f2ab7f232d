#pragma once
// The audio renderer filter: plays 16-bit PCM (1 or 2 channels, 8 to 48 kHz) on one playback
// device, PulseAudio or Dummy Output. Each sample is copied into the device and let go at
// once; sample times never pace it (time-stretched times have gaps and overlaps, and neither
// becomes silence or a cut). It sends EC_COMPLETE once the device has played the end of the
// stream, reports what is being heard on the source's timeline (IAudiblePosition), and offers
// the graph a clock; a graph without a clock (SetSyncSource(NULL)) lets Dummy Output run as
// fast as data comes. A device that fails mid-stream ends the stream like its natural end,
// with a "Tempodeck: " debug text saying why.
//
// The layer registers the default audio renderer and the audio renderer device category with
// the graph manager when it loads.
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/audio/AudioDevices.h"
#include "platform/filtergraph/AudiblePosition.h"
#include "platform/filtergraph/BaseFilter.h"

inline constexpr CLSID CLSID_AudioRenderer{
    0x099D618E, 0x065F, 0x4843, {0xA0, 0x20, 0x3B, 0x70, 0x41, 0x5C, 0x56, 0x71}};
constexpr HRESULT VFW_E_NO_AUDIO_HARDWARE = MakeHResult(0x80040256);

class CAudioRenderer;

class CAudioRendererInputPin : public CBaseInputPin {
  public:
    CAudioRendererInputPin(CAudioRenderer* renderer, CCritSec* lock, HRESULT* result);

    // Connection calls, under the filter lock. CompleteConnect opens the device for the
    // connection's format (the connection fails when the device cannot be opened);
    // BreakConnect closes it.
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;

    // On the upstream streaming thread; never take the filter lock. Receive blocks only while
    // the device's buffer is full; EndOfStream waits until the device has played everything.
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    // On the thread that seeks; wake a Receive or EndOfStream blocked in the device.
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

  private:
    CAudioRenderer* m_renderer;
};

class CAudioRenderer : public CBaseFilter, public IAudiblePosition, public IAMFilterMiscFlags {
  public:
    CAudioRenderer(const AudioDevice& device, HRESULT* result);
    ~CAudioRenderer() override;

    DECLARE_IUNKNOWN
    // Also IAudiblePosition, IAMFilterMiscFlags and IReferenceClock (the renderer's clock).
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    // Take the filter lock, then the device lock. Stop first wakes a streaming thread that
    // waits in the device, and drops what the device has not played.
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    // Leaving a graph drops its clock.
    HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;

    // Any thread; takes the device lock.
    HRESULT GetAudiblePosition(REFERENCE_TIME* position) override;
    ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    const AudioDevice& Device() const { return m_device; }

  private:
    friend class CAudioRendererInputPin;
    class CClock;

    // The pin's work (see CAudioRendererInputPin).
    HRESULT OpenDevice(const DeviceFormat& format);
    void CloseDevice();
    HRESULT Render(IMediaSample* sample);
    HRESULT EndStream();
    void BeginFlushDevice();
    void EndFlushDevice();
    void NewSegment(REFERENCE_TIME start);
    // Ends the stream after a device failure: a debug text, then EC_COMPLETE.
    void Fail(const std::string& what);

    // The filter lock: first in this filter's lock order (held by state changes and
    // connections, never by the streaming thread).
    CCritSec m_filterLock;
    CAudioRendererInputPin m_pin;
    const AudioDevice m_device;
    const std::unique_ptr<CAudioOutput> m_output;
    // The device lock: after the filter lock; guards opening and closing the device, the
    // format, and the tracker's view of what is queued and played, so that a flush and a
    // position query never interleave. Never held while the device waits.
    std::mutex m_deviceLock;
    DeviceFormat m_format;
    CAudiblePositionTracker m_tracker;
    // EC_COMPLETE was sent for the current stream (its end, or a device failure); later
    // samples are refused until a flush or a new start.
    std::atomic<bool> m_completed{false};
    // A separate object, so that the graph's reference to the clock is not one to the filter.
    CClock* m_clock;
};

// A new renderer for `device`, as IBaseFilter with one reference.
HRESULT CreateAudioRenderer(const AudioDevice& device, IBaseFilter** filter);
// Registers the default audio renderer and the device category with the graph manager (once;
// the layer also does it when it loads).
void RegisterAudioRenderers();
