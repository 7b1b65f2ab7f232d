/*
 * Gives filters and pins their shared behaviour: state changes, connection, enumeration and the
 * passing of samples between filters. Connect on one pin searches for a media type both sides
 * accept, calls ReceiveConnection on the other pin, and an output pin then settles the allocator
 * in CompleteConnect. Pause activates the connected pins, which commits the output allocator;
 * samples then travel from GetDeliveryBuffer through Deliver to the downstream Receive, directly
 * or through a queue. Stop deactivates the pins and decommits, which frees threads waiting for a
 * buffer. Connections can change only while stopped, and connection and state changes run under
 * m_pLock.
 */
#include "platform/filtergraph/BaseFilter.h"

#include <cstring>

namespace {

// Cuts the name to capacity - 1 characters and ends it with a zero: with a capacity of 4, "Audio"
// becomes "Aud". The capacity must be at least 1, or the subtraction wraps around.
void CopyName(WCHAR* target, const std::u16string& name, size_t capacity) {
    size_t n = name.size() < capacity - 1 ? name.size() : capacity - 1;
    std::memcpy(target, name.data(), n * sizeof(WCHAR));
    target[n] = 0;
}

std::u16string NameOf(LPCWSTR name) { return name ? std::u16string(name) : std::u16string(); }

}  // namespace

// --- CBaseFilter ---------------------------------------------------------------------------

CBaseFilter::CBaseFilter(const char* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid, HRESULT*)
    : CUnknown(name, outer), m_clsid(clsid), m_pLock(lock) {}

// The clock is the one interface released here; the graph and its event sink are held without
// references.
CBaseFilter::~CBaseFilter() {
    if (m_pClock) m_pClock->Release();
}

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // IBaseFilter derives from IMediaFilter, which derives from IPersist, so one pointer answers
    // all three.
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseFilter::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

// A failing pin does not end the loop: the rest are still deactivated, the first error is reported
// and the filter ends up stopped anyway. Unconnected pins are included, unlike in Pause.
HRESULT CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    HRESULT result = S_OK;
    if (m_State != State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin) continue;
            HRESULT hr = pin->Inactive();
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
    }
    m_State = State_Stopped;
    return result;
}

HRESULT CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    // Pins are activated only on the way up from stopped; from running, just the state changes. A
    // pin that fails to activate leaves the state at stopped.
    if (m_State == State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected()) continue;
            HRESULT hr = pin->Active();
            if (FAILED(hr)) return hr;
        }
    }
    m_State = State_Paused;
    return S_OK;
}

// The start time is stored first, so it is in place before any pin runs. A stopped filter passes
// through Pause, which activates the pins and takes m_pLock again on the same thread, so that lock
// has to be recursive.
HRESULT CBaseFilter::Run(REFERENCE_TIME start) {
    CAutoLock lock(m_pLock);
    m_tStart = start;
    if (m_State == State_Stopped) {
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    if (m_State != State_Running) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected()) continue;
            HRESULT hr = pin->Run(start);
            if (FAILED(hr)) return hr;
        }
    }
    m_State = State_Running;
    return S_OK;
}

// The timeout is ignored: the answer is the present state, at once, and a transition is not
// reported as still under way.
HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = m_State;
    return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* clock) {
    CAutoLock lock(m_pLock);
    // The new clock is referenced before the old one is released, so setting the same clock again
    // cannot drop its last reference.
    if (clock) clock->AddRef();
    if (m_pClock) m_pClock->Release();
    m_pClock = clock;
    return S_OK;
}

// Having no clock is not an error: the caller gets null with S_OK, and otherwise a reference to
// release.
HRESULT CBaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    CAutoLock lock(m_pLock);
    *clock = m_pClock;
    if (m_pClock) m_pClock->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** pins) {
    if (!pins) return E_POINTER;
    *pins = new CEnumPins(this, nullptr);
    return S_OK;
}

