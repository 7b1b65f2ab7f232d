/*
 * Plays 16-bit PCM from a filter graph on one output device. Connecting the pin opens the device;
 * each sample then goes from the pin to Render, which notes its times in the tracker and writes
 * its bytes, and the end of the stream drains the device and sends EC_COMPLETE. State changes take
 * the filter lock before the device lock. The blocking Write and Drain run without the device
 * lock, so that a stop or flush can get in and wake them. At load time the code also registers
 * factories for the default renderer and for each listed device.
 */
#include "platform/audio/AudioRenderer.h"

#include <chrono>

#include "platform/base/Debug.h"
#include "platform/base/Text.h"
#include "platform/com/SimpleObject.h"
#include "platform/filtergraph/Registration.h"

// The renderer's clock: the monotonic clock, in 100-ns units. Both devices play at the pace
// of the clock they run on (the sound server's, or for Dummy Output this one), so what the
// graph's clock adds is the choice between clocked and unclocked running.
class CAudioRenderer::CClock : public CSimpleObject<IReferenceClock> {
  public:
    // The steady clock never runs backwards, but its starting point is arbitrary, so only
    // differences between two readings mean anything: 1.5 seconds apart is 15,000,000 units.
    HRESULT GetTime(REFERENCE_TIME* time) override {
        if (!time) return E_POINTER;
        using Units = std::chrono::duration<REFERENCE_TIME, std::ratio<1, 10'000'000>>;
        *time = std::chrono::duration_cast<Units>(std::chrono::steady_clock::now().time_since_epoch()).count();
        return S_OK;
    }

  private:
    // Private, so that the clock cannot be deleted directly or put on the stack; its holders let
    // go through Release.
    ~CClock() override = default;
};

// --- input pin --------------------------------------------------------------------------------

CAudioRendererInputPin::CAudioRendererInputPin(CAudioRenderer* renderer, CCritSec* lock, HRESULT* result)
    : CBaseInputPin("CAudioRendererInputPin", renderer, lock, result, u"Input"), m_renderer(renderer) {}

HRESULT CAudioRendererInputPin::CheckMediaType(const CMediaType* mt) {
    if (!mt || *mt->Type() != MEDIATYPE_Audio || *mt->Subtype() != MEDIASUBTYPE_PCM) return VFW_E_TYPE_NOT_ACCEPTED;
    WAVEFORMATEX wave{};
    if (!mt->GetWaveFormat(&wave) || wave.wFormatTag != WAVE_FORMAT_PCM || wave.wBitsPerSample != 16)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const DeviceFormat format{wave.nSamplesPerSec, wave.nChannels};
    // The block size must match the one computed from the channels, because later byte and frame
    // sums rely on it: 16-bit stereo has to declare 4.
    if (!CAudioOutput::IsSupported(format) || wave.nBlockAlign != format.BlockAlign()) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// Opening the device is part of connecting, so a device that cannot be opened fails the connection
// while the graph is being built, not later during playback.
HRESULT CAudioRendererInputPin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = CBaseInputPin::CompleteConnect(receivePin);
    if (FAILED(hr)) return hr;
    WAVEFORMATEX wave{};
    if (!m_mt.GetWaveFormat(&wave)) return VFW_E_TYPE_NOT_ACCEPTED;
    return m_renderer->OpenDevice({wave.nSamplesPerSec, wave.nChannels});
}

HRESULT CAudioRendererInputPin::BreakConnect() {
    m_renderer->CloseDevice();
    return CBaseInputPin::BreakConnect();
}

HRESULT CAudioRendererInputPin::Receive(IMediaSample* sample) {
    // Anything but S_OK, S_FALSE included, goes straight back upstream and the sample is not
    // played.
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    return m_renderer->Render(sample);
}

HRESULT CAudioRendererInputPin::EndOfStream() {
    HRESULT hr = CBaseInputPin::EndOfStream();
    if (hr != S_OK) return hr;
    return m_renderer->EndStream();
}

HRESULT CAudioRendererInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CBaseInputPin::NewSegment(start, stop, rate);
    m_renderer->NewSegment(start);
    return S_OK;
}

// The pin is marked as flushing before the device is flushed. A Render that gets the device lock
// after the flush therefore sees the mark and leaves the freshly reset tracker alone.
HRESULT CAudioRendererInputPin::BeginFlush() {
    CBaseInputPin::BeginFlush();
    m_renderer->BeginFlushDevice();
    return S_OK;
}

// The reverse order of BeginFlush: the device takes data again before the pin lets samples
// through, or the first ones would be dropped with S_FALSE.
HRESULT CAudioRendererInputPin::EndFlush() {
    m_renderer->EndFlushDevice();
    return CBaseInputPin::EndFlush();
}

