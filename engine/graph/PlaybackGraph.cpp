/*
 * Builds a filter graph for one source path: a source filter, the SoundTouch filter, optional gain
 * and equalizer filters, then playback, a WAV file or both, as the output mode says. The setters
 * only store settings for BuildGraph, which releases the previous graph and then runs
 * ChooseSource, BuildChain and FinishByMode, each needing what the one before left. A failing step
 * ends the build and leaves its pieces in the members, where the next ReleaseGraph drops them. The
 * graph's interfaces change hands under the graph lock; the error text has a lock of its own.
 */
#include "engine/graph/PlaybackGraph.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "engine/filters/GainFilter.h"
#include "engine/filters/GraphicEqFilter.h"
#include "engine/filters/SoundTouchFilter.h"
#include "engine/filters/WavWriterFilter.h"
#include "engine/graph/CddaSource.h"
#include "engine/graph/DeviceList.h"
#include "platform/base/Debug.h"
#include "platform/base/RegularFile.h"
#include "platform/base/Text.h"
#include "platform/com/Com.h"
#include "platform/com/Rot.h"

namespace {

// The outside CD source filter, tried first for a CD track.
constexpr CLSID CLSID_WmpCdFilter{0xCA9067FF, 0x777D, 0x4B65, {0xAA, 0x5F, 0xC0, 0xB2, 0x7E, 0x3E, 0xC7, 0x5D}};

template <class T>
void ReleaseAndClear(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Filters of ours are made with no reference; the engine's is the one their IUnknown gets.
template <class T>
T* TakeReference(T* object) {
    if (object) object->NonDelegatingAddRef();
    return object;
}

// A filter of ours made with (outer, result) constructor arguments; null when out of memory.
template <class T>
T* MakeFilter() {
    HRESULT created = S_OK;
    try {
        return new T(nullptr, &created);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Folds A to Z only, whatever the locale; bytes above 127 in a UTF-8 path are compared as they
// are.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(const char* a, const char* b, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

// Finds the pin numbered n, from 0, among those of the wanted direction and gives the caller its
// reference. Running out of pins is S_FALSE with *pin null, not a failure code.
HRESULT FindPin(IBaseFilter* filter, IPin** pin, int n, PIN_DIRECTION wanted) {
    if (!filter || !pin) return E_POINTER;
    *pin = nullptr;
    CComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins)) || !pins) return E_FAIL;
    int count = 0;
    for (;;) {
        IPin* candidate = nullptr;
        HRESULT hr = pins->Next(1, &candidate, nullptr);
        if (hr != S_OK || !candidate) {
            if (candidate) candidate->Release();
            return hr == S_OK ? S_FALSE : hr;
        }
        PIN_DIRECTION direction;
        if (FAILED(candidate->QueryDirection(&direction))) {
            candidate->Release();
            return E_FAIL;
        }
        // The count moves only on pins of the wanted direction. For pins in, out, out and an
        // output with n = 1, the input is skipped, the first output compares 0 with 1, and the
        // second matches.
        if (direction == wanted && count++ == n) {
            *pin = candidate;
            return S_OK;
        }
        candidate->Release();
    }
}

}  // namespace

// A failure to create the filter becomes E_NOINTERFACE, while a failure to add it keeps its own
// code; ChooseSource relies on E_NOINTERFACE to turn to the library's own CD reader. A caller that
// passes a filter pointer gets a reference besides the graph's.
HRESULT AddFilterFromClsid(IGraphBuilder* graph, REFCLSID clsid, LPCWSTR name, IBaseFilter** filter) {
    if (!graph) return E_POINTER;
    if (filter) *filter = nullptr;
    IBaseFilter* created = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&created))) || !created)
        return E_NOINTERFACE;
    HRESULT hr = graph->AddFilter(created, name);
    if (FAILED(hr)) {
        created->Release();
        return hr;
    }
    if (filter)
        *filter = created;
    else
        created->Release();
    return hr;
}

HRESULT FindOutputPin(IBaseFilter* filter, IPin** pin, int n) { return FindPin(filter, pin, n, PINDIR_OUTPUT); }

HRESULT FindInputPin(IBaseFilter* filter, IPin** pin, int n) { return FindPin(filter, pin, n, PINDIR_INPUT); }

