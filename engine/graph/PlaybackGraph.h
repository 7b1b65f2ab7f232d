#pragma once
// CPlaybackGraph: the playback engine of one control. It builds one filter graph at a time for
// the source path: source -> SoundTouch filter -> [gain filter] -> [equaliser] -> then, by the
// output mode, (1) a renderer, (2) an Infinite Pin Tee feeding the WAV writer and File Writer
// and a renderer, or (3) the WAV writer and File Writer alone, running without a clock. It
// plays, stops, seeks and loops that graph, and a monitor thread of its own stops it at the
// end of the stream and restarts it at the loop start while looping.
//
// Threads: the host's thread calls every public operation (the control's automation calls);
// the monitor thread runs MonitorThreadProc; the graph's streaming threads stay inside the
// filters. Times are 100-nanosecond units inside the engine and milliseconds at its interface.
//
// Lock order: the monitor thread's life (it is joined first), the graph lock, the loop lock,
// the wake mutex, the error-text lock. The monitor holds the graph lock only to read or act on the
// graph, never while it waits or pauses. The host's operations take no lock except where
// stated: the members they read are written only on the host's thread.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/base/CriticalSection.h"
#include "platform/base/Thread.h"
#include "platform/filtergraph/Interfaces.h"

class CDeviceEntry;
class CSoundTouchFilter;
class CGainFilter;
class CWavWriterFilter;
class CGraphicEqFilter;

class CPlaybackGraph {
  public:
    // No graph and no thread yet; loop off, gain 1.0, output mode 1.
    CPlaybackGraph();
    // Stops and wakes the monitor thread and joins it (it ends within one completion wait, at
    // most 250 ms), then releases the graph.
    ~CPlaybackGraph();
    CPlaybackGraph(const CPlaybackGraph&) = delete;
    CPlaybackGraph& operator=(const CPlaybackGraph&) = delete;

    // Settings for the next build; each returns 0. A null path counts as empty.
    HRESULT SetSourceName(const char* path);
    HRESULT SetDestName(const char* path);
    // The entry belongs to the control's device list; null selects no device.
    HRESULT SelectDevice(CDeviceEntry* entry);
    HRESULT EnableGainFilter(bool enable);
    HRESULT EnableEqFilter(bool enable);
    // 1, 2 or 3; anything else is E_INVALIDARG and changes nothing.
    HRESULT SetOutputMode(int mode);

    // Tears the previous graph down and builds a new one. S_OK for a complete graph; else the
    // first failure, with its text in ErrorText for the steps that have one. Waits for the
    // monitor's graph lock, which it holds only briefly.
    HRESULT BuildGraph();
    // Under the graph lock: revokes the running-object-table entry, stops the graph, releases
    // every filter and the graph; then, without the lock, waits for the monitor to drop its
    // copy, which the Stop has woken. The paths, switches, mode, gain, loop and cached duration stay.
    void ReleaseGraph();

    // Transport. Without a graph: Play E_FAIL, Stop E_POINTER, QueryGraphState E_UNEXPECTED,
    // GetPositionMs and SeekTo -1.
    HRESULT Play();
    // The position stays where playback stopped.
    HRESULT Stop();
    // 0 stopped, 1 paused, 2 running, or a failure.
    LONG QueryGraphState();
    // -1 for none or for the position 0; else truncated milliseconds.
    LONG GetPositionMs();
    // The duration cached by the last build that read one: -1 when it is 0.
    LONG GetDurationMs();
    // Absolute seek; the graph's result, or -1 without a graph.
    LONG SeekTo(LONG milliseconds);
    // Takes the loop lock. With `loop` the range is set (an end of -1 is the cached duration);
    // without it the range stays. Returns 0.
    HRESULT SetLoopRange(bool loop, LONG startMs, LONG endMs);

    // Gain, kept across builds and applied to each new gain filter; returns 0 (E_INVALIDARG,
    // and nothing changed, for a gain that is not finite).
    HRESULT SetGain(float gain);
    // The gain filter's gain when there is one (which then replaces the kept gain).
    float GetGain();
    // The gain filter's stream level; 0.0 without one.
    double GetStreamLevel();
    // E_UNEXPECTED without an equaliser filter, else its answer.
    HRESULT SetEqBandLevel(int band, int level);
    // 20 without an equaliser filter or for a band it refuses.
    int GetEqBandLevel(int band);

    // The current graph's SoundTouch filter (also after a build that failed after making it);
    // no reference added. Null between graphs.
    CSoundTouchFilter* GetSoundTouchFilter() const { return m_pSoundTouch; }
    // The last failure's text: of a build, or of a recording whose file could not be written
    // (noted by the monitor thread); a successful build leaves it as it was. Any thread; takes
    // the error-text lock.
    std::string GetErrorText() const;
    // The loop flag; takes the loop lock.
    bool IsLooping();
    // True once the monitor thread has been started.
    bool HasMonitorThread() const { return m_monitor.IsRunning(); }

    // Publishes `graph` in the running-object table as "FilterGraph <graph> pid <pid> - Brimfield".
    static HRESULT RegisterGraphInRot(IUnknown* graph, DWORD* cookie);
    static void RevokeGraphFromRot(DWORD cookie);

