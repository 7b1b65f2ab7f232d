/*
 * Builds a graph of media filters, joins their pins and drives the joined filters between stopped,
 * paused and running as one unit. Connections and added or removed filters change the filter list
 * while the graph is stopped; starting then sends the stored position and a clock to the filters,
 * pauses them and runs them, with downstream filters first. Filters report back through Notify,
 * which gathers the ends of the streams until a caller in WaitForCompletion can be woken. The
 * position outlives a stop: it is saved as streaming ends and sent to the seekable output pins at
 * the next start. Helpers whose names end in Locked expect the caller to hold the graph lock
 * already.
 */
#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>

#include "platform/base/CriticalSection.h"
#include "platform/base/Text.h"
#include "platform/com/SimpleObject.h"
#include "platform/filtergraph/AudiblePosition.h"
#include "platform/filtergraph/Builtins.h"
#include "platform/filtergraph/Registry.h"

namespace {

// How many intermediate filters Connect may chain between two pins.
constexpr int kMaxInsertDepth = 2;

// Takes a snapshot of the pins in one direction, each with a reference held, so callers may
// connect or disconnect while they loop over it. An enumeration that fails gives an empty list,
// the same as a filter with no such pins.
std::vector<CComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION wanted) {
    std::vector<CComPtr<IPin>> pins;
    CComPtr<IEnumPins> e;
    if (FAILED(filter->EnumPins(&e)) || !e) return pins;
    for (;;) {
        IPin* pin = nullptr;
        ULONG fetched = 0;
        if (e->Next(1, &pin, &fetched) != S_OK || !pin) break;
        PIN_DIRECTION dir;
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == wanted) {
            CComPtr<IPin> held;
            // Next has already counted a reference for us; Attach takes it over without adding
            // another, and a pin of the other direction gives its reference back below.
            held.Attach(pin);
            pins.push_back(held);
        } else {
            pin->Release();
        }
    }
    return pins;
}

bool IsConnected(IPin* pin) {
    CComPtr<IPin> peer;
    // Both tests are needed: a call that succeeds but hands out no peer still counts as not
    // connected.
    return SUCCEEDED(pin->ConnectedTo(&peer)) && peer;
}

CComPtr<IBaseFilter> OwnerOf(IPin* pin) {
    CComPtr<IBaseFilter> owner;
    PIN_INFO info{};
    // QueryPinInfo returns pFilter with a reference, which Attach takes over. The result is null
    // when the query fails or the pin names no filter.
    if (SUCCEEDED(pin->QueryPinInfo(&info))) owner.Attach(info.pFilter);
    return owner;
}

// A renderer: says so, or takes input and gives no output.
bool IsRenderer(IBaseFilter* filter) {
    CComPtr<IAMFilterMiscFlags> flags;
    if (SUCCEEDED(filter->QueryInterface(IID_PPV_ARGS(&flags))) && flags &&
        (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER))
        return true;
    // Without the flag the shape decides: at least one input pin and no output pin. A filter with
    // no pins at all is therefore not a renderer.
    return !PinsOf(filter, PINDIR_INPUT).empty() && PinsOf(filter, PINDIR_OUTPUT).empty();
}