HRESULT CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (!id || !pin) return E_POINTER;
    *pin = nullptr;
    CAutoLock lock(m_pLock);
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* p = GetPin(i);
        // The match is exact, case included. When two pins share a name, the one with the lower
        // index wins.
        if (p && std::u16string_view(p->Name()) == std::u16string_view(id)) {
            *pin = p;
            p->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

// The caller must release pGraph when it is not null. A long name is cut to fit the fixed array.
HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    CAutoLock lock(m_pLock);
    CopyName(info->achName, m_filterName, MAX_FILTER_NAME);
    info->pGraph = m_pGraph;
    if (m_pGraph) m_pGraph->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    CAutoLock lock(m_pLock);
    m_pGraph = graph;
    // Cleared first, so a graph without an event sink, or a null graph when the filter leaves,
    // makes NotifyEvent answer E_NOTIMPL instead of using the former graph's sink.
    m_pSink = nullptr;
    if (graph) {
        IMediaEventSink* sink = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IID_PPV_ARGS(&sink))) && sink) {
            // Kept without a reference, like the graph pointer: the graph outlives its membership.
            m_pSink = sink;
            sink->Release();
        }
        m_filterName = NameOf(name);
    } else {
        m_filterName.clear();
    }
    return S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

HRESULT CBaseFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
    IMediaEventSink* sink = m_pSink;
    if (!sink) return E_NOTIMPL;
    // Fills in this filter as the sender of a completion when the caller gave none, so the sink
    // can tell which filter has finished. Other events pass unchanged.
    if (code == EC_COMPLETE && param2 == 0) param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(code, param1, param2);
}

BOOL CBaseFilter::IsActive() { return m_State != State_Stopped; }
BOOL CBaseFilter::IsStopped() { return m_State == State_Stopped; }

// --- CBasePin ------------------------------------------------------------------------------

CBasePin::CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT*, LPCWSTR pinName,
                   PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr), m_pinName(NameOf(pinName)), m_dir(direction), m_pLock(lock), m_pFilter(filter) {}

CBasePin::~CBasePin() {
    if (m_Connected) m_Connected->Release();
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A pin has no lifetime of its own: its references count on the filter's owner, so whoever holds a
// pin keeps the whole filter alive. Two connected pins of this kind therefore keep each other's
// filters alive until they are disconnected.
ULONG CBasePin::NonDelegatingAddRef() { return m_pFilter->GetOwner()->AddRef(); }
ULONG CBasePin::NonDelegatingRelease() { return m_pFilter->GetOwner()->Release(); }

// Runs CheckConnect once and then tries types. Each failure after that point goes through
// BreakConnect, since an output pin's CheckConnect has already stored the peer's input interface,
// which must be let go.
HRESULT CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
    if (!receivePin) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType wanted;
    if (mt) wanted = *mt;
    hr = AgreeMediaType(receivePin, mt ? &wanted : nullptr);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    return S_OK;
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* mt) {
    // A complete type is tried as it stands, with no search. A partial or absent one leads to the
    // two rounds below, where a partial type acts as a filter.
    if (mt && !mt->IsPartiallySpecified()) return AttemptConnection(receivePin, mt);
    HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int i = 0; i < 2; ++i) {
        // Picks whose types come first. With m_bTryMyTypesFirst set, round 0 gives true == true,
        // this pin's own list, and round 1 the peer's; with it clear the order is reversed.
        const bool mine = (i == 0) == (m_bTryMyTypesFirst != FALSE);
        IEnumMediaTypes* types = nullptr;
        HRESULT hr = mine ? EnumMediaTypes(&types) : receivePin->EnumMediaTypes(&types);
        if (FAILED(hr) || !types) continue;
        hr = TryMediaTypes(receivePin, mt, types);
        types->Release();
        if (SUCCEEDED(hr)) return S_OK;
        // Keeps the first telling error, so that a plain "no acceptable types" from the later
        // round does not hide it.
        if (failure == VFW_E_NO_ACCEPTABLE_TYPES) failure = hr;
    }
    return failure;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* mt, IEnumMediaTypes* types) {
    types->Reset();
    HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        AM_MEDIA_TYPE* next = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &next, &fetched) != S_OK || fetched != 1 || !next) break;
        CMediaType candidate(*next);
        // The candidate holds its own copy, so the enumerator's structure can go at once and no
        // later exit from the loop has to free it.
        DeleteMediaType(next);
        if (mt && !candidate.MatchesPartial(mt)) continue;
        HRESULT hr = AttemptConnection(receivePin, &candidate);
        if (SUCCEEDED(hr)) return S_OK;
        // A refusal of the type is the normal road; anything else is worth reporting.
        if (failure == VFW_E_NO_ACCEPTABLE_TYPES && hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED)
            failure = hr;
    }
    return failure;
}