bool StartsWithNoCase(const char* text, const char* prefix) {
    if (!text || !prefix) return false;
    std::size_t t = std::strlen(text), p = std::strlen(prefix);
    return t >= p && EqualNoCase(text, prefix, p);
}

bool EndsWithNoCase(const char* text, const char* suffix) {
    if (!text || !suffix) return false;
    std::size_t t = std::strlen(text), s = std::strlen(suffix);
    // For "D:/Track01.CDA" and ".cda" the lengths are 14 and 4, so the comparison starts at offset
    // 10. The length test comes first because t - s would wrap around for a text shorter than the
    // suffix.
    return t >= s && EqualNoCase(text + (t - s), suffix, s);
}

// Null counts as an empty path. The text is copied, so the caller's buffer may go away; a graph
// already built keeps its source until the next BuildGraph.
HRESULT CPlaybackGraph::SetSourceName(const char* path) {
    m_sourcePath = path ? path : "";
    return S_OK;
}

HRESULT CPlaybackGraph::SetDestName(const char* path) {
    m_destPath = path ? path : "";
    return S_OK;
}

// Keeps the bare pointer, so the entry must outlive the builds that use it. Null leaves the choice
// of renderer to the graph.
HRESULT CPlaybackGraph::SelectDevice(CDeviceEntry* entry) {
    m_selectedDevice = entry;
    return S_OK;
}

HRESULT CPlaybackGraph::EnableGainFilter(bool enable) {
    m_gainEnabled = enable;
    return S_OK;
}

HRESULT CPlaybackGraph::EnableEqFilter(bool enable) {
    m_eqEnabled = enable;
    return S_OK;
}

// Mode 1 plays, 2 plays and writes the WAV file, 3 only writes it. A value outside that range is
// refused and the earlier mode stays.
HRESULT CPlaybackGraph::SetOutputMode(int mode) {
    if (mode < 1 || mode > 3) return E_INVALIDARG;
    m_outputMode = mode;
    return S_OK;
}

// Hands hr back so that a caller can record the text and return in one statement. "Unable to
// render output pin." with E_FAIL becomes that text, a line break and "Return Code: 0x80004005"; a
// text too long for the buffer is cut.
HRESULT CPlaybackGraph::Fail(const char* text, HRESULT hr) {
    std::lock_guard lock(m_errorLock);
    std::snprintf(m_errorText, sizeof(m_errorText), "%s\nReturn Code: 0x%X", text, static_cast<unsigned>(hr));
    return hr;
}

std::string CPlaybackGraph::GetErrorText() const {
    std::lock_guard lock(m_errorLock);
    return m_errorText;
}

// TakeWriteFailure yields a failure once and then S_OK, so calling this again does not put an old
// write failure over a later error text. The writer pointer holds no reference, so the graph must
// still be alive.
void CPlaybackGraph::NoteWriteFailure() {
    if (!m_pWavDest) return;
    HRESULT failure = m_pWavDest->TakeWriteFailure();
    if (FAILED(failure)) Fail("Unable to write the WAV file.", failure);
}

// The count is raised before the lock is asked for and lowered once it is held, so it tells how
// many host calls are waiting, not whether one holds the lock.
CPlaybackGraph::HostGraphLock::HostGraphLock(CPlaybackGraph& engine) : m_engine(engine) {
    ++m_engine.m_hostWaiting;
    m_engine.m_graphLock.Lock();
    --m_engine.m_hostWaiting;
}

CPlaybackGraph::HostGraphLock::~HostGraphLock() { Unlock(); }

// The exchange lets the lock be given up early, as ReleaseGraph does, without the destructor
// unlocking a second time.
void CPlaybackGraph::HostGraphLock::Unlock() {
    if (std::exchange(m_locked, false)) m_engine.m_graphLock.Unlock();
}

