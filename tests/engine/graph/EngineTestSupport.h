#pragma once
// What the engine's tests build graphs from, registered with the media framework of the test
// process: a synthetic PCM source for paths ending in ".syn" (its format chosen per path), a
// renderer that takes 16-bit PCM as fast as it comes and completes at the end of the stream
// (the default audio renderer), a stand-in for the outside CD source filter, and helpers that
// read a built graph back (its chain of filters, its running-object-table entries).
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "platform/com/Com.h"
#include "platform/com/Rot.h"
#include "platform/filtergraph/Streams.h"

struct SyntheticFormat {
    DWORD rate = 44100;
    WORD channels = 2;
    WORD bits = 16;
    LONGLONG milliseconds = 3000;
    bool reportsDuration = true;
    // A failure here makes the source refuse the path with that code.
    HRESULT openResult = S_OK;
};

// Registers the synthetic source and the null renderer (once per process). Paths with no
// format of their own get the default format.
void RegisterTestFilters();
void SetSyntheticFormat(const std::string& path, const SyntheticFormat& format);

// A new null renderer (IBaseFilter with one reference), as a device's renderer.
HRESULT CreateNullRenderer(IBaseFilter** filter);

// The audio renderer category holds "Fake Device A" and "Fake Device B", each binding to a new
// null renderer, for the object's lifetime (then it is empty).
class FakeDevices {
  public:
    FakeDevices();
    ~FakeDevices();
    std::atomic<int> binds{0};
};

// Live objects of the test filters, to see that a graph's filters are gone.
extern std::atomic<int> g_liveSyntheticSources;
extern std::atomic<int> g_liveNullRenderers;
constexpr const char16_t* kNullRendererName = u"Null Renderer";

// A stand-in for the outside CD source filter: a synthetic source that also takes a path
// through IFileSourceFilter, answering Load with `loadResult`. Registered under `clsid` with
// CoRegisterClassObject while the object lives.
class FakeCdFilterClass {
  public:
    FakeCdFilterClass(const CLSID& clsid, HRESULT loadResult);
    ~FakeCdFilterClass();
    static std::atomic<int> live;

  private:
    DWORD m_cookie = 0;
    IClassFactory* m_factory = nullptr;
};

// The filters from `first` on, following each filter's first connected output pin (or its
// output pin `branch` for the first filter with more than one) to the filter it feeds.
std::vector<std::u16string> ChainFrom(IBaseFilter* first, int branch = 0);
std::u16string FilterName(IBaseFilter* filter);
// The filter of the graph whose name begins with `prefix`; null when none.
CComPtr<IBaseFilter> FindFilter(IFilterGraph* graph, const std::u16string& prefix);
std::vector<std::u16string> FilterNames(IFilterGraph* graph);

// The running-object table's display names that begin with "!FilterGraph ".
std::vector<std::string> GraphEntriesInRot();
// The graph of the first such entry; null when there is none.
CComPtr<IGraphBuilder> GraphFromRot();

// Threads of this process (/proc/self/task).
int ThreadCount();
// The thread count once it reaches `expected`, or after two seconds what it is then: a joined
// thread can stay listed for a moment after the join returns, longer on a loaded machine.
int ThreadCountSettling(int expected);

// Captures the debug output for its lifetime.
class DebugCapture {
  public:
    DebugCapture();
    ~DebugCapture();
    std::vector<std::string> Texts();

  private:
    struct State;
    State* m_state;
};