// Tries one type from start to end. On failure it drops the peer but does not call BreakConnect:
// the next candidate still needs the input interface that CheckConnect found, and Connect cleans
// up when all have failed.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* mt) {
    HRESULT hr = CheckMediaType(mt);
    // Anything but S_OK is a refusal, so a success code such as S_FALSE is turned into a real
    // error; otherwise the caller would take it for a connection.
    if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    hr = SetMediaType(mt);
    if (FAILED(hr)) return hr;
    m_Connected = receivePin;
    m_Connected->AddRef();
    hr = receivePin->ReceiveConnection(this, mt);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(receivePin);
        if (SUCCEEDED(hr)) return S_OK;
        // The peer has already accepted at this point, so it has to be told to let go. When
        // ReceiveConnection itself fails there is nothing to undo on its side.
        receivePin->Disconnect();
    }
    m_Connected->Release();
    m_Connected = nullptr;
    return hr;
}

// The receiving half of AttemptConnection. It checks direction and type for itself, and it undoes
// its own changes on failure, because the connecting pin does not call Disconnect after a refusal.
HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
    if (!connector || !mt) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType type(*mt);
    hr = CheckMediaType(&type);
    if (hr != S_OK) {
        BreakConnect();
        return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Set before SetMediaType and CompleteConnect, so overrides of those can already reach the
    // peer through m_Connected.
    m_Connected = connector;
    m_Connected->AddRef();
    hr = SetMediaType(&type);
    if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
    if (FAILED(hr)) {
        m_Connected->Release();
        m_Connected = nullptr;
        BreakConnect();
        return hr;
    }
    return S_OK;
}

// The caller holds m_pLock. BreakConnect runs first, while m_Connected is still valid for an
// override that needs it. This clears one side only; the other pin needs its own Disconnect.
void CBasePin::DisconnectLocked() {
    BreakConnect();
    if (m_Connected) m_Connected->Release();
    m_Connected = nullptr;
    m_mt.InitMediaType();
}

HRESULT CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    // S_FALSE, not an error, so disconnecting twice does no harm.
    if (!m_Connected) return S_FALSE;
    DisconnectLocked();
    return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    CAutoLock lock(m_pLock);
    *pin = m_Connected;
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    m_Connected->AddRef();
    return S_OK;
}

// On success the caller owns the copy, including its format block. Without a connection the
// structure is zeroed, so it holds no stray pointers for the caller to free.
HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_Connected) {
        *mt = AM_MEDIA_TYPE{};
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(mt, &m_mt);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    info->pFilter = m_pFilter;
    // The caller receives this reference and must release pFilter.
    m_pFilter->AddRef();
    info->dir = m_dir;
    CopyName(info->achName, m_pinName, MAX_PIN_NAME);
    return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* dir) {
    if (!dir) return E_POINTER;
    *dir = m_dir;
    return S_OK;
}

HRESULT CBasePin::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    // Counts the terminating zero too: a two-character name takes three units. The caller frees
    // the string with CoTaskMemFree.
    const size_t bytes = (m_pinName.size() + 1) * sizeof(WCHAR);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id) return E_OUTOFMEMORY;
    std::memcpy(*id, m_pinName.c_str(), bytes);
    return S_OK;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    CMediaType type(*mt);
    // Errors from the check are folded into S_FALSE, so the caller gets a plain yes or no.
    return CheckMediaType(&type) == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (!types) return E_POINTER;
    *types = new CEnumMediaTypes(this, nullptr);
    return S_OK;
}

HRESULT CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    m_tStart = start;
    m_tStop = stop;
    m_dRate = rate;
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = m_mt.Set(*mt);
    return hr;
}

HRESULT CBasePin::CheckConnect(IPin* pin) {
    PIN_DIRECTION dir;
    HRESULT hr = pin->QueryDirection(&dir);
    if (FAILED(hr)) return hr;
    // Two pins of the same direction cannot be joined: one must give the samples and the other
    // take them.
    return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }
HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }

// By default a pin offers no types. The enumerator ends on any answer but S_OK, so this pin's
// round in AgreeMediaType then finds nothing and the peer's list decides.
HRESULT CBasePin::GetMediaType(int position, CMediaType*) { return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS; }

// --- enumerators ---------------------------------------------------------------------------

CEnumPins::CEnumPins(CBaseFilter* filter, CEnumPins* copyFrom) : m_filter(filter) {
    // The filter is held for the enumerator's whole life. A clone copies the pin list and position
    // instead of reading the filter again, so it carries on from the same place even if the
    // filter's pins have changed.
    m_filter->AddRef();
    if (copyFrom) {
        m_pins = copyFrom->m_pins;
        for (IPin* p : m_pins) p->AddRef();
        m_position = copyFrom->m_position;
    } else {
        Snapshot();
    }
}

CEnumPins::~CEnumPins() {
    // Pins go before the filter, because releasing a CBasePin runs through its filter, which must
    // still exist.
    for (IPin* p : m_pins) p->Release();
    m_filter->Release();
}

// Takes a referenced list of the pins under the filter's state lock, so that Next and Skip work
// without the lock and are not disturbed when pins come or go.
void CEnumPins::Snapshot() {
    for (IPin* p : m_pins) p->Release();
    m_pins.clear();
    CAutoLock lock(m_filter->pStateLock());
    for (int i = 0; i < m_filter->GetPinCount(); ++i) {
        if (CBasePin* pin = m_filter->GetPin(i)) {
            pin->AddRef();
            m_pins.push_back(pin);
        }
    }
    m_position = 0;
}

// A null fetched is allowed only for a count of 1, where the return code says enough. With three
// pins and position 2, asking for 2 gives one pin, fetched = 1 and S_FALSE.
HRESULT CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
    if (!pins) return E_POINTER;
    if (!fetched && count != 1) return E_POINTER;
    ULONG n = 0;
    while (n < count && m_position < m_pins.size()) {
        pins[n] = m_pins[m_position++];
        pins[n]->AddRef();
        ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
}

HRESULT CEnumPins::Skip(ULONG count) {
    // Comparing with what is left avoids an overflowing sum and keeps the position within the
    // list. With three pins at position 1, skipping 2 succeeds, while skipping 3 stops at the end
    // with S_FALSE.
    if (m_pins.size() - m_position < count) {
        m_position = m_pins.size();
        return S_FALSE;
    }
    m_position += count;
    return S_OK;
}

// Reads the pins afresh, so a reset also picks up those added or removed since the last snapshot.
HRESULT CEnumPins::Reset() {
    Snapshot();
    return S_OK;
}

HRESULT CEnumPins::Clone(IEnumPins** copy) {
    if (!copy) return E_POINTER;
    *copy = new CEnumPins(m_filter, this);
    return S_OK;
}

// Unlike CEnumPins this keeps no list, just a position; the pin is asked for each type when it is
// wanted, so changes in what it offers show up midway.
CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, CEnumMediaTypes* copyFrom) : m_pin(pin) {
    m_pin->AddRef();
    if (copyFrom) m_position = copyFrom->m_position;
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pin->Release(); }

// Each returned type is a separate copy that the caller frees with DeleteMediaType. The list ends
// at the first position where the pin's GetMediaType does not answer S_OK.
HRESULT CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
    if (!types) return E_POINTER;
    if (!fetched && count != 1) return E_POINTER;
    ULONG n = 0;
    while (n < count) {
        CMediaType mt;
        if (m_pin->GetMediaType(m_position, &mt) != S_OK) break;
        ++m_position;
        AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
        if (!copy) break;
        types[n++] = copy;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
}

// The number of types is not known here, so skipping past the end still gives S_OK and shows up as
// S_FALSE in the following Next.
HRESULT CEnumMediaTypes::Skip(ULONG count) {
    m_position += static_cast<int>(count);
    return S_OK;
}

HRESULT CEnumMediaTypes::Reset() {
    m_position = 0;
    return S_OK;
}

HRESULT CEnumMediaTypes::Clone(IEnumMediaTypes** copy) {
    if (!copy) return E_POINTER;
    *copy = new CEnumMediaTypes(m_pin, this);
    return S_OK;
}

