/*
 * Supplies the filters, fake devices and probes that let graph tests run without audio hardware or
 * a CD drive. A source callback looks up the format stored for a path and builds a sine source
 * from it, whose samples travel through the graph to a null renderer that signals completion.
 * Process-wide state ties the parts together: the format map behind one lock, the registrations,
 * and the live counters that constructors raise and destructors lower. A format has to be stored
 * before the graph opens its path.
 */
#include "EngineTestSupport.h"

#include <dirent.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/base/Debug.h"
#include "platform/base/Text.h"
#include "platform/com/SimpleObject.h"
#include "tests/fixtures/PcmTestStream.h"

std::atomic<int> g_liveSyntheticSources{0};
std::atomic<int> g_liveNullRenderers{0};
// Fake CD sources are counted here and not in g_liveSyntheticSources, because CFakeCdSource hands
// this counter to its base class.
std::atomic<int> FakeCdFilterClass::live{0};

namespace {

constexpr CLSID CLSID_SyntheticSource{0x1B7C0E11, 0x52A4, 0x4D0B, {0x8E, 0x51, 0x0C, 0x7A, 0x3E, 0x61, 0x22, 0x90}};
constexpr CLSID CLSID_NullRenderer{0x1B7C0E12, 0x52A4, 0x4D0B, {0x8E, 0x51, 0x0C, 0x7A, 0x3E, 0x61, 0x22, 0x90}};

// Guards the map behind Formats(). As a function-local static it is constructed on first use,
// whatever the order in which globals are initialized.
std::mutex& FormatLock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, SyntheticFormat>& Formats() {
    static std::map<std::string, SyntheticFormat> formats;
    return formats;
}

// Returns a copy made under the lock, so a source keeps its format even if SetSyntheticFormat
// later replaces the entry.
SyntheticFormat FormatFor(const std::string& path) {
    std::lock_guard<std::mutex> lock(FormatLock());
    auto it = Formats().find(path);
    return it == Formats().end() ? SyntheticFormat{} : it->second;
}

// A 1 kHz sine at half of full scale.
class CSyntheticStream : public fixtures::CPcmTestStream {
  public:
    // The last two values are in frames: a tenth of a second (4410 at 44100 Hz) and the whole
    // length, 3000 * 44100 / 1000 = 132300. The product is 64-bit because milliseconds is, so ten
    // minutes at 8000 Hz does not overflow. A fraction of a frame is dropped: 4321 ms gives 190556
    // frames.
    CSyntheticStream(CSource* source, const SyntheticFormat& format, HRESULT* hr)
        : CPcmTestStream("synthetic stream", hr, source,
                         {format.rate, format.channels, format.bits, 4, static_cast<LONG>(format.rate / 10),
                          format.milliseconds * format.rate / 1000}),
          m_format(format) {}

    HRESULT FillBuffer(IMediaSample* sample) override {
        const LONGLONG frames = NextFrames();
        // S_FALSE with no frames left ends the stream instead of delivering an empty sample.
        if (frames <= 0) return S_FALSE;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        for (LONGLONG f = 0; f < frames; ++f) {
            // Counting from Frame() and not from the start of the buffer keeps the sine's phase
            // continuous across buffers.
            double v = 0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(Frame() + f) / m_format.rate);
            for (WORD c = 0; c < m_format.channels; ++c) {
                // Channels are interleaved: in 16-bit stereo, frame 10 of channel 1 starts at byte
                // (10 * 2 + 1) * 2 = 42.
                BYTE* at = data + (f * m_format.channels + c) * (m_format.bits / 8);
                // 8-bit PCM is unsigned around 128, so this sine runs from 65 to 191; 16-bit PCM
                // is signed and runs from -16383 to 16383. Any depth other than 8 takes the 16-bit
                // path, so formats have to be 8 or 16 bits.
                if (m_format.bits == 8) {
                    *at = static_cast<BYTE>(128 + static_cast<int>(v * 127));
                } else {
                    auto s = static_cast<int16_t>(v * 32767);
                    std::memcpy(at, &s, 2);
                }
            }
        }
        StampFrames(sample, frames);
        return S_OK;
    }
    HRESULT GetStreamDuration(REFERENCE_TIME* duration) override {
        // Failing here leaves the length unknown while the samples still flow. Otherwise the
        // length is in 100 ns units: 4321 ms becomes 43210000.
        if (!m_format.reportsDuration) return E_NOTIMPL;
        *duration = m_format.milliseconds * 10'000;
        return S_OK;
    }