// --- filter -----------------------------------------------------------------------------------

CAudioRenderer::CAudioRenderer(const AudioDevice& device, HRESULT* result)
    : CBaseFilter("CAudioRenderer", nullptr, &m_filterLock, CLSID_AudioRenderer, result),
      m_pin(this, &m_filterLock, result),
      m_device(device),
      m_output(CreateAudioOutput(device)),
      m_clock(new CClock) {}

CAudioRenderer::~CAudioRenderer() {
    CloseDevice();
    if (m_pClock) {
        m_pClock->Release();
        m_pClock = nullptr;
    }
    // Drops only the filter's own reference; whoever still holds the clock may go on using it,
    // since it has no pointer back to the filter.
    m_clock->Release();
}

HRESULT CAudioRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAudiblePosition) return GetInterface(static_cast<IAudiblePosition*>(this), ppv);
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    if (riid == IID_IReferenceClock) return GetInterface(m_clock, ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CAudioRenderer::GetPin(int n) { return n == 0 ? &m_pin : nullptr; }

HRESULT CAudioRenderer::OpenDevice(const DeviceFormat& format) {
    std::lock_guard<std::mutex> lock(m_deviceLock);
    HRESULT hr = m_output->Open(format);
    if (FAILED(hr)) {
        OutputDebugString("Tempodeck: cannot open the sound device \"" + m_device.friendlyName +
                          "\": " + m_output->LastError());
        return hr;
    }
    // Format and tracker change only after a successful open. The tracker starts afresh because
    // the device's played-frame count restarts at 0 with Open.
    m_format = format;
    m_tracker.Reset();
    return S_OK;
}

// Runs on disconnection and again from the destructor, so the output's Close also has to accept a
// device that is already closed or was never opened.
void CAudioRenderer::CloseDevice() {
    std::lock_guard<std::mutex> lock(m_deviceLock);
    m_output->Close();
    m_tracker.Reset();
}

HRESULT CAudioRenderer::Stop() {
    CAutoLock lock(&m_filterLock);
    {
        // Wakes the streaming thread if it waits for room in the device or for the end to play.
        std::lock_guard<std::mutex> device(m_deviceLock);
        // No EndFlush follows here: the device goes on refusing data while stopped, until Pause
        // leaves the stopped state and ends the flush.
        m_output->BeginFlush();
        m_output->SetPlaying(false);
        m_tracker.Reset();
    }
    return CBaseFilter::Stop();
}

HRESULT CAudioRenderer::Pause() {
    CAutoLock lock(&m_filterLock);
    {
        std::lock_guard<std::mutex> device(m_deviceLock);
        // Tested before the base class changes m_State. Leaving the stopped state begins a new
        // run, with its end not yet reported; pausing from running keeps the queued audio and the
        // tracker's entries.
        if (m_State == State_Stopped) {
            m_completed = false;
            m_tracker.Reset();
            m_output->EndFlush();
        }
        m_output->SetPlaying(false);
    }
    return CBaseFilter::Pause();
}

HRESULT CAudioRenderer::Run(REFERENCE_TIME start) {
    CAutoLock lock(&m_filterLock);
    HRESULT hr = CBaseFilter::Run(start);
    if (FAILED(hr)) return hr;
    // Taken only after the base call: should the base Run go through Pause, that would lock the
    // same non-recursive mutex.
    std::lock_guard<std::mutex> device(m_deviceLock);
    // A device lost since the connection is found by the streaming thread, which ends the stream.
    m_output->SetPlaying(true);
    return S_OK;
}

HRESULT CAudioRenderer::SetSyncSource(IReferenceClock* clock) {
    CAutoLock lock(&m_filterLock);
    HRESULT hr = CBaseFilter::SetSyncSource(clock);
    // A null clock means unclocked running, in which Dummy Output takes audio as fast as it comes.
    m_output->SetClocked(clock != nullptr);
    return hr;
}

HRESULT CAudioRenderer::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    // On leaving the graph the filter also gives up the clock it was handed.
    if (!graph) SetSyncSource(nullptr);
    return CBaseFilter::JoinFilterGraph(graph, name);
}

HRESULT CAudioRenderer::GetAudiblePosition(REFERENCE_TIME* position) {
    if (!position) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_deviceLock);
    if (!m_output->IsOpen()) return S_FALSE;
    // The tracker counts bytes, so frames are converted: 22,050 stereo frames make 88,200 bytes.
    m_tracker.Played(static_cast<LONGLONG>(m_output->PlayedFrames() * m_format.BlockAlign()));
    return m_tracker.Position(position);
}