// --- CBaseInputPin -------------------------------------------------------------------------

CBaseInputPin::CBaseInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                             LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, result, pinName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
    if (m_pAllocator) m_pAllocator->Release();
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    // Created on first request and kept, so later calls return the same allocator. The reference
    // from the query becomes the pin's own, and the caller gets a second one below.
    if (!m_pAllocator) {
        HRESULT hr = S_OK;
        auto* created = new CMemAllocator("input allocator", nullptr, &hr);
        hr = created->NonDelegatingQueryInterface(IID_PPV_ARGS(&m_pAllocator));
        if (FAILED(hr)) {
            delete created;
            *allocator = nullptr;
            return hr;
        }
    }
    *allocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    if (!allocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    // Referenced before the old one is released, because DecideAllocator often passes back the
    // very allocator that GetAllocator handed out.
    allocator->AddRef();
    if (m_pAllocator) m_pAllocator->Release();
    m_pAllocator = allocator;
    m_bReadOnly = readOnly;
    return S_OK;
}

// Means no special wishes. DecideAllocator ignores the result and starts from a zeroed structure,
// so it goes on with an alignment of 1.
HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

// Flushing gives S_FALSE, which is not a failure code, so callers must compare with S_OK;
// SUCCEEDED would let samples through during a flush. Flushing is tested before the runtime error
// and hides it.
HRESULT CBaseInputPin::CheckStreaming() {
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    if (IsStopped()) return VFW_E_WRONG_STATE;
    if (m_bFlushing) return S_FALSE;
    if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

// Does the checks that come before the data is used: the streaming state and a type change carried
// by the sample. It does not read the sample's bytes, so a derived pin calls this first and goes
// on only with S_OK.
HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    AM_MEDIA_TYPE* changed = nullptr;
    if (sample->GetMediaType(&changed) == S_OK && changed) {
        CMediaType type(*changed);
        DeleteMediaType(changed);
        if (CheckMediaType(&type) != S_OK) {
            // After a type it cannot take, the pin refuses further samples and the end of stream
            // until EndFlush, Active or Inactive clears the flag.
            m_bRunTimeError = TRUE;
            return VFW_E_INVALIDMEDIATYPE;
        }
        hr = SetMediaType(&type);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Stops at the first answer other than S_OK and counts only the samples taken before it. If the
// third of five meets a flush, processed is 2 and the result is S_FALSE.
HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
    if (!samples || !processed) return E_POINTER;
    *processed = 0;
    HRESULT hr = S_OK;
    while (*processed < count) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK) break;
        ++*processed;
    }
    return hr;
}

// S_OK here means that Receive may block, which is the careful answer for a pin that does not know
// what its derived class does.
HRESULT CBaseInputPin::ReceiveCanBlock() { return S_OK; }

HRESULT CBaseInputPin::BeginFlush() {
    m_bFlushing = TRUE;
    return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
    // A flush also wipes the runtime error, giving the stream a fresh start.
    m_bFlushing = FALSE;
    m_bRunTimeError = FALSE;
    return S_OK;
}

HRESULT CBaseInputPin::EndOfStream() { return CheckStreaming(); }

HRESULT CBaseInputPin::CheckConnect(IPin* pin) { return CBasePin::CheckConnect(pin); }

HRESULT CBaseInputPin::BreakConnect() {
    if (m_pAllocator) {
        // Decommitting before the release wakes threads waiting in the allocator, which others may
        // still hold references to.
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    m_bReadOnly = FALSE;
    return S_OK;
}

HRESULT CBaseInputPin::Active() {
    m_bFlushing = FALSE;
    m_bRunTimeError = FALSE;
    return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
    m_bRunTimeError = FALSE;
    m_bFlushing = FALSE;
    // Makes an upstream thread that waits for a buffer return with an error, so stopping does not
    // hang on it.
    if (m_pAllocator) m_pAllocator->Decommit();
    return S_OK;
}

// --- CBaseOutputPin ------------------------------------------------------------------------

CBaseOutputPin::CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                               LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, result, pinName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
    if (m_pAllocator) m_pAllocator->Release();
    if (m_pInputPin) m_pInputPin->Release();
}