void CPlaybackGraph::ReleaseGraph() {
    HostGraphLock lock(*this);
    // The number changes here and when BuildGraph fetches the interfaces, so a remembered number
    // can show that its graph has been replaced.
    ++m_graphGeneration;
    if (m_pGraph) {
        // The table's registration holds a strong reference, so without the revoke the graph would
        // outlive the releases below.
        RevokeGraphFromRot(m_rotCookie);
        m_rotCookie = 0;
        // Stopping comes before the releases because the WAV writer fills in its header while
        // stopping, through the File Writer still connected to it. The control is null when a
        // build ended before fetching the interfaces.
        if (m_pControl) m_pControl->Stop();
    }
    ReleaseAndClear(m_pSource);
    ReleaseAndClear(m_pSoundTouchFilter);
    if (m_pSoundTouch) m_pSoundTouch->NonDelegatingRelease();
    m_pSoundTouch = nullptr;
    if (m_pGain) m_pGain->NonDelegatingRelease();
    m_pGain = nullptr;
    if (m_pEq) m_pEq->NonDelegatingRelease();
    m_pEq = nullptr;
    m_pWavDest = nullptr;
    ReleaseAndClear(m_pFileWriter);
    ReleaseAndClear(m_pControl);
    ReleaseAndClear(m_pEvent);
    ReleaseAndClear(m_pSeeking);
    ReleaseAndClear(m_pMediaFilter);
    ReleaseAndClear(m_pGraph);
    // The monitor may need the lock to drop its copy, so waiting with the lock held could block
    // both threads.
    lock.Unlock();
    // The Stop above ended the monitor's wait on its copy of the graph; once it drops that copy
    // the graph and its filters are gone.
    WaitForMonitorCopy();
}

HRESULT CPlaybackGraph::RegisterGraphInRot(IUnknown* graph, DWORD* cookie) {
    CComPtr<IRunningObjectTable> table;
    if (FAILED(GetRunningObjectTable(0, &table)) || !table) return E_FAIL;
    // A graph at 0x7F12A0B0C0D0 in process 4660 gets a name starting "FilterGraph a0b0c0d0 pid
    // 00001234".
    char name[129];
    // The graph's identity is the low 32 bits of its address.
    std::snprintf(name, sizeof(name), "FilterGraph %08x pid %08x - Brimfield",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(graph) & 0xFFFFFFFFu),
                  static_cast<unsigned>(getpid()));
    std::u16string wide = Utf8ToUtf16(name);
    CComPtr<IMoniker> moniker;
    HRESULT hr = CreateItemMoniker(u"!", wide.c_str(), &moniker);
    if (SUCCEEDED(hr)) hr = table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, graph, moniker, cookie);
    return hr;
}

void CPlaybackGraph::RevokeGraphFromRot(DWORD cookie) {
    CComPtr<IRunningObjectTable> table;
    if (SUCCEEDED(GetRunningObjectTable(0, &table)) && table) table->Revoke(cookie);
}

HRESULT CPlaybackGraph::BuildGraph() {
    ReleaseGraph();

    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&m_pGraph));
    OutputDebugStringA("Tempodeck: Graph creation started.\n");
    if (FAILED(hr) || !m_pGraph) {
        m_pGraph = nullptr;
        StartMonitorThread();
        return FAILED(hr) ? hr : E_UNEXPECTED;
    }
    RegisterGraphInRot(m_pGraph, &m_rotCookie);

    hr = ChooseSource();
    if (FAILED(hr)) return hr;
    CComPtr<IPin> chainEnd;
    hr = BuildChain(&chainEnd);
    if (FAILED(hr)) return hr;
    hr = FinishByMode(chainEnd);
    if (FAILED(hr)) return hr;

    {
        // The monitor sees all four interfaces or none.
        HostGraphLock lock(*this);
        hr = m_pGraph->QueryInterface(IID_PPV_ARGS(&m_pControl));
        if (SUCCEEDED(hr)) hr = m_pGraph->QueryInterface(IID_PPV_ARGS(&m_pEvent));
        if (SUCCEEDED(hr)) hr = m_pGraph->QueryInterface(IID_PPV_ARGS(&m_pSeeking));
        if (SUCCEEDED(hr)) hr = m_pGraph->QueryInterface(IID_PPV_ARGS(&m_pMediaFilter));
        ++m_graphGeneration;
        if (FAILED(hr)) {
            ReleaseAndClear(m_pControl);
            ReleaseAndClear(m_pEvent);
            ReleaseAndClear(m_pSeeking);
            ReleaseAndClear(m_pMediaFilter);
            return hr;
        }
    }
    LONGLONG duration = 0;
    // A source that cannot tell its length counts as 0 and does not fail the build.
    if (FAILED(m_pSeeking->GetDuration(&duration))) duration = 0;
    m_duration = duration;
    hr = S_OK;
    // Without a clock, samples are not held to their presentation times, so the file is written as
    // fast as the filters can process the audio.
    if (m_outputMode == 3) hr = m_pMediaFilter->SetSyncSource(nullptr);
    StartMonitorThread();
    return hr;
}