  private:
    // The body of the monitor thread: a pass and a pause, until the stop flag is set.
    static UINT MonitorThreadProc(void* engine);
    // Monitor thread: one pass, then it reports that it holds no copy of the graph.
    void MonitorPass(LONG& eventCode, OAFilterState& state);
    // Monitor thread: the pass on its own copy of the graph's interfaces; takes the graph lock
    // (then the loop lock) between its waits.
    void MonitorCopyPass(LONG& eventCode, OAFilterState& state);
    // Monitor thread, under the graph lock: puts a recording's failed write into ErrorText.
    void NoteWriteFailure();
    // Host thread, holding no lock: waits until the monitor has dropped its copy of the graph.
    void WaitForMonitorCopy();
    // Monitor thread: the 100-ms pause under the wake mutex; false when the stop flag cut it short.
    bool MonitorPause();
    // Monitor thread: takes the graph lock, after any host thread waiting for it.
    void LockGraphForMonitor(CSingleLock& lock);
    void StartMonitorThread();
    // The graph lock as the host's thread takes it. The monitor takes the lock several times a
    // pass and a mutex is not fair, so the monitor steps aside while the host waits.
    class HostGraphLock {
      public:
        explicit HostGraphLock(CPlaybackGraph& engine);
        ~HostGraphLock();
        HostGraphLock(const HostGraphLock&) = delete;
        HostGraphLock& operator=(const HostGraphLock&) = delete;
        void Unlock();

      private:
        CPlaybackGraph& m_engine;
        bool m_locked = true;
    };

    // Writes the build failure's text for `hr` and returns `hr`.
    HRESULT Fail(const char* text, HRESULT hr);
    // Steps 4 to 11 of the build, after the graph exists.
    HRESULT ChooseSource();
    HRESULT BuildChain(IPin** chainEnd);
    HRESULT FinishByMode(IPin* chainEnd);

    // The monitor thread: started by the first build that needs it, joined by the destructor
    // before it takes any lock, so the thread's life comes first in the lock order.
    CThread m_monitor;
    std::atomic<bool> m_stopFlag{false};  // set by the destructor only, under the wake mutex
    // Wake mutex: last in the order (the monitor takes it under the graph lock to note its copy
    // of the graph), held only briefly and never while waiting for another lock. The destructor
    // sets the stop flag under it and notifies m_wake, which ends the monitor's pause at once; a
    // teardown waits on m_copyDropped, with no other lock held, for the monitor to drop its copy.
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    std::condition_variable m_copyDropped;
    bool m_monitorHoldsGraph = false;  // under the wake mutex
    // Loop lock: after the graph lock. Guards the three loop members.
    CCriticalSection m_loopLock;
    bool m_loop = false;
    REFERENCE_TIME m_loopStart = 0;
    REFERENCE_TIME m_loopEnd = 0;
    REFERENCE_TIME m_duration = 0;             // cached by each build that completes
    CDeviceEntry* m_selectedDevice = nullptr;  // not owned
    std::string m_sourcePath;
    std::string m_destPath;
    // Graph lock: first in the order. Held by the teardown, by the publishing of the graph
    // interfaces (each of which counts a new generation) and by the monitor while it copies the
    // graph's interfaces or acts on the graph, never across the monitor's waits.
    CCriticalSection m_graphLock;
    unsigned long long m_graphGeneration = 0;  // under the graph lock
    std::atomic<int> m_hostWaiting{0};         // host threads waiting for the graph lock
    IGraphBuilder* m_pGraph = nullptr;
    DWORD m_rotCookie = 0;
    IMediaControl* m_pControl = nullptr;
    IMediaEventEx* m_pEvent = nullptr;
    IMediaSeeking* m_pSeeking = nullptr;
    IMediaFilter* m_pMediaFilter = nullptr;
    IBaseFilter* m_pSource = nullptr;
    IBaseFilter* m_pSoundTouchFilter = nullptr;  // the SoundTouch filter's IBaseFilter ...
    CSoundTouchFilter* m_pSoundTouch = nullptr;  // ... and the object: two references
    CWavWriterFilter* m_pWavDest = nullptr;      // no reference: the graph holds it
    IBaseFilter* m_pFileWriter = nullptr;
    CGainFilter* m_pGain = nullptr;
    CGraphicEqFilter* m_pEq = nullptr;
    float m_gain = 1.0f;
    bool m_gainEnabled = true;
    bool m_eqEnabled = true;
    int m_outputMode = 1;
    // Error-text lock: a leaf, after every other lock; the host's builds and the monitor's
    // note of a failed recording both write the text.
    mutable std::mutex m_errorLock;
    char m_errorText[1024] = {};
};

// Creates `clsid` as an in-process server and adds it to `graph` under `name`. Any creation
// failure is E_NOINTERFACE; an AddFilter failure is returned with the filter released.
HRESULT AddFilterFromClsid(IGraphBuilder* graph, REFCLSID clsid, LPCWSTR name, IBaseFilter** filter);
// The n-th pin (from 0) of that direction, with a reference. S_FALSE and a null pin when the
// filter has fewer; E_POINTER without a filter or out-pointer; E_FAIL when the pins cannot be
// enumerated.
HRESULT FindOutputPin(IBaseFilter* filter, IPin** pin, int n);
HRESULT FindInputPin(IBaseFilter* filter, IPin** pin, int n);
// ASCII case folding: every prefix and suffix the engine tests is ASCII.
bool StartsWithNoCase(const char* text, const char* prefix);
bool EndsWithNoCase(const char* text, const char* suffix);