// Besides the direction, the peer must offer IMemInputPin, the interface samples are delivered
// through. The reference from the query is kept in m_pInputPin until BreakConnect or the next
// check replaces it.
HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr)) return hr;
    IMemInputPin* input = nullptr;
    if (FAILED(pin->QueryInterface(IID_PPV_ARGS(&input))) || !input) return VFW_E_NO_TRANSPORT;
    if (m_pInputPin) m_pInputPin->Release();
    m_pInputPin = input;
    return S_OK;
}

// Runs after the peer has accepted the type, so buffer sizes can be chosen for the agreed format.
// An error here makes AttemptConnection undo the connection.
HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
    if (!m_pInputPin) return VFW_E_NO_TRANSPORT;
    return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_pAllocator) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) {
    HRESULT hr = S_OK;
    auto* created = new CMemAllocator("output allocator", nullptr, &hr);
    hr = created->NonDelegatingQueryInterface(IID_PPV_ARGS(allocator));
    if (FAILED(hr)) delete created;
    return hr;
}

// Tries the downstream pin's allocator first and this pin's own second. An allocator counts as
// chosen once DecideBufferSize and NotifyAllocator have both succeeded; if neither gets that far,
// the pointer is left null and the second attempt's error is returned.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    if (*allocator) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    ALLOCATOR_PROPERTIES required{};
    pin->GetAllocatorRequirements(&required);
    if (required.cbAlign == 0) required.cbAlign = 1;

    ALLOCATOR_PROPERTIES props = required;
    HRESULT hr = pin->GetAllocator(allocator);
    if (SUCCEEDED(hr) && *allocator) {
        hr = DecideBufferSize(*allocator, &props);
        if (SUCCEEDED(hr)) {
            hr = pin->NotifyAllocator(*allocator, FALSE);
            if (SUCCEEDED(hr)) return S_OK;
        }
    }
    if (*allocator) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    // Starts again from the peer's wishes, since the first DecideBufferSize may have changed
    // props.
    props = required;
    hr = InitAllocator(allocator);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*allocator, &props);
        if (SUCCEEDED(hr)) {
            hr = pin->NotifyAllocator(*allocator, FALSE);
            if (SUCCEEDED(hr)) return S_OK;
        }
    }
    if (*allocator) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    return hr;
}

HRESULT CBaseOutputPin::Active() {
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    // Buffers must exist before any streaming thread asks for one, so the commit comes ahead of
    // starting the queue.
    HRESULT hr = m_pAllocator->Commit();
    if (FAILED(hr)) return hr;
    if (m_queueWhenUnclocked && m_pFilter->IsUnclocked() && m_Connected && m_pInputPin) {
        hr = m_queue.Start(m_Connected, m_pInputPin, m_pAllocator);
        if (FAILED(hr)) return hr;
        // Set only after Start has succeeded, so Deliver does not send samples into a queue that
        // is not running.
        m_queuing = true;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::Inactive() {
    // The decommit comes first, so a thread blocked in GetDeliveryBuffer wakes up before the queue
    // is stopped.
    if (m_pAllocator) m_pAllocator->Decommit();
    // A streaming thread still on its way out delivers straight to the downstream pin, which
    // is stopped or flushing by now and refuses the sample.
    if (m_queuing.exchange(false)) m_queue.Stop();
    return S_OK;
}

// May block until a downstream filter releases a sample, unless the flags hold AM_GBF_NOWAIT. On
// success the caller owns one reference and must release it after Deliver.
HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                          DWORD flags) {
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->GetBuffer(sample, start, end, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
    if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
    // Samples, end of stream, flushes and segments all choose their route by this same flag.
    // Sending one kind around the queue would let it overtake samples still waiting there.
    if (m_queuing) return m_queue.Receive(sample);
    return m_pInputPin->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    if (m_queuing) return m_queue.EndOfStream();
    // Stream control goes through the peer's IPin, while samples go through its IMemInputPin; both
    // belong to the same connection.
    return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    if (m_queuing) return m_queue.BeginFlush();
    return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    if (m_queuing) return m_queue.EndFlush();
    return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    if (m_queuing) return m_queue.NewSegment(start, stop, rate);
    return m_Connected->NewSegment(start, stop, rate);
}
