/*
 * Implements the host-facing half of a control by turning interface calls into the virtual
 * operations that a derived control supplies. Name lookup and invocation go to the control's
 * dispatch map, while type information comes from its type library. Loading, saving and resetting
 * all run the one virtual DoPropExchange, and only the exchange object passed in decides the
 * direction. State changes reach the host through a single advise sink, which InvalidateControl
 * notifies. The factory attaches a module after construction, and the destructor reports back to
 * it.
 */
#include "platform/olectl/OleControl.h"

#include <cstring>

#include "platform/base/Text.h"
#include "platform/olectl/OleControlModule.h"

namespace {

// A new control's size: 100 by 50 pixels at 96 pixels per inch, in HIMETRIC (0.01 mm).
constexpr LONG kDefaultExtentX = 2646;
// 50 pixels / 96 per inch * 2540 HIMETRIC per inch = 1322.9, rounded to 1323; the width is 2645.8,
// rounded to 2646.
constexpr LONG kDefaultExtentY = 1323;

}  // namespace

COleControl::COleControl() : CUnknown("COleControl"), m_cxExtent(kDefaultExtentX), m_cyExtent(kDefaultExtentY) {}

COleControl::~COleControl() {
    // Balances the ObjectCreated call in AttachModule; a control that never got a module was never
    // counted.
    if (m_pModule) m_pModule->ObjectDestroyed();
}

HRESULT COleControl::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // Until InitializeIIDs names an interface, m_dispatchIid is GUID_NULL, so the second test
    // keeps a query for GUID_NULL from being answered as IDispatch.
    if (riid == IID_IDispatch || (riid == m_dispatchIid && riid != GUID_NULL))
        return GetInterface(static_cast<IDispatch*>(this), ppv);
    if (riid == IID_IPersistPropertyBag) return GetInterface(static_cast<IPersistPropertyBag*>(this), ppv);
    if (riid == IID_IOleObject) return GetInterface(static_cast<IOleObject*>(this), ppv);
    if (riid == IID_IViewObject) return GetInterface(static_cast<IViewObject*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

void COleControl::AttachModule(COleControlModule* module) {
    // The first module stays: a second attach would count the control twice, but the destructor
    // uncounts it once.
    if (m_pModule || !module) return;
    m_pModule = module;
    m_pModule->ObjectCreated();
}

void COleControl::InitializeIIDs(const IID* dispatch, const IID* events) {
    m_dispatchIid = dispatch ? *dispatch : GUID_NULL;
    m_eventsIid = events ? *events : GUID_NULL;
}

// --- IDispatch -----------------------------------------------------------------------------

HRESULT COleControl::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT COleControl::LoadTypeInfo(LCID lcid, ITypeInfo** info) {
    // The module's own type library must exist in this process before the registered one
    // can be loaded.
    if (m_pModule) {
        CComPtr<ITypeLib> resource;
        // Called for its effect only, so the result is dropped. The module keeps its own
        // reference, so the library outlives this local pointer.
        m_pModule->LoadTypeLibResource(&resource);
    }
    CComPtr<ITypeLib> lib;
    HRESULT hr = GetTypeLib(lcid, &lib);
    if (FAILED(hr)) return hr;
    return lib->GetTypeInfoOfGuid(m_dispatchIid, info);
}

HRESULT COleControl::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    // Index 0 is the only valid one, matching the count of 1 that GetTypeInfoCount reports.
    if (index != 0) return DISP_E_BADINDEX;
    return LoadTypeInfo(lcid, info);
}

HRESULT COleControl::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return DispatchGetIDsOfNames(GetDispatchMap().Desc(), names, count, ids);
}

HRESULT COleControl::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                            EXCEPINFO* excep, UINT* argErr) {
    return GetDispatchMap().Invoke(*this, id, riid, flags, params, result, excep, argErr);
}

// --- Persistence ---------------------------------------------------------------------------

HRESULT COleControl::InitNew() {
    OnResetState();
    // Cleared after the reset, so that a fresh control starts unmodified even if an override of
    // OnResetState sets the flag.
    SetModifiedFlag(FALSE);
    return S_OK;
}

HRESULT COleControl::Load(IPropertyBag* bag, IErrorLog*) {
    if (!bag) return E_POINTER;
    CPropbagPropExchange px(bag, TRUE);
    DoPropExchange(&px);
    InvalidateControl();
    SetModifiedFlag(FALSE);
    return S_OK;
}