// Walks a copy of the filter list taken when it was made, so filters added or removed later don't
// disturb it. It holds its own reference to each filter, which keeps a removed one alive until the
// enumerator goes.
class CEnumFilters : public CSimpleObject<IEnumFilters> {
  public:
    CEnumFilters(std::vector<IBaseFilter*> filters, size_t position)
        : m_filters(std::move(filters)), m_position(position) {
        // A clone comes through here too, with the same list and position, so it holds references
        // of its own and can outlive the enumerator it was copied from.
        for (IBaseFilter* f : m_filters) f->AddRef();
    }
    ~CEnumFilters() override {
        for (IBaseFilter* f : m_filters) f->Release();
    }
    HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override {
        if (!filters) return E_POINTER;
        // The count may be left out only when one filter is asked for, since S_OK or S_FALSE then
        // already tells how many came.
        if (!fetched && count != 1) return E_POINTER;
        ULONG n = 0;
        // With 3 filters and the position at 2, Next(2) hands out one filter, sets fetched to 1
        // and returns S_FALSE. Each filter handed out carries a reference that the caller must
        // release.
        while (n < count && m_position < m_filters.size()) {
            filters[n] = m_filters[m_position++];
            filters[n++]->AddRef();
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        m_position += count;
        // Landing exactly on the end is still a success: with 3 filters at position 1, Skip(2)
        // moves to 3 and returns S_OK, while Skip(5) is cut back to 3 and returns S_FALSE.
        if (m_position > m_filters.size()) {
            m_position = m_filters.size();
            return S_FALSE;
        }
        return S_OK;
    }
    HRESULT Reset() override {
        m_position = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumFilters** copy) override {
        if (!copy) return E_POINTER;
        *copy = new CEnumFilters(m_filters, m_position);
        return S_OK;
    }

  private:
    std::vector<IBaseFilter*> m_filters;
    size_t m_position;
};

// The filter graph manager.
//
// Locks, in order: the graph lock (m_stateLock: the filter list, the state, the stored
// position, the clock; held by every state change, connection and seek, including while Stop
// joins streaming threads), then the event lock (m_eventLock: completion and the published
// state). Streaming threads take only the event lock (Notify), so a Stop that holds the graph
// lock while it waits for them can always finish. GetState and WaitForCompletion wait on the
// event lock's condition and never take the graph lock.
class CFilterGraph : public CUnknown,
                     public IGraphBuilder,
                     public IMediaControl,
                     public IMediaEventEx,
                     public IMediaEventSink,
                     public IMediaSeeking,
                     public IMediaFilter {
  public:
    explicit CFilterGraph(IUnknown* outer) : CUnknown("CFilterGraph", outer) {}

    ~CFilterGraph() override {
        // Stopping comes first, before any pin is disconnected, and returns at once if the graph
        // is already stopped. It takes and releases the graph lock itself.
        Stop();
        CAutoLock lock(&m_stateLock);
        // Disconnect every pin, then un-join every filter, so a filter someone else still
        // holds (a cached device renderer) can join another graph clean.
        for (const Entry& e : m_filters) {
            for (PIN_DIRECTION dir : {PINDIR_INPUT, PINDIR_OUTPUT})
                for (auto& pin : PinsOf(e.filter, dir)) pin->Disconnect();
        }
        // A renderer that clocks the graph holds itself as its clock; drop that first.
        for (const Entry& e : m_filters) {
            e.filter->SetSyncSource(nullptr);
            e.filter->JoinFilterGraph(nullptr, nullptr);
            e.filter->Release();
        }
        m_filters.clear();
    }

    DECLARE_IUNKNOWN

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // The class has several COM bases, so each interface needs its own cast to get the right
        // pointer. IFilterGraph is a base of IGraphBuilder, and IPersist of IMediaFilter, so the
        // derived pointer serves both.
        if (riid == IID_IGraphBuilder || riid == IID_IFilterGraph)
            return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
        if (riid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), ppv);
        if (riid == IID_IMediaEventEx || riid == IID_IMediaEvent)
            return GetInterface(static_cast<IMediaEventEx*>(this), ppv);
        if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
        if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        if (riid == IID_IMediaFilter || riid == IID_IPersist)
            return GetInterface(static_cast<IMediaFilter*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    // --- IFilterGraph / IGraphBuilder: on the building thread, under the graph lock -------

    HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override {
        if (!filter) return E_POINTER;
        CAutoLock lock(&m_stateLock);
        return AddFilterLocked(filter, name);
    }

    HRESULT RemoveFilter(IBaseFilter* filter) override {
        if (!filter) return E_POINTER;
        CAutoLock lock(&m_stateLock);
        // The state is tested here because RemoveFilterLocked doesn't test it; its other callers
        // have already made sure that the graph is stopped.
        if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
        return RemoveFilterLocked(filter);
    }

    HRESULT EnumFilters(IEnumFilters** filters) override {
        if (!filters) return E_POINTER;
        CAutoLock lock(&m_stateLock);
        std::vector<IBaseFilter*> list;
        // These pointers are borrowed. The enumerator adds its references while the graph lock is
        // still held, so no filter can be removed in between.
        for (const Entry& e : m_filters) list.push_back(e.filter);
        *filters = new CEnumFilters(std::move(list), 0);
        return S_OK;
    }

    HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override {
        if (!name || !filter) return E_POINTER;
        *filter = nullptr;
        CAutoLock lock(&m_stateLock);
        for (const Entry& e : m_filters) {
            // The match is exact, including case. AddFilterLocked keeps the names unique, so at
            // most one filter can match.
            if (e.name == name) {
                *filter = e.filter;
                e.filter->AddRef();
                return S_OK;
            }
        }
        return VFW_E_NOT_FOUND;
    }

    HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) override {
        if (!out || !in) return E_POINTER;
        CAutoLock lock(&m_stateLock);
        HRESULT hr = CheckConnectable(out, in);
        if (FAILED(hr)) return hr;
        // Unlike Connect, this makes one attempt with the given media type and inserts no filters
        // between the pins.
        return out->Connect(in, mt);
    }

    HRESULT Disconnect(IPin* pin) override {
        if (!pin) return E_POINTER;
        CAutoLock lock(&m_stateLock);
        return pin->Disconnect();
    }

    HRESULT Connect(IPin* out, IPin* in) override {
        if (!out || !in) return E_POINTER;
        CAutoLock lock(&m_stateLock);
        HRESULT hr = CheckConnectable(out, in);
        if (FAILED(hr)) return hr;
        // Depth 0 means that no intermediate filter has been inserted yet.
        return ConnectThrough(out, in, 0);
    }