// The kind of source is told from the path alone, by prefix or extension without regard to case. A
// path matching none of them goes to AddSourceFilter, which lets the graph pick a filter for it.
HRESULT CPlaybackGraph::ChooseSource() {
    const char* path = m_sourcePath.c_str();
    if (StartsWithNoCase(path, "audio::")) {
        OutputDebugStringA("Tempodeck: Audio capture detected.\n");
        OutputDebugStringA("Tempodeck: Audio capture support not compiled in.\n");
        return E_UNEXPECTED;
    }
    std::u16string widePath = Utf8ToUtf16(m_sourcePath);
    if (EndsWithNoCase(path, ".cda")) {
        OutputDebugStringA("Tempodeck: CDDA detected.\n");
        HRESULT hr = AddFilterFromClsid(m_pGraph, CLSID_WmpCdFilter, widePath.c_str(), &m_pSource);
        if (SUCCEEDED(hr)) {
            CComPtr<IFileSourceFilter> file;
            hr = m_pSource->QueryInterface(IID_PPV_ARGS(&file));
            if (SUCCEEDED(hr)) hr = file->Load(widePath.c_str(), nullptr);
        }
        // A filter without IFileSourceFilter also gives E_NOINTERFACE, so it leads to the
        // library's reader just like a filter that cannot be created; other failures end the
        // build.
        if (hr == E_NOINTERFACE) {
            OutputDebugStringA("Tempodeck: WMPCD Filter failed.\n");
            // An outside filter that was added stays in the graph, unconnected; the graph holds it.
            ReleaseAndClear(m_pSource);
            IBaseFilter* reader = nullptr;
            hr = CreateOwnCddaReader(&reader);
            if (FAILED(hr) || !reader) {
                if (reader) reader->Release();
                OutputDebugStringA("Tempodeck: CDDAReader Filter failed.\n");
                return FAILED(hr) ? hr : E_UNEXPECTED;
            }
            CComPtr<IFileSourceFilter> file;
            if (SUCCEEDED(reader->QueryInterface(IID_PPV_ARGS(&file)))) file->Load(widePath.c_str(), nullptr);
            // Takes over the reference CreateOwnCddaReader gave; being set, it also keeps
            // AddSourceFilter below from running.
            m_pSource = reader;
            m_pGraph->AddFilter(m_pSource, u"CDDA Reader");
        } else if (FAILED(hr)) {
            return E_UNEXPECTED;
        }
    } else if (EndsWithNoCase(path, ".mid") || EndsWithNoCase(path, ".midi")) {
        OutputDebugStringA("Tempodeck: MIDI detected.\n");
        OutputDebugStringA("Tempodeck: MIDI support not compiled in.\n");
        return E_UNEXPECTED;
    }
    if (!m_pSource) {
        HRESULT hr = m_pGraph->AddSourceFilter(widePath.c_str(), widePath.c_str(), &m_pSource);
        if (FAILED(hr)) return Fail("Unable to add Source filter to graph.", hr);
    }
    return S_OK;
}