  private:
    SyntheticFormat m_format;
};

class CSyntheticSource : public CSource {
  public:
    explicit CSyntheticSource(const SyntheticFormat& format, std::atomic<int>& live = g_liveSyntheticSources)
        : CSource("synthetic source", nullptr, CLSID_SyntheticSource), m_live(live) {
        HRESULT hr = S_OK;
        // The pointer is not kept: a DirectShow source pin adds itself to the CSource it is given,
        // which deletes it with the filter.
        new CSyntheticStream(this, format, &hr);
        ++m_live;
    }
    ~CSyntheticSource() override { --m_live; }

  private:
    // A reference, so the destructor lowers the same counter the constructor raised, whichever one
    // a derived class chose.
    std::atomic<int>& m_live;
};

class CFakeCdSource : public CSyntheticSource, public IFileSourceFilter {
  public:
    explicit CFakeCdSource(HRESULT loadResult)
        : CSyntheticSource(SyntheticFormat{}, FakeCdFilterClass::live), m_loadResult(loadResult) {}

    // Both base classes bring in IUnknown, so its methods are defined once more here and forwarded
    // to the object's single reference count.
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
        return CSyntheticSource::NonDelegatingQueryInterface(riid, ppv);
    }
    // The path is ignored. Even after a successful Load the filter plays the default format, and
    // the result alone steers the engine.
    HRESULT Load(LPCOLESTR, const AM_MEDIA_TYPE*) override { return m_loadResult; }
    HRESULT GetCurFile(LPOLESTR*, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }

  private:
    HRESULT m_loadResult;
};

class CFakeCdFactory : public CSimpleObject<IClassFactory> {
  public:
    explicit CFakeCdFactory(HRESULT loadResult) : m_loadResult(loadResult) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* filter = new CFakeCdSource(m_loadResult);
        // A new filter starts with no references. This temporary one keeps it alive during the
        // query; the release afterwards leaves the caller's reference, or destroys the filter when
        // the interface was refused.
        filter->NonDelegatingAddRef();
        HRESULT hr = filter->NonDelegatingQueryInterface(riid, ppv);
        filter->NonDelegatingRelease();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

  private:
    HRESULT m_loadResult;
};

class CNullRenderer;

class CNullInputPin : public CBaseInputPin {
  public:
    CNullInputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* hr)
        : CBaseInputPin("null renderer input", filter, lock, hr, u"In") {}

    // S_FALSE is a refusal. The format is read before its bit depth is tested, so a media type
    // without a wave format is turned down as well.
    HRESULT CheckMediaType(const CMediaType* mt) override {
        WAVEFORMATEX format{};
        return *mt->Type() == MEDIATYPE_Audio && *mt->Subtype() == MEDIASUBTYPE_PCM && mt->GetWaveFormat(&format) &&
                       format.wBitsPerSample == 16
                   ? S_OK
                   : S_FALSE;
    }
    // The base class checks the pin's state and the sample; nothing here waits for a presentation
    // time, so the source is not held back.
    HRESULT Receive(IMediaSample* sample) override { return CBaseInputPin::Receive(sample); }
    // A result other than S_OK from the base class is returned without an event. Otherwise
    // EC_COMPLETE tells the graph that this renderer is done, naming the filter by its IBaseFilter
    // pointer.
    HRESULT EndOfStream() override {
        HRESULT hr = CBaseInputPin::EndOfStream();
        if (hr != S_OK) return hr;
        return m_pFilter->NotifyEvent(EC_COMPLETE, S_OK,
                                      reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_pFilter)));
    }
};

class CNullRenderer : public CBaseFilter {
  public:
    // The base class gets only the address of m_lock, which is constructed after it. The pin is
    // made in the body, when the lock exists.
    CNullRenderer() : CBaseFilter("null renderer", nullptr, &m_lock, CLSID_NullRenderer) {
        HRESULT hr = S_OK;
        m_pin = new CNullInputPin(this, &m_lock, &hr);
        ++g_liveNullRenderers;
    }
    ~CNullRenderer() override {
        // CBaseFilter does not own its pins, so the renderer deletes the one it made.
        delete m_pin;
        --g_liveNullRenderers;
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }

  private:
    CCritSec m_lock;
    CNullInputPin* m_pin;
};

}  // namespace