HRESULT CAudioRenderer::Render(IMediaSample* sample) {
    // The end was already reported, after a lost device for example, so S_FALSE tells upstream to
    // stop sending.
    if (m_completed) return S_FALSE;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return E_POINTER;
    LONG bytes = sample->GetActualDataLength();
    {
        std::lock_guard<std::mutex> lock(m_deviceLock);
        // A flush that began since the pin's check owns the tracker now.
        if (m_pin.IsFlushing()) return S_FALSE;
        // Cuts a partial frame off the end: with 4-byte frames, 4,098 bytes become 4,096.
        bytes -= bytes % static_cast<LONG>(m_format.BlockAlign());
        REFERENCE_TIME start = 0, end = 0;
        const HRESULT timed = sample->GetTime(&start, &end);
        // Queued before the write, so the tracker knows the sample's times by the time the device
        // starts to play it.
        m_tracker.SampleQueued(timed == S_OK || timed == VFW_S_NO_STOP_TIME, start, timed == S_OK, end, bytes);
    }
    if (bytes <= 0) return S_OK;
    const HRESULT hr = m_output->Write(data, static_cast<std::size_t>(bytes));
    if (hr == S_FALSE) return S_FALSE;
    // Fail reports the loss as the end of the stream; upstream just sees S_FALSE and stops.
    if (FAILED(hr)) {
        Fail(m_output->LastError());
        return S_FALSE;
    }
    return S_OK;
}

HRESULT CAudioRenderer::EndStream() {
    if (m_completed) return S_OK;
    const HRESULT hr = m_output->Drain();
    // Interrupted by a flush or a stop: that stream has no end to report.
    if (hr == S_FALSE) return S_OK;
    if (FAILED(hr)) {
        Fail(m_output->LastError());
        return S_OK;
    }
    // The exchange lets one caller through, so this and Fail cannot both report the same end.
    if (!m_completed.exchange(true)) NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

// Ends the stream with EC_COMPLETE instead of an error event, so whoever waits for completion,
// such as the playback engine's monitor thread, stops the graph as at a normal end.
void CAudioRenderer::Fail(const std::string& what) {
    if (m_completed.exchange(true)) return;
    OutputDebugString("Tempodeck: the sound device \"" + m_device.friendlyName + "\" failed (" + what +
                      "); the stream ends here.");
    NotifyEvent(EC_COMPLETE, S_OK, 0);
}

void CAudioRenderer::BeginFlushDevice() {
    std::lock_guard<std::mutex> lock(m_deviceLock);
    m_output->BeginFlush();
    m_tracker.Reset();
    // A seek after the end may bring new data, which must be played and have its own end reported.
    m_completed = false;
}

void CAudioRenderer::EndFlushDevice() {
    std::lock_guard<std::mutex> lock(m_deviceLock);
    m_output->EndFlush();
}

void CAudioRenderer::NewSegment(REFERENCE_TIME start) {
    std::lock_guard<std::mutex> lock(m_deviceLock);
    m_tracker.NewSegment(start);
}

// --- creation and registration ------------------------------------------------------------------

HRESULT CreateAudioRenderer(const AudioDevice& device, IBaseFilter** filter) {
    if (!filter) return E_POINTER;
    HRESULT hr = S_OK;
    auto* renderer = new CAudioRenderer(device, &hr);
    // The new object starts without a reference; this one becomes the caller's, or on failure is
    // released to destroy the renderer.
    renderer->NonDelegatingAddRef();
    if (FAILED(hr)) {
        renderer->NonDelegatingRelease();
        *filter = nullptr;
        return hr;
    }
    *filter = renderer;
    return S_OK;
}

void RegisterAudioRenderers() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The factory runs when a renderer is requested, so the output mode and the server are
        // consulted then and not at registration.
        RegisterDefaultAudioRenderer(u"Audio Renderer", [](IBaseFilter** filter) {
            AudioDevice device;
            if (!GetDefaultAudioDevice(&device)) return VFW_E_NO_AUDIO_HARDWARE;
            return CreateAudioRenderer(device, filter);
        });
        RegisterAudioRendererDevices([] {
            std::vector<AudioRendererDevice> devices;
            for (const AudioDevice& device : ListAudioDevices()) {
                // The device is captured by value because the list it comes from is gone once the
                // loop ends.
                devices.push_back({Utf8ToUtf16(device.friendlyName),
                                   [device](IBaseFilter** filter) { return CreateAudioRenderer(device, filter); }});
            }
            return devices;
        });
    });
}

namespace {

// Its constructor registers the renderers during static initialisation; an explicit call to
// RegisterAudioRenderers as well does nothing more, thanks to the once flag.
struct Registrar {
    Registrar() { RegisterAudioRenderers(); }
};

const Registrar g_registrar;

}  // namespace