HRESULT COleControl::Save(IPropertyBag* bag, BOOL clearDirty, BOOL) {
    if (!bag) return E_POINTER;
    CPropbagPropExchange px(bag, FALSE);
    DoPropExchange(&px);
    // With clearDirty FALSE the control still counts as changed, as when the host writes a copy.
    if (clearDirty) SetModifiedFlag(FALSE);
    return S_OK;
}

void COleControl::DoPropExchange(CPropExchange* px) {
    // An override that adds its own properties must still call this base version, or the size is
    // neither saved nor reset. The version is not exchanged here; a control calls ExchangeVersion
    // itself.
    ExchangeExtent(px);
    ExchangeStockProps(px);
}

BOOL COleControl::ExchangeVersion(CPropExchange* px, DWORD versionDefault, BOOL convert) {
    return px->ExchangeVersion(m_dwVersionLoaded, versionDefault, convert);
}

BOOL COleControl::ExchangeExtent(CPropExchange* px) {
    // Both exchanges run before the results are combined, so a failure on the width does not skip
    // the height.
    BOOL x = PX_Long(px, "_ExtentX", m_cxExtent, kDefaultExtentX);
    BOOL y = PX_Long(px, "_ExtentY", m_cyExtent, kDefaultExtentY);
    return x && y;
}

BOOL COleControl::ExchangeStockProps(CPropExchange* px) {
    // The set of stock properties this framework persists is empty.
    LONG stockProps = 0;
    // The exchange works on a local, so a value read from the bag is discarded.
    return PX_Long(px, "_StockProps", stockProps, 0);
}

void COleControl::OnResetState() {
    CResetPropExchange px;
    DoPropExchange(&px);
    InvalidateControl();
}

// --- IOleObject ----------------------------------------------------------------------------

HRESULT COleControl::GetUserClassID(CLSID* clsid) { return GetClassID(clsid); }

HRESULT COleControl::GetUserType(DWORD, LPOLESTR* name) {
    if (!name) return E_POINTER;
    *name = nullptr;
    const char* text = m_pModule ? m_pModule->LoadString(GetUserTypeNameID()) : nullptr;
    if (!text) return E_FAIL;
    std::u16string wide = Utf8ToUtf16(text);
    // One extra unit holds the terminator: a 4-unit name takes 5 * 2 = 10 bytes. The caller frees
    // the block with CoTaskMemFree.
    auto* copy = static_cast<OLECHAR*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
    *name = copy;
    return S_OK;
}

HRESULT COleControl::GetMiscStatus(DWORD, DWORD* status) {
    if (!status) return E_POINTER;
    *status = GetMiscStatus();
    return S_OK;
}

DWORD COleControl::GetMiscStatus() { return 0; }

DWORD COleControl::GetControlFlags() { return clipPaintDC; }

// --- Drawing -------------------------------------------------------------------------------

HRESULT COleControl::Draw(DWORD aspect, CDC* dc, const RECTL* bounds) {
    if (!dc || !bounds) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return E_INVALIDARG;
    if (GetControlFlags() & clipPaintDC) dc->IntersectClipRect(*bounds);
    // The whole bounds are also passed as the invalid area, so a control is always asked for a
    // full redraw.
    OnDraw(dc, *bounds, *bounds);
    return S_OK;
}

void COleControl::OnDraw(CDC*, const RECT&, const RECT&) {}

HRESULT COleControl::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) {
    // Replaces any earlier sink, since one is held at a time; null disconnects.
    m_adviseSink = sink;
    m_adviseAspects = aspects;
    m_adviseFlags = flags;
    return S_OK;
}

HRESULT COleControl::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
    if (aspects) *aspects = m_adviseAspects;
    if (flags) *flags = m_adviseFlags;
    if (sink) {
        *sink = m_adviseSink;
        // The caller receives its own reference and must release it.
        if (*sink) (*sink)->AddRef();
    }
    return S_OK;
}

void COleControl::InvalidateControl() {
    // Sinks that did not ask for the content aspect are not told. The -1 stands for the whole
    // picture.
    if (m_adviseSink && (m_adviseAspects & DVASPECT_CONTENT)) m_adviseSink->OnViewChange(DVASPECT_CONTENT, -1);
}