void RegisterTestFilters() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterSourceFilter(u"Synthetic Source", {u"syn"}, [](LPCOLESTR path, IBaseFilter** filter) -> HRESULT {
            // The format is looked up at each open, so a test can change it between builds. Keys
            // are UTF-8 while the framework passes UTF-16.
            SyntheticFormat format = FormatFor(Utf16ToUtf8(path));
            // Refused before a source exists, so the live counter stays untouched.
            if (FAILED(format.openResult)) return format.openResult;
            auto* source = new CSyntheticSource(format);
            *filter = source;
            // The object starts at zero references; this one belongs to the caller.
            source->AddRef();
            return S_OK;
        });
        RegisterDefaultAudioRenderer(kNullRendererName, CreateNullRenderer);
    });
}

HRESULT CreateNullRenderer(IBaseFilter** filter) {
    auto* renderer = new CNullRenderer;
    *filter = renderer;
    renderer->AddRef();
    return S_OK;
}

FakeDevices::FakeDevices() {
    // The callback and the binders it returns hold this object's address, so a device taken from
    // the list must not be bound after the object is gone.
    RegisterAudioRendererDevices([this] {
        std::vector<AudioRendererDevice> devices;
        for (const char16_t* name : {u"Fake Device A", u"Fake Device B"})
            devices.push_back({name, [this](IBaseFilter** filter) {
                                   ++binds;
                                   return CreateNullRenderer(filter);
                               }});
        return devices;
    });
}

FakeDevices::~FakeDevices() {
    // Replaces the callback that captured this object, so later enumerations find no devices and
    // do not touch it.
    RegisterAudioRendererDevices([] { return std::vector<AudioRendererDevice>{}; });
}

void SetSyntheticFormat(const std::string& path, const SyntheticFormat& format) {
    std::lock_guard<std::mutex> lock(FormatLock());
    // Overwrites an earlier entry. Entries last for the whole process, so a test that sets a
    // format uses a path of its own.
    Formats()[path] = format;
}

FakeCdFilterClass::FakeCdFilterClass(const CLSID& clsid, HRESULT loadResult)
    : m_factory(new CFakeCdFactory(loadResult)) {
    CoRegisterClassObject(clsid, m_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie);
}

FakeCdFilterClass::~FakeCdFilterClass() {
    // Revoking first stops COM from handing out the factory and drops COM's reference; the
    // object's own reference goes last.
    CoRevokeClassObject(m_cookie);
    m_factory->Release();
}

std::u16string FilterName(IBaseFilter* filter) {
    FILTER_INFO info{};
    if (!filter || FAILED(filter->QueryFilterInfo(&info))) return {};
    // QueryFilterInfo adds a reference to the graph, which would keep the graph alive if it were
    // not released here.
    if (info.pGraph) info.pGraph->Release();
    return info.achName;
}

std::vector<std::u16string> ChainFrom(IBaseFilter* first, int branch) {
    std::vector<std::u16string> chain;
    CComPtr<IBaseFilter> filter = first;
    bool branched = false;
    // The cap of 32 filters ends the walk should the connections ever form a loop.
    while (filter && chain.size() < 32) {
        chain.push_back(FilterName(filter));
        std::vector<CComPtr<IPin>> connected;
        CComPtr<IEnumPins> pins;
        if (FAILED(filter->EnumPins(&pins))) break;
        IPin* pin = nullptr;
        while (pins->Next(1, &pin, nullptr) == S_OK) {
            CComPtr<IPin> held;
            held.Attach(pin);
            PIN_DIRECTION dir;
            CComPtr<IPin> peer;
            // Unconnected outputs are left out, so `branch` is an index among the connected ones.
            if (SUCCEEDED(held->QueryDirection(&dir)) && dir == PINDIR_OUTPUT && SUCCEEDED(held->ConnectedTo(&peer)) &&
                peer)
                connected.push_back(peer);
        }
        if (connected.empty()) break;
        std::size_t pick = 0;
        // `branch` is used up at the first split; later splits take their first output. Behind a
        // tee feeding a writer and then a renderer, branch 1 picks the renderer.
        if (connected.size() > 1 && !branched) {
            pick = static_cast<std::size_t>(branch);
            branched = true;
        }
        // A branch the filter does not have ends the chain at that filter, with its name already
        // recorded.
        if (pick >= connected.size()) break;
        PIN_INFO info{};
        if (FAILED(connected[pick]->QueryPinInfo(&info))) break;
        // QueryPinInfo returns pFilter with a reference, which Attach takes over while releasing
        // the filter just left.
        filter.Attach(info.pFilter);
    }
    return chain;
}