HRESULT CPlaybackGraph::BuildChain(IPin** chainEnd) {
    CComPtr<IPin> sourceOut;
    HRESULT hr = FindOutputPin(m_pSource, &sourceOut, 0);
    if (FAILED(hr)) return Fail("Unable to get output pin of source filter.", hr);

    m_pSoundTouch = TakeReference(CSoundTouchFilter::CreateInstance(nullptr, &hr));
    if (FAILED(hr) || !m_pSoundTouch)
        return Fail("Unable to create SoundTouch filter.", FAILED(hr) ? hr : E_OUTOFMEMORY);
    m_pSoundTouchFilter = m_pSoundTouch;
    m_pSoundTouchFilter->AddRef();
    hr = m_pGraph->AddFilter(m_pSoundTouchFilter, u"Sound Touch Filter");
    if (FAILED(hr)) return Fail("Unable to add SoundTouch filter to graph.", hr);
    CComPtr<IPin> stIn, stOut;
    hr = FindInputPin(m_pSoundTouchFilter, &stIn, 0);
    if (FAILED(hr)) return Fail("Unable to get input pin for SoundTouch filter.", hr);
    hr = FindOutputPin(m_pSoundTouchFilter, &stOut, 0);
    if (FAILED(hr)) return Fail("Unable to get the output pin of the SoundTouch filter.", hr);
    hr = m_pGraph->Connect(sourceOut, stIn);
    if (FAILED(hr)) return Fail("Unable to connect Source Filter to SoundTouch filter to graph.", hr);
    // The open output of the chain so far: each optional filter joins here and moves it on. With
    // gain off and the equalizer on, the SoundTouch output connects straight to the equalizer.
    CComPtr<IPin> end = stOut;

    if (m_gainEnabled) {
        m_pGain = TakeReference(MakeFilter<CGainFilter>());
        m_pGraph->AddFilter(m_pGain, u"Gain Filter");
        if (m_pGain) m_pGain->SetGain(m_gain);
        CComPtr<IPin> in, out;
        hr = FindInputPin(m_pGain, &in, 0);
        if (FAILED(hr)) return Fail("Unable to get input pin of Gain filter.", hr);
        hr = FindOutputPin(m_pGain, &out, 0);
        if (FAILED(hr)) return Fail("Unable to get output pin of Gain filter.", hr);
        hr = m_pGraph->Connect(end, in);
        if (FAILED(hr)) return Fail("Unable to connect Source Filter to Gain filter.", hr);
        end = out;
    }

    if (m_eqEnabled) {
        m_pEq = TakeReference(MakeFilter<CGraphicEqFilter>());
        m_pGraph->AddFilter(m_pEq, u"Graphic EQ Filter");
        CComPtr<IPin> in, out;
        hr = FindInputPin(m_pEq, &in, 0);
        if (FAILED(hr)) return Fail("Unable to get input pin of Graphic EQ filter.", hr);
        hr = FindOutputPin(m_pEq, &out, 0);
        if (FAILED(hr)) return Fail("Unable to get output pin of Graphic EQ filter.", hr);
        hr = m_pGraph->Connect(end, in);
        if (FAILED(hr)) return Fail("Unable to connect Source Filter to Graphic EQ filter.", hr);
        end = out;
    }

    // Added before rendering, since Render tries filters already in the graph before it looks for
    // others. GetFilter(false) only lends the pointer; the graph takes its own reference.
    if (m_selectedDevice) {
        // When the renderer cannot be bound nothing is added and rendering finds the default.
        if (IBaseFilter* renderer = m_selectedDevice->GetFilter(false)) {
            std::u16string name = Utf8ToUtf16(m_selectedDevice->Name());
            m_pGraph->AddFilter(renderer, name.c_str());
        }
    }
    *chainEnd = end.Detach();
    return S_OK;
}

