#pragma once
// The OLE interfaces a control host uses besides IDispatch, as far as the hosts here need
// them: persistence through a property bag (the host's design data), the object's user type
// and status bits, and design-time drawing with a view-change notification.
#include "platform/com/Automation.h"
#include "platform/com/Moniker.h"

struct RECT {
    LONG left, top, right, bottom;
};
using RECTL = RECT;
// 0x00BBGGRR.
using COLORREF = DWORD;
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return r | (g << 8) | (static_cast<DWORD>(b) << 16); }

// The painter a host hands to IViewObject::Draw (a device context). Coordinates are the
// host's pixels.
class CDC {
  public:
    virtual ~CDC() = default;
    virtual void FillRect(const RECT& rect, COLORREF colour) = 0;
    // An ellipse inscribed in `rect`: a one-pixel black outline around a white interior (the
    // default pen and brush of a fresh device context).
    virtual void Ellipse(const RECT& rect) = 0;
    // Later drawing stays inside `rect` as well as inside any earlier clip.
    virtual void IntersectClipRect(const RECT& rect) = 0;
};

inline constexpr IID IID_IPersistPropertyBag{
    0x46036F8D, 0x156F, 0x4AD5, {0xA2, 0xE6, 0x7C, 0xAA, 0x18, 0xBA, 0xC9, 0xF0}};
inline constexpr IID IID_IOleObject{0x74FB9CE6, 0xE248, 0x4B03, {0xBF, 0x74, 0xE0, 0x66, 0xFC, 0x0E, 0x66, 0x61}};
inline constexpr IID IID_IViewObject{0xA2DC090A, 0x74EC, 0x4C04, {0x8F, 0x4E, 0xBA, 0x89, 0x0B, 0xBC, 0xE3, 0x17}};
inline constexpr IID IID_IAdviseSink{0x9AE3358A, 0x2465, 0x4CB0, {0xB4, 0x55, 0xC0, 0x59, 0xF1, 0x2C, 0x42, 0x04}};

struct IPersistPropertyBag : IUnknown {
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
    // A new control: every persisted property at its default.
    virtual HRESULT InitNew() = 0;
    // Properties missing from the bag keep their defaults.
    virtual HRESULT Load(IPropertyBag* bag, IErrorLog* log) = 0;
    // `clearDirty`: the control counts as unmodified afterwards.
    virtual HRESULT Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAllProperties) = 0;
};
DECLARE_INTERFACE_IID(IPersistPropertyBag);

// User-type forms and status aspects.
constexpr DWORD USERCLASSTYPE_FULL = 1;
constexpr DWORD USERCLASSTYPE_SHORT = 2;
constexpr DWORD USERCLASSTYPE_APPNAME = 3;
constexpr DWORD DVASPECT_CONTENT = 1;

// Misc status bits.
constexpr DWORD OLEMISC_RECOMPOSEONRESIZE = 0x1;
constexpr DWORD OLEMISC_CANTLINKINSIDE = 0x10;
constexpr DWORD OLEMISC_INSIDEOUT = 0x80;
constexpr DWORD OLEMISC_ACTIVATEWHENVISIBLE = 0x100;
constexpr DWORD OLEMISC_INVISIBLEATRUNTIME = 0x400;
constexpr DWORD OLEMISC_SETCLIENTSITEFIRST = 0x20000;

struct IOleObject : IUnknown {
    virtual HRESULT GetUserClassID(CLSID* clsid) = 0;
    // The name in task memory (CoTaskMemFree).
    virtual HRESULT GetUserType(DWORD form, LPOLESTR* name) = 0;
    virtual HRESULT GetMiscStatus(DWORD aspect, DWORD* status) = 0;
};
DECLARE_INTERFACE_IID(IOleObject);

struct IAdviseSink : IUnknown {
    // The object's picture changed; the host redraws it.
    virtual void OnViewChange(DWORD aspect, LONG index) = 0;
};
DECLARE_INTERFACE_IID(IAdviseSink);

struct IViewObject : IUnknown {
    // Draws the object into `bounds` on the host's painter.
    virtual HRESULT Draw(DWORD aspect, CDC* dc, const RECTL* bounds) = 0;
    // One sink; null removes it. The object holds a reference to it.
    virtual HRESULT SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) = 0;
    virtual HRESULT GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) = 0;
};
DECLARE_INTERFACE_IID(IViewObject);
