#pragma once
// COleControl: the base of an OLE control. It answers the host's interfaces (IDispatch over
// the control's dispatch map, IPersistPropertyBag, IOleObject, IViewObject) and calls the
// virtual operations a control overrides: its dispatch map, property exchange, reset, drawing,
// class identifier, type library, control flags, misc status and user type name.
//
// A control is apartment-threaded: every call arrives on the thread that created it. It
// takes no lock of its own.
#include "platform/com/DispatchMap.h"
#include "platform/com/TypeLib.h"
#include "platform/olectl/OleInterfaces.h"
#include "platform/olectl/PropExchange.h"

class COleControlModule;
class COleControl;

using CDispatchMap = CDispatchMapOf<COleControl>;

class COleControl : public CUnknown,
                    public IDispatch,
                    public IPersistPropertyBag,
                    public IOleObject,
                    public IViewObject {
  public:
    // Control flags (GetControlFlags).
    enum ControlFlags : DWORD {
        fastBeginPaint = 0x1,
        clipPaintDC = 0x2,
        pointerInactive = 0x4,
        noFlickerActivate = 0x8,
        windowlessActivate = 0x10,
        canOptimizeDraw = 0x20,
    };

    COleControl();
    ~COleControl() override;

    DECLARE_IUNKNOWN
    // IDispatch (and the dispatch interface's own IID), IPersistPropertyBag, IOleObject, IViewObject.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IDispatch: one type info, the dispatch interface's in the control's type library.
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                   UINT* argErr) override;

    // IPersistPropertyBag: InitNew resets, Load and Save run DoPropExchange over the bag.
    HRESULT InitNew() override;
    HRESULT Load(IPropertyBag* bag, IErrorLog* log) override;
    HRESULT Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAllProperties) override;

    // IOleObject.
    HRESULT GetUserClassID(CLSID* clsid) override;
    HRESULT GetUserType(DWORD form, LPOLESTR* name) override;
    HRESULT GetMiscStatus(DWORD aspect, DWORD* status) override;

    // IViewObject: Draw clips to the bounds when the control flags ask for it, then OnDraw.
    HRESULT Draw(DWORD aspect, CDC* dc, const RECTL* bounds) override;
    HRESULT SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override;
    HRESULT GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override;

    // --- What a control overrides ---
    virtual const CDispatchMap& GetDispatchMap() const = 0;
    // The control's class identifier (also IPersistPropertyBag::GetClassID).
    HRESULT GetClassID(CLSID* clsid) override = 0;
    // The registered type library that holds the dispatch interface, for `lcid`.
    virtual HRESULT GetTypeLib(LCID lcid, ITypeLib** lib) = 0;
    // The base exchanges the extent and the stock properties.
    virtual void DoPropExchange(CPropExchange* px);
    // The base resets every property through DoPropExchange, then redraws.
    virtual void OnResetState();
    // The base draws nothing.
    virtual void OnDraw(CDC* dc, const RECT& bounds, const RECT& invalid);
    // The base asks for a clipped paint context.
    virtual DWORD GetControlFlags();
    virtual DWORD GetMiscStatus();
    // The id of the user type name in the module's string table.
    virtual UINT GetUserTypeNameID() = 0;

    // --- Services for the control ---
    // "_Version" through `px`; the version loaded is kept (GetVersionLoaded).
    BOOL ExchangeVersion(CPropExchange* px, DWORD versionDefault, BOOL convert = TRUE);
    // "_ExtentX" and "_ExtentY" (HIMETRIC).
    BOOL ExchangeExtent(CPropExchange* px);
    // "_StockProps": the set of stock properties the control persists (none here, so 0).
    BOOL ExchangeStockProps(CPropExchange* px);
    DWORD GetVersionLoaded() const { return m_dwVersionLoaded; }

    // The modified flag the container reads to know that the control has unsaved changes.
    void SetModifiedFlag(BOOL modified = TRUE) { m_bModified = modified; }
    BOOL IsModified() const { return m_bModified; }
    // Tells the host's advise sink that the picture changed.
    void InvalidateControl();
    // Names the dispatch interface the control answers to and its event interface (which
    // the host connects to; this framework fires nothing through it).
    void InitializeIIDs(const IID* dispatch, const IID* events);
    const IID& GetDispatchIID() const { return m_dispatchIid; }
    const IID& GetEventsIID() const { return m_eventsIid; }

    // The module whose factory made the control; it counts the control as a live object
    // until the control is destroyed. Called once, by the factory.
    void AttachModule(COleControlModule* module);
    COleControlModule* GetModule() const { return m_pModule; }

  private:
    HRESULT LoadTypeInfo(LCID lcid, ITypeInfo** info);

    IID m_dispatchIid = GUID_NULL;
    IID m_eventsIid = GUID_NULL;
    DWORD m_dwVersionLoaded = 0;
    LONG m_cxExtent;  // HIMETRIC
    LONG m_cyExtent;
    BOOL m_bModified = FALSE;
    CComPtr<IAdviseSink> m_adviseSink;
    DWORD m_adviseAspects = 0;
    DWORD m_adviseFlags = 0;
    COleControlModule* m_pModule = nullptr;
};