    HRESULT Render(IPin* out) override {
        if (!out) return E_POINTER;
        CAutoLock lock(&m_stateLock);
        if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
        PIN_DIRECTION dir;
        if (FAILED(out->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
        if (IsConnected(out)) return VFW_E_ALREADY_CONNECTED;
        // The pin's own filter is left out of the search below, so an output isn't looped back
        // into an input of the same filter.
        CComPtr<IBaseFilter> own = OwnerOf(out);

        // A renderer already in the graph (a selected device's) wins.
        std::vector<CComPtr<IBaseFilter>> present;
        // A copy is walked because ConnectThrough can add and remove entries of m_filters, which
        // would invalidate an iteration over the list itself.
        for (const Entry& e : m_filters) present.emplace_back(e.filter);
        for (auto& filter : present) {
            if (filter.get() == own.get() || !IsRenderer(filter)) continue;
            for (auto& in : PinsOf(filter, PINDIR_INPUT)) {
                if (IsConnected(in)) continue;
                // A failed attempt takes out the filters it inserted, so the next input pin starts
                // from the same graph.
                if (SUCCEEDED(ConnectThrough(out, in, 0))) return S_OK;
            }
        }

        // Reached when no renderer in the graph would take the stream: the registered default is
        // created and added, and removed again if it can't be connected either.
        std::optional<NamedFilterCreator> renderer = DefaultAudioRenderer();
        if (!renderer || !renderer->create) return VFW_E_CANNOT_RENDER;
        CComPtr<IBaseFilter> added;
        HRESULT hr = renderer->create(&added);
        if (FAILED(hr)) return hr;
        if (!added) return VFW_E_CANNOT_RENDER;
        hr = AddFilterLocked(added, renderer->name.c_str());
        if (FAILED(hr)) return hr;
        // Stands as the answer if the new renderer has no input pins; otherwise the failure of the
        // last pin tried replaces it.
        HRESULT failure = VFW_E_CANNOT_RENDER;
        for (auto& in : PinsOf(added, PINDIR_INPUT)) {
            HRESULT connected = ConnectThrough(out, in, 0);
            if (SUCCEEDED(connected)) return S_OK;
            failure = connected;
        }
        // This gives up the graph's reference, while `added` holds the filter until the function
        // returns.
        RemoveFilterLocked(added);
        return failure;
    }

    HRESULT AddSourceFilter(LPCWSTR fileName, LPCWSTR name, IBaseFilter** filter) override {
        if (!fileName || !filter) return E_POINTER;
        *filter = nullptr;
        if (!*fileName) return E_INVALIDARG;
        // Creators run without the graph lock: opening a file can take a while.
        HRESULT failure = VFW_E_UNKNOWN_FILE_TYPE;
        // The candidates are tried in the order given, and the first one that yields a source is
        // used. If that source can't be added to the graph, its error is returned and no further
        // candidate is tried.
        for (const SourceFilterEntry& entry : SourceFiltersFor(fileName)) {
            CComPtr<IBaseFilter> source;
            HRESULT hr = entry.create ? entry.create(fileName, &source) : E_UNEXPECTED;
            if (SUCCEEDED(hr) && source) {
                CAutoLock lock(&m_stateLock);
                // The file name serves as the filter's name when the caller gives none or an empty
                // one. The graph takes its own reference here, and the creator's reference then
                // passes to the caller.
                hr = AddFilterLocked(source, name && *name ? name : fileName);
                if (FAILED(hr)) return hr;
                *filter = source.Detach();
                return S_OK;
            }
            // The first error that says more than "unknown type" is kept. If three creators fail
            // with VFW_E_UNKNOWN_FILE_TYPE, E_ACCESSDENIED and E_FAIL in turn, the caller gets
            // E_ACCESSDENIED.
            if (failure == VFW_E_UNKNOWN_FILE_TYPE && hr != VFW_E_UNKNOWN_FILE_TYPE) failure = hr;
        }
        // When no creator knew the type, a name that stat can't resolve is reported as a file not
        // found, which tells the caller more than an unknown type would.
        if (failure == VFW_E_UNKNOWN_FILE_TYPE) {
            struct stat st {};
            if (stat(Utf16ToUtf8(fileName).c_str(), &st) != 0) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        }
        return failure;
    }

    // --- IMediaControl / IMediaFilter: any thread, under the graph lock -------------------

    HRESULT Run() override {
        CAutoLock lock(&m_stateLock);
        if (m_state == State_Running) return S_OK;
        // Announced before the work starts, so GetState can report a transition under way. m_state
        // itself keeps its old value until the outcome is known.
        BeginTransition(State_Running);
        HRESULT hr = S_OK;
        // From Stopped the filters are first paused by PrepareToStream; from Paused they are ready
        // and only need the Run call.
        if (m_state == State_Stopped) hr = PrepareToStream();
        if (SUCCEEDED(hr)) {
            // The clock is read once and the same time goes to every filter, so they share one
            // start time. Without a clock that time is 0.
            REFERENCE_TIME now = 0;
            if (m_clock) m_clock->GetTime(&now);
            for (IBaseFilter* f : StreamOrder()) {
                hr = f->Run(now);
                if (FAILED(hr)) break;
            }
        }
        // A graph is never left half started: if one filter fails, all are stopped, including
        // those that had already run. The returned error is the one that caused this, not a result
        // of stopping.
        if (FAILED(hr)) {
            StopFilters();
            m_state = State_Stopped;
        } else {
            m_state = State_Running;
        }
        EndTransition();
        return hr;
    }

    // The caller's start time is ignored; Run reads the graph's own clock.
    HRESULT Run(REFERENCE_TIME) override { return Run(); }

    HRESULT Pause() override {
        CAutoLock lock(&m_stateLock);
        if (m_state == State_Paused) return S_OK;
        BeginTransition(State_Paused);
        HRESULT hr = S_OK;
        // PrepareToStream already ends by pausing the filters, so only a running graph needs the
        // loop below. Going from Running to Paused and back keeps the completion record, which is
        // cleared on a start from Stopped and on a seek while streaming.
        if (m_state == State_Stopped) {
            hr = PrepareToStream();
        } else {
            for (IBaseFilter* f : StreamOrder()) {
                hr = f->Pause();
                if (FAILED(hr)) break;
            }
        }
        if (FAILED(hr)) {
            StopFilters();
            m_state = State_Stopped;
        } else {
            m_state = State_Paused;
        }
        EndTransition();
        return hr;
    }

    HRESULT Stop() override {
        CAutoLock lock(&m_stateLock);
        if (m_state == State_Stopped) return S_OK;
        BeginTransition(State_Stopped);
        // The position heard when the stop came is where the next Run resumes.
        m_position = CurrentPositionLocked();
        // The position had to be read before this, while the filters could still report it and
        // m_state didn't yet say Stopped. If a filter fails to stop, the graph still becomes
        // Stopped and the failure is returned.
        HRESULT hr = StopFilters();
        m_state = State_Stopped;
        EndTransition();
        return hr;
    }

    HRESULT GetState(LONG timeoutMs, OAFilterState* state) override {
        if (!state) return E_POINTER;
        std::unique_lock lock(m_eventLock);
        auto settled = [this] { return !m_inTransition; };
        // A negative timeout waits without limit, and 0 only looks at the current state.
        if (timeoutMs < 0)
            m_eventChanged.wait(lock, settled);
        else
            m_eventChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), settled);
        // The wait may have ended by timeout, so the flag is tested again. The caller then gets
        // the state being entered, with VFW_S_STATE_INTERMEDIATE to say that it isn't reached yet.
        if (m_inTransition) {
            *state = m_targetState;
            return VFW_S_STATE_INTERMEDIATE;
        }
        *state = m_publishedState;
        return S_OK;
    }

    HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) override {
        if (!state) return E_POINTER;
        OAFilterState s = State_Stopped;
        // INFINITE becomes -1, which the other overload takes as no limit; 5000 stays 5000
        // milliseconds.
        HRESULT hr = GetState(timeoutMs == INFINITE ? LONG{-1} : static_cast<LONG>(timeoutMs), &s);
        *state = static_cast<FILTER_STATE>(s);
        return hr;
    }

    HRESULT GetClassID(CLSID* clsid) override {
        if (!clsid) return E_POINTER;
        *clsid = CLSID_FilterGraph;
        return S_OK;
    }

    HRESULT SetSyncSource(IReferenceClock* clock) override {
        CAutoLock lock(&m_stateLock);
        m_clock = clock;
        // Set even for a null clock, so that PrepareToStream respects a choice of no clock and
        // doesn't pick one.
        m_clockChosen = true;
        // While stopped nothing is sent, because PrepareToStream hands the clock to the filters at
        // the next start.
        if (m_state != State_Stopped)
            for (const Entry& e : m_filters) e.filter->SetSyncSource(m_clock);
        return S_OK;
    }

    HRESULT GetSyncSource(IReferenceClock** clock) override {
        if (!clock) return E_POINTER;
        CAutoLock lock(&m_stateLock);
        *clock = m_clock;
        // Having no clock is a normal answer: the caller gets null and S_OK. A clock that is
        // returned carries a reference for the caller to release.
        if (*clock) (*clock)->AddRef();
        return S_OK;
    }

    // --- IMediaEventEx --------------------------------------------------------------------

    HRESULT WaitForCompletion(LONG timeoutMs, LONG* code) override {
        if (!code) return E_POINTER;
        *code = 0;
        std::unique_lock lock(m_eventLock);
        // Waiting makes sense only while the graph runs; a paused or stopped graph is refused at
        // once.
        if (!m_running) return VFW_E_WRONG_STATE;
        // The end of running also ends the wait; otherwise a Stop from another thread would leave
        // a caller without a timeout waiting for an end that may never come.
        auto done = [this] { return m_completed || !m_running; };
        if (timeoutMs < 0)
            m_eventChanged.wait(lock, done);
        else
            m_eventChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
        // Tested before completion, so a graph stopped before this thread woke gives
        // VFW_E_WRONG_STATE even if it had played out. E_ABORT below means that the time ran out.
        if (!m_running) return VFW_E_WRONG_STATE;
        if (!m_completed) return E_ABORT;
        *code = EC_COMPLETE;
        return S_OK;
    }

    // Events aren't queued: Notify reduces them to the completion flag. That leaves GetEvent
    // nothing to return and FreeEventParams nothing to free.
    HRESULT GetEventHandle(LONG_PTR*) override { return E_NOTIMPL; }
    HRESULT GetEvent(LONG*, LONG_PTR*, LONG_PTR*, LONG) override { return E_NOTIMPL; }
    HRESULT CancelDefaultHandling(LONG) override { return E_NOTIMPL; }
    HRESULT RestoreDefaultHandling(LONG) override { return E_NOTIMPL; }
    HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
    HRESULT SetNotifyWindow(LONG_PTR, LONG, LONG_PTR) override { return E_NOTIMPL; }
    HRESULT SetNotifyFlags(LONG) override { return E_NOTIMPL; }
    HRESULT GetNotifyFlags(LONG*) override { return E_NOTIMPL; }

    // --- IMediaEventSink: streaming threads; takes the event lock only --------------------

    HRESULT Notify(LONG code, LONG_PTR, LONG_PTR param2) override {
        std::lock_guard lock(m_eventLock);
        if (code == EC_COMPLETE) {
            // param2 is the key that tells senders apart, and the set keeps a repeated report from
            // counting twice. With m_rendererCount at 2, reports with keys 7, 7 and 9 complete the
            // graph at the third, not the second.
            m_completedBy.insert(param2);
            if (static_cast<LONG>(m_completedBy.size()) >= m_rendererCount) m_completed = true;
        } else if (code == EC_ERRORABORT || code == EC_USERABORT) {
            // A stream that cannot go on ends like one that has played out.
            m_completed = true;
        }
        // Waiters wake for any code and test their own condition again, so an event that changes
        // nothing costs only a wakeup.
        m_eventChanged.notify_all();
        return S_OK;
    }

    // --- IMediaSeeking: any thread, under the graph lock ----------------------------------

    HRESULT GetCapabilities(DWORD* capabilities) override {
        if (!capabilities) return E_POINTER;
        CAutoLock lock(&m_stateLock);
        *capabilities = AM_SEEKING_CanGetCurrentPos;
        // The result is the union over the streams: a bit is set if at least one stream has it.
        // The current position is offered regardless, since the graph answers that itself.
        for (auto& s : Seekers()) {
            DWORD c = 0;
            if (SUCCEEDED(s->GetCapabilities(&c))) *capabilities |= c;
        }
        return S_OK;
    }

    HRESULT GetDuration(LONGLONG* duration) override {
        if (!duration) return E_POINTER;
        CAutoLock lock(&m_stateLock);
        return DurationLocked(duration);
    }

    // Playback runs to the end, because SetPositions accepts no stop position, so the duration is
    // the stop position.
    HRESULT GetStopPosition(LONGLONG* stop) override { return GetDuration(stop); }

    HRESULT GetCurrentPosition(LONGLONG* current) override {
        if (!current) return E_POINTER;
        CAutoLock lock(&m_stateLock);
        *current = CurrentPositionLocked();
        return S_OK;
    }

    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG*, DWORD stopFlags) override {
        // Supported are an absolute current position and no change at all. A stop position or a
        // relative move gives E_NOTIMPL, and a request that moves nothing succeeds without reading
        // `current`.
        if ((stopFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning) return E_NOTIMPL;
        const DWORD how = currentFlags & AM_SEEKING_PositioningBitsMask;
        if (how == AM_SEEKING_NoPositioning) return S_OK;
        if (how != AM_SEEKING_AbsolutePositioning) return E_NOTIMPL;
        if (!current) return E_POINTER;
        if (*current < 0) return E_INVALIDARG;
        CAutoLock lock(&m_stateLock);
        REFERENCE_TIME target = *current;
        REFERENCE_TIME duration = 0;
        // A target past the end is cut to the duration: 50,000,000 (5 s in 100 ns units) in a 3 s
        // stream becomes 30,000,000. If no stream can tell its duration, the target is stored as
        // given.
        if (SUCCEEDED(DurationLocked(&duration)) && target > duration) target = duration;
        m_position = target;
        // While stopped, storing the position is enough: PrepareToStream sends it to the streams
        // at the next start.
        if (m_state == State_Stopped) return S_OK;
        // Streaming: each stream flushes and goes on from the new position.
        HRESULT result = S_OK;
        for (auto& s : Seekers()) {
            HRESULT hr = s->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
            // The remaining streams are still moved after one fails, and the first failure is what
            // the caller sees.
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
        // An end reported before the seek no longer counts, so WaitForCompletion waits for the
        // renderers to report again. Their number stays as counted at the start.
        ResetCompletion();
        return result;
    }

    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override {
        CAutoLock lock(&m_stateLock);
        if (current) *current = CurrentPositionLocked();
        // Either pointer may be null. If the duration fails, its error is returned although the
        // current position has already been written.
        if (stop) return DurationLocked(stop);
        return S_OK;
    }

    HRESULT SetRate(double rate) override { return rate == 1.0 ? S_OK : E_NOTIMPL; }

    HRESULT GetRate(double* rate) override {
        if (!rate) return E_POINTER;
        *rate = 1.0;
        return S_OK;
    }

  private:
    // The reference is counted by hand: AddFilterLocked adds it, and RemoveFilterLocked or the
    // destructor releases it. Copying or erasing an Entry doesn't touch the count.
    struct Entry {
        IBaseFilter* filter;  // one reference held
        std::u16string name;
    };

    // Refuses a filter that is already in the list, then makes the name unique, joins the filter
    // to the graph and stores it.
    HRESULT AddFilterLocked(IBaseFilter* filter, LPCWSTR name) {
        if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
        for (const Entry& e : m_filters)
            if (e.filter == filter) return E_INVALIDARG;
        std::u16string base = name && *name ? std::u16string(name) : std::u16string(u"Filter");
        std::u16string unique = base;
        // The number is put after the original name each time, not after the last try: with
        // "Audio" and "Audio 0001" taken, the next one is "Audio 0002".
        for (int n = 1; NameTaken(unique); ++n) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, " %04d", n);
            unique = base + Utf8ToUtf16(suffix);
        }
        // Joining comes before the reference and the list entry, so a filter that refuses to join
        // leaves the graph unchanged. The filter is told the unique name, not the one asked for.
        HRESULT hr = filter->JoinFilterGraph(static_cast<IGraphBuilder*>(this), unique.c_str());
        if (FAILED(hr)) return hr;
        filter->AddRef();
        m_filters.push_back({filter, unique});
        return S_OK;
    }

    bool NameTaken(const std::u16string& name) const {
        for (const Entry& e : m_filters)
            if (e.name == name) return true;
        return false;
    }

    // Needs a stopped graph and the graph lock. The release at the end may destroy the filter, so
    // a caller that still uses it must hold its own reference.
    HRESULT RemoveFilterLocked(IBaseFilter* filter) {
        for (auto it = m_filters.begin(); it != m_filters.end(); ++it) {
            if (it->filter != filter) continue;
            for (PIN_DIRECTION dir : {PINDIR_INPUT, PINDIR_OUTPUT}) {
                for (auto& pin : PinsOf(filter, dir)) {
                    CComPtr<IPin> peer;
                    if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
                        // Both ends are disconnected, because each pin keeps its own side of the
                        // connection; otherwise the neighbour would still point at a pin of the
                        // removed filter.
                        peer->Disconnect();
                        pin->Disconnect();
                    }
                }
            }
            filter->SetSyncSource(nullptr);
            filter->JoinFilterGraph(nullptr, nullptr);
            // Erasing invalidates the iterator, so the function releases through the parameter and
            // returns without going on with the loop.
            m_filters.erase(it);
            filter->Release();
            return S_OK;
        }
        return VFW_E_NOT_FOUND;
    }

    // Common checks for both ways of connecting: stopped graph, output to input, and both pins
    // free.
    HRESULT CheckConnectable(IPin* out, IPin* in) {
        if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
        PIN_DIRECTION dir;
        if (FAILED(out->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
        if (FAILED(in->QueryDirection(&dir)) || dir != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
        if (IsConnected(out) || IsConnected(in)) return VFW_E_ALREADY_CONNECTED;
        return S_OK;
    }

    // A direct connection, else one through a registered intermediate filter (which may in
    // turn need another, up to kMaxInsertDepth). The direct attempt's failure is reported
    // when nothing helps.
    HRESULT ConnectThrough(IPin* out, IPin* in, int depth) {
        // At depth 0 a filter A may be inserted, at depth 1 a filter B after it, and at depth 2
        // only the direct attempt is made. A chain therefore holds at most A and B.
        HRESULT direct = out->Connect(in, nullptr);
        if (SUCCEEDED(direct) || depth >= kMaxInsertDepth) return direct;
        for (const NamedFilterCreator& candidate : IntermediateFilters()) {
            CComPtr<IBaseFilter> filter;
            if (!candidate.create || FAILED(candidate.create(&filter)) || !filter) continue;
            // The candidate joins the graph before it is connected. If it leads nowhere,
            // RemoveFilterLocked below takes it out again; if it works, it stays.
            if (FAILED(AddFilterLocked(filter, candidate.name.c_str()))) continue;
            bool connected = false;
            for (auto& filterIn : PinsOf(filter, PINDIR_INPUT)) {
                if (FAILED(out->Connect(filterIn, nullptr))) continue;
                // The filter's outputs may only exist once its input is connected.
                for (auto& filterOut : PinsOf(filter, PINDIR_OUTPUT)) {
                    if (SUCCEEDED(ConnectThrough(filterOut, in, depth + 1))) {
                        connected = true;
                        break;
                    }
                }
                if (!connected) {
                    // The upstream pin must be freed on both sides, or the next candidate would
                    // find `out` still connected.
                    out->Disconnect();
                    filterIn->Disconnect();
                }
                // Only the first input that accepts the stream is followed. If none of the outputs
                // leads to `in`, the other inputs aren't tried and the next candidate gets its
                // turn.
                break;
            }
            if (connected) return S_OK;
            RemoveFilterLocked(filter);
        }
        return direct;
    }

    // The filters in the order state changes go: every filter after all the filters its
    // outputs feed, so renderers stop first (releasing a thread blocked in them) and are
    // ready before their sources start.
    std::vector<IBaseFilter*> StreamOrder() {
        // Works in passes. With a source, a decoder and a renderer connected and added in that
        // order, the first pass places the renderer, the second the decoder and the third the
        // source.
        std::vector<IBaseFilter*> order;
        std::set<IBaseFilter*> placed;
        std::set<IBaseFilter*> members;
        for (const Entry& e : m_filters) members.insert(e.filter);
        while (order.size() < m_filters.size()) {
            bool progress = false;
            for (const Entry& e : m_filters) {
                if (placed.count(e.filter)) continue;
                bool ready = true;
                for (auto& out : PinsOf(e.filter, PINDIR_OUTPUT)) {
                    CComPtr<IPin> peer;
                    // An unconnected output feeds nothing, so it doesn't hold its filter back.
                    if (FAILED(out->ConnectedTo(&peer)) || !peer) continue;
                    CComPtr<IBaseFilter> next = OwnerOf(peer);
                    // A neighbour that isn't in this graph is never placed, so waiting for it
                    // would keep this filter from ever being ready.
                    if (next && members.count(next.get()) && !placed.count(next.get())) ready = false;
                }
                if (ready) {
                    order.push_back(e.filter);
                    placed.insert(e.filter);
                    progress = true;
                }
            }
            // A pass that places nothing means that the filters left feed each other in a loop.
            // They are appended in list order, so each still gets its state change and the outer
            // loop ends.
            if (!progress) {
                for (const Entry& e : m_filters)
                    if (!placed.count(e.filter)) order.push_back(e.filter);
                break;
            }
        }
        return order;
    }

    // The connected output pins that can seek their stream (sources and parsers).
    std::vector<CComPtr<IMediaSeeking>> Seekers() {
        // Holds one entry per connected output pin, so a filter with two seekable outputs in use
        // appears twice.
        std::vector<CComPtr<IMediaSeeking>> seekers;
        for (const Entry& e : m_filters) {
            for (auto& out : PinsOf(e.filter, PINDIR_OUTPUT)) {
                if (!IsConnected(out)) continue;
                CComPtr<IMediaSeeking> s;
                if (SUCCEEDED(out->QueryInterface(IID_PPV_ARGS(&s))) && s) seekers.push_back(s);
            }
        }
        return seekers;
    }

    HRESULT DurationLocked(LONGLONG* duration) {
        // E_NOTIMPL stands until a stream answers, so a graph with nothing to seek reports that.
        // One success outweighs all failures; without any, the first failure other than E_NOTIMPL
        // is returned.
        HRESULT result = E_NOTIMPL;
        LONGLONG longest = 0;
        for (auto& s : Seekers()) {
            LONGLONG d = 0;
            HRESULT hr = s->GetDuration(&d);
            if (SUCCEEDED(hr)) {
                // The first success replaces the starting value whatever it is; after that only a
                // longer one does. Streams of 5 s and 8 s give 8 s.
                if (FAILED(result) || d > longest) longest = d;
                result = S_OK;
            } else if (result == E_NOTIMPL) {
                result = hr;
            }
        }
        // On failure the caller's variable is left untouched.
        if (SUCCEEDED(result)) *duration = longest;
        return result;
    }

    // Stopped: the stored position. Streaming: what a renderer says is being heard; before it
    // has heard anything, the position streaming started from; with no filter that can tell
    // (no renderer), how far the source has delivered.
    REFERENCE_TIME CurrentPositionLocked() {
        if (m_state == State_Stopped) return m_position;
        bool anyReporter = false;
        for (const Entry& e : m_filters) {
            CComPtr<IAudiblePosition> reporter;
            if (FAILED(e.filter->QueryInterface(IID_PPV_ARGS(&reporter))) || !reporter) continue;
            anyReporter = true;
            REFERENCE_TIME heard = 0;
            // Only S_OK counts as an answer. Another success code, such as S_FALSE, moves on to
            // the next filter, like a failure.
            if (reporter->GetAudiblePosition(&heard) == S_OK) return heard;
        }
        // Skipped if a filter can report but has nothing to say yet: the stored position is
        // returned then, not the amount delivered.
        if (!anyReporter) {
            for (auto& s : Seekers()) {
                LONGLONG delivered = 0;
                if (SUCCEEDED(s->GetCurrentPosition(&delivered))) return delivered;
            }
        }
        return m_position;
    }

    // From Stopped to Paused: every stream starts from the stored position, the clock is
    // chosen and handed out, and the renderers that must complete are counted.
    HRESULT PrepareToStream() {
        // Results are ignored here, so a stream that can't be positioned doesn't keep the graph
        // from starting.
        for (auto& s : Seekers())
            s->SetPositions(&m_position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        if (!m_clockChosen) {
            // A clock picked by the graph is dropped and looked for again at each start, since the
            // filters may have changed. The first filter in the list that offers one wins; if
            // there is none, the graph runs without a clock.
            m_clock.Release();
            for (const Entry& e : m_filters) {
                CComPtr<IReferenceClock> clock;
                if (SUCCEEDED(e.filter->QueryInterface(IID_PPV_ARGS(&clock))) && clock) {
                    m_clock = clock;
                    break;
                }
            }
        }
        for (const Entry& e : m_filters) e.filter->SetSyncSource(m_clock);
        LONG renderers = 0;
        for (const Entry& e : m_filters) {
            if (!IsRenderer(e.filter)) continue;
            for (auto& in : PinsOf(e.filter, PINDIR_INPUT)) {
                // A renderer counts once however many of its inputs are connected. One with no
                // connected input is left out: no stream reaches it, and waiting for its end could
                // hold up completion.
                if (IsConnected(in)) {
                    ++renderers;
                    break;
                }
            }
        }
        {
            // This must come before the filters are paused: from then on streaming threads may
            // call Notify, and a later reset could wipe out a genuine end of stream.
            std::lock_guard lock(m_eventLock);
            m_rendererCount = renderers;
            m_completedBy.clear();
            m_completed = false;
        }
        for (IBaseFilter* f : StreamOrder()) {
            HRESULT hr = f->Pause();
            // The filters paused so far are left as they are; Run and Pause react to the failure
            // by stopping them all.
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }

    HRESULT StopFilters() {
        HRESULT result = S_OK;
        // The loop goes on after a failure so that every filter is told to stop; the first error
        // is the one reported.
        for (IBaseFilter* f : StreamOrder()) {
            HRESULT hr = f->Stop();
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
        return result;
    }

    void ResetCompletion() {
        std::lock_guard lock(m_eventLock);
        m_completedBy.clear();
        m_completed = false;
    }

    void BeginTransition(FILTER_STATE target) {
        // Each call must be matched by EndTransition, on failure too, or GetState without a
        // timeout would wait forever. Nobody is woken here, as no waiter's condition can have
        // become true.
        std::lock_guard lock(m_eventLock);
        m_inTransition = true;
        m_targetState = target;
    }

    // Publishes m_state; wakes GetState and WaitForCompletion callers.
    void EndTransition() {
        {
            // The caller holds the graph lock, so m_state can be read here. The copies made under
            // the event lock are what waiting threads look at.
            std::lock_guard lock(m_eventLock);
            m_inTransition = false;
            m_publishedState = m_state;
            m_running = m_state == State_Running;
        }
        // Called after the event lock is released, so a woken thread can take it at once.
        m_eventChanged.notify_all();
    }

    // Graph lock: first in the graph's lock order (see the class comment).
    CCritSec m_stateLock;
    // Kept in the order the filters were added, which decides which renderer Render tries first
    // and which filter supplies the clock.
    std::vector<Entry> m_filters;
    FILTER_STATE m_state = State_Stopped;
    // Where the next start from Stopped begins; while streaming, also the fallback when no filter
    // can tell the position.
    REFERENCE_TIME m_position = 0;
    CComPtr<IReferenceClock> m_clock;
    bool m_clockChosen = false;  // SetSyncSource was called: keep its choice, even none

    // Event lock: after the graph lock; guards everything below.
    std::mutex m_eventLock;
    std::condition_variable m_eventChanged;
    bool m_inTransition = false;
    FILTER_STATE m_targetState = State_Stopped;
    FILTER_STATE m_publishedState = State_Stopped;
    // Follows m_state at the end of each transition and is true only for Running, so
    // WaitForCompletion needn't take the graph lock.
    bool m_running = false;
    bool m_completed = false;
    // Renderers with a connected input, counted at the last start from Stopped.
    LONG m_rendererCount = 0;
    std::set<LONG_PTR> m_completedBy;
};

}  // namespace

HRESULT CreateFilterGraph(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An outer object must ask for IUnknown first, as COM aggregation requires: it needs the inner
    // object's own IUnknown to control its lifetime.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    auto* graph = new CFilterGraph(outer);
    // The temporary reference keeps the graph alive during the query. If the query fails, the
    // release below is the last one and destroys the graph; if it succeeds, the caller's reference
    // remains. The non-delegating calls count on the graph itself, not on an outer object.
    graph->NonDelegatingAddRef();
    HRESULT hr = graph->NonDelegatingQueryInterface(riid, ppv);
    graph->NonDelegatingRelease();
    return hr;
}