// Mode 1 renders the chain's open output; 2 puts a tee there, with the WAV branch on its first
// output and playback on its second; 3 connects the WAV branch directly.
HRESULT CPlaybackGraph::FinishByMode(IPin* chainEnd) {
    if (m_outputMode == 1) {
        HRESULT hr = m_pGraph->Render(chainEnd);
        if (FAILED(hr)) return Fail("Unable to render output pin.", hr);
        return S_OK;
    }
    if (m_outputMode != 2 && m_outputMode != 3) {
        std::lock_guard lock(m_errorLock);
        std::snprintf(m_errorText, sizeof(m_errorText), "Invalid OutputMode.\nOutputMode: 0x%X",
                      static_cast<unsigned>(m_outputMode));
        return E_INVALIDARG;
    }

    HRESULT created = S_OK;
    // The graph holds the WAV writer; the engine keeps a pointer without a reference.
    CWavWriterFilter* writer = CWavWriterFilter::CreateInstance(nullptr, &created);
    // The new writer has no reference yet. This pointer takes the first and AddFilter the second;
    // when the function returns, the graph's alone remains, so m_pWavDest is good only as long as
    // the graph is.
    CComPtr<IBaseFilter> wavDest = writer;
    HRESULT hr = m_pGraph->AddFilter(wavDest, u"WAV Dest");
    if (FAILED(hr)) return Fail("Unable to add WAV Dest filter to graph.", hr);
    m_pWavDest = writer;

    CComPtr<IPin> teeOut2;
    CComPtr<IPin> wavIn;
    if (m_outputMode == 2) {
        CComPtr<IBaseFilter> tee;
        hr = AddFilterFromClsid(m_pGraph, CLSID_InfTee, u"Infinite Pin Tee Filter", &tee);
        if (FAILED(hr)) return Fail("Unable to add to the Infinite Pin Tee Filter to the graph.", hr);
        CComPtr<IPin> teeIn, teeOut1;
        hr = FindInputPin(tee, &teeIn, 0);
        if (FAILED(hr)) return Fail("Unable to get input pin for Infinite Pin Tee filter.", hr);
        m_pGraph->Connect(chainEnd, teeIn);
        hr = FindOutputPin(tee, &teeOut1, 0);
        if (FAILED(hr)) return Fail("Unable to get an output pin for Infinite Pin Tee filter.", hr);
        hr = FindInputPin(m_pWavDest, &wavIn, 0);
        if (FAILED(hr)) return Fail("Unable to get input pin for WAV Dest filter.", hr);
        hr = m_pGraph->Connect(teeOut1, wavIn);
        if (FAILED(hr)) return Fail("Unable to connect SoundTouch filter to WAV Dest filter to graph.", hr);
        // The tee grows its second output once the first is connected.
        hr = FindOutputPin(tee, &teeOut2, 1);
        if (FAILED(hr)) return Fail("Unable to get an output pin for Infinite Pin Tee filter.", hr);
    } else {
        hr = FindInputPin(m_pWavDest, &wavIn, 0);
        if (FAILED(hr)) return Fail("Unable to get input pin for WAV Dest filter.", hr);
        hr = m_pGraph->Connect(chainEnd, wavIn);
        if (FAILED(hr)) return Fail("Unable to connect SoundTouch filter to WAV Dest filter to graph.", hr);
    }

    CComPtr<IPin> wavOut;
    hr = FindOutputPin(m_pWavDest, &wavOut, 0);
    if (FAILED(hr)) return Fail("Unable to get output pin for WAV Dest filter.", hr);
    hr = AddFilterFromClsid(m_pGraph, CLSID_FileWriter, u"File Writer", &m_pFileWriter);
    if (FAILED(hr)) return Fail("Unable to add File Writer filter to graph.", hr);
    CComPtr<IFileSinkFilter2> sink;
    hr = m_pFileWriter->QueryInterface(IID_PPV_ARGS(&sink));
    if (FAILED(hr)) return Fail("Failed to get IFileSinkFilter2 interface from File Writer filter.", hr);
    // A destination that is the source would be cut before the source is read.
    if (IsSameFile(m_sourcePath, m_destPath))
        return Fail("Failed to set filename on File Writer filter.", E_INVALIDARG);
    std::u16string dest = Utf8ToUtf16(m_destPath);
    hr = sink->SetFileName(dest.c_str(), nullptr);
    if (FAILED(hr)) return Fail("Failed to set filename on File Writer filter.", hr);
    CComPtr<IPin> writerIn;
    hr = FindInputPin(m_pFileWriter, &writerIn, 0);
    if (FAILED(hr)) return Fail("Unable to get input pin for File Writer filter.", hr);
    // The WAV writer's input must be connected by now: its DecideBufferSize, called while this
    // connection is made, takes the buffer size from the input's allocator and gives E_UNEXPECTED
    // when the input is unconnected.
    hr = m_pGraph->Connect(wavOut, writerIn);
    if (FAILED(hr)) return Fail("Unable to connect WAV Dest filter to File Writer filter to graph.", hr);

    if (m_outputMode == 2) {
        // Playback is attached last, so a WAV branch that cannot be completed ends the build
        // before this output is rendered.
        hr = m_pGraph->Render(teeOut2);
        if (FAILED(hr)) return Fail("Failed to render graph.", hr);
    }
    return S_OK;
}