std::vector<std::u16string> FilterNames(IFilterGraph* graph) {
    std::vector<std::u16string> names;
    CComPtr<IEnumFilters> filters;
    if (!graph || FAILED(graph->EnumFilters(&filters))) return names;
    IBaseFilter* filter = nullptr;
    while (filters->Next(1, &filter, nullptr) == S_OK) {
        names.push_back(FilterName(filter));
        filter->Release();
    }
    return names;
}

CComPtr<IBaseFilter> FindFilter(IFilterGraph* graph, const std::u16string& prefix) {
    CComPtr<IEnumFilters> filters;
    if (!graph || FAILED(graph->EnumFilters(&filters))) return nullptr;
    IBaseFilter* filter = nullptr;
    while (filters->Next(1, &filter, nullptr) == S_OK) {
        CComPtr<IBaseFilter> held;
        held.Attach(filter);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (FilterName(held).rfind(prefix, 0) == 0) return held;
    }
    return nullptr;
}

namespace {

// Calls `visit` with the name, table and moniker of each matching entry until it returns false.
// The two pointers are borrowed for the call.
template <class Visit>
void ForEachGraphEntry(Visit visit) {
    CComPtr<IRunningObjectTable> table;
    if (FAILED(GetRunningObjectTable(0, &table))) return;
    CComPtr<IEnumMoniker> monikers;
    if (FAILED(table->EnumRunning(&monikers))) return;
    IMoniker* moniker = nullptr;
    while (monikers->Next(1, &moniker, nullptr) == S_OK) {
        CComPtr<IMoniker> held;
        held.Attach(moniker);
        LPOLESTR name = nullptr;
        if (FAILED(held->GetDisplayName(nullptr, nullptr, &name)) || !name) continue;
        // The name is copied and freed before the visit, so an early return cannot leak it.
        std::string text = Utf16ToUtf8(name);
        CoTaskMemFree(name);
        if (text.rfind("!FilterGraph ", 0) == 0 && !visit(text, table.get(), held.get())) return;
    }
}

}  // namespace

std::vector<std::string> GraphEntriesInRot() {
    std::vector<std::string> names;
    ForEachGraphEntry([&](const std::string& name, IRunningObjectTable*, IMoniker*) {
        names.push_back(name);
        return true;
    });
    return names;
}

CComPtr<IGraphBuilder> GraphFromRot() {
    CComPtr<IGraphBuilder> graph;
    ForEachGraphEntry([&](const std::string&, IRunningObjectTable* table, IMoniker* moniker) {
        CComPtr<IUnknown> object;
        if (SUCCEEDED(table->GetObject(moniker, &object)) && object) object->QueryInterface(IID_PPV_ARGS(&graph));
        // Stops at the first entry even when its object could not be fetched; the result is then
        // null. A returned pointer keeps the graph and its filters alive until the caller lets go.
        return false;
    });
    return graph;
}

int ThreadCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        // Each thread is a numbered directory; the dot entries are not threads. The count is 0
        // when the directory cannot be opened.
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count;
}

int ThreadCountSettling(int expected) {
    int count = ThreadCount();
    for (int i = 0; i < 200 && count != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = ThreadCount();
    }
    return count;
}

// Lives on the heap so the sink can hold a stable pointer to it. The lock is needed because debug
// output may come from another thread while a test reads the texts.
struct DebugCapture::State {
    std::mutex lock;
    std::vector<std::string> texts;
    DebugOutputSink previous;
};

DebugCapture::DebugCapture() : m_state(new State) {
    State* state = m_state;
    // Texts are stored and not passed on to the previous sink. The view is copied, since it need
    // not outlive the call.
    m_state->previous = SetDebugOutputSink([state](std::string_view text) {
        std::lock_guard<std::mutex> lock(state->lock);
        state->texts.emplace_back(text);
    });
}

DebugCapture::~DebugCapture() {
    // The old sink goes back before the state is deleted, because the capturing sink still points
    // to it. Nested captures therefore have to end in reverse order.
    SetDebugOutputSink(std::move(m_state->previous));
    delete m_state;
}

std::vector<std::string> DebugCapture::Texts() {
    std::lock_guard<std::mutex> lock(m_state->lock);
    return m_state->texts;
}
