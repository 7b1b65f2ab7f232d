/*
 * Serves a font as an automation object and reads fonts back from such objects. The constructor
 * fills a member table whose getters take the font from Current and whose putters convert the
 * value, check it where needed and go through Change. Those two decide where the font lives: with
 * the owner's callbacks while attached, in m_kept after Detach. FontFromDispatch works the other
 * way, calling a foreign object's properties by identifier.
 */
#include "platform/toolkit/FontDispatch.h"

#include <algorithm>
#include <string>

#include "platform/toolkit/Errors.h"

namespace {

constexpr SHORT kRegular = 400;
constexpr SHORT kBold = 700;

// Reads property `id` of `object` into `value`.
HRESULT GetProperty(IDispatch* object, DISPID id, VARIANT* value) {
    DISPPARAMS none{};
    // Initialised even though the call may fail, because ReadProperty clears the variant in either
    // case.
    VariantInit(value);
    // No exception record is passed, so an object served by a DispatchTable returns the member's
    // own error code instead of DISP_E_EXCEPTION.
    return object->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
}

// `convert` runs only after a successful read and writes `out` only when it succeeds itself, so a
// failed read leaves the caller's default in place. `failure`, if given, receives the result of
// whichever step came last.
template <class T, class Convert>
bool ReadProperty(IDispatch* object, DISPID id, Convert convert, T* out, HRESULT* failure = nullptr) {
    VARIANT value;
    HRESULT hr = GetProperty(object, id, &value);
    if (SUCCEEDED(hr)) hr = convert(&value, out);
    VariantClear(&value);
    if (failure) *failure = hr;
    return SUCCEEDED(hr);
}

}  // namespace

FontDispatch::FontDispatch(std::function<StdFont()> read, std::function<void(const StdFont&)> write)
    : CUnknown("FontDispatch"), m_read(std::move(read)), m_write(std::move(write)) {
    // Builds the getter and putter of a string member from two small accessors. They are captured
    // by copy because the handlers outlive this constructor; `this` is fine to capture since the
    // table is a member of the same object.
    auto text = [this](auto get, auto set) {
        return std::pair{DispatchGetter([this, get](const DispatchArgs&, VARIANT* r) {
                             return ReturnString(r, get(Current())), S_OK;
                         }),
                         DispatchPutter([this, set](const DispatchArgs&, const VARIANT& v) {
                             std::string value;
                             HRESULT hr = DispatchArgs::ToString(&v, &value);
                             // `value` can be captured by reference because Change runs the
                             // function before it returns.
                             return FAILED(hr) ? hr : Change([&](StdFont& f) { set(f, value); });
                         })};
    };
    auto flag = [this](auto get, auto set) {
        return std::pair{DispatchGetter([this, get](const DispatchArgs&, VARIANT* r) {
                             return ReturnBool(r, get(Current())), S_OK;
                         }),
                         DispatchPutter([this, set](const DispatchArgs&, const VARIANT& v) {
                             bool value;
                             HRESULT hr = DispatchArgs::ToBool(&v, &value);
                             return FAILED(hr) ? hr : Change([&](StdFont& f) { set(f, value); });
                         })};
    };
    auto add = [this](DISPID id, const char* name, auto members) {
        m_members.AddProperty(id, name, 0, std::move(members.first), std::move(members.second));
    };
    add(FontDispid::Name, "Name",
        text([](const StdFont& f) { return f.Name; }, [](StdFont& f, const std::string& v) { f.Name = v; }));
    m_members.AddProperty(
        FontDispid::Size, "Size", 0,
        [this](const DispatchArgs&, VARIANT* r) { return ReturnDouble(r, Current().Size), S_OK; },
        [this](const DispatchArgs&, const VARIANT& v) {
            double size;
            HRESULT hr = DispatchArgs::ToDouble(&v, &size);
            // Written as a negated comparison so that NaN is refused along with zero and negative
            // sizes.
            if (SUCCEEDED(hr) && !(size > 0)) hr = CTL_E_INVALIDPROPERTYVALUE;
            return FAILED(hr) ? hr : Change([size](StdFont& f) { f.Size = size; });
        });
    // Bold is a view of the weight, not a field of its own: 600 reads as not bold, and putting
    // True over 900 lowers it to 700.
    add(FontDispid::Bold, "Bold",
        flag([](const StdFont& f) { return f.Weight >= kBold; },
             [](StdFont& f, bool v) { f.Weight = v ? kBold : kRegular; }));
    add(FontDispid::Italic, "Italic",
        flag([](const StdFont& f) { return f.Italic; }, [](StdFont& f, bool v) { f.Italic = v; }));
    add(FontDispid::Underline, "Underline",
        flag([](const StdFont& f) { return f.Underline; }, [](StdFont& f, bool v) { f.Underline = v; }));
    add(FontDispid::Strikethrough, "Strikethrough",
        flag([](const StdFont& f) { return f.Strikethrough; }, [](StdFont& f, bool v) { f.Strikethrough = v; }));
    m_members.AddProperty(
        FontDispid::Weight, "Weight", 0,
        [this](const DispatchArgs&, VARIANT* r) { return ReturnShort(r, Current().Weight), S_OK; },
        [this](const DispatchArgs&, const VARIANT& v) {
            SHORT weight;
            HRESULT hr = DispatchArgs::ToShort(&v, &weight);
            // Both ends are allowed: 1 and 1000 pass, 0 and 1001 are refused.
            if (SUCCEEDED(hr) && (weight < 1 || weight > 1000)) hr = CTL_E_INVALIDPROPERTYVALUE;
            return FAILED(hr) ? hr : Change([weight](StdFont& f) { f.Weight = weight; });
        });
}

void FontDispatch::Detach() {
    // The font must be fetched while m_read is still set; after that Current would return the old
    // m_kept. A second Detach merely copies m_kept to itself.
    m_kept = Current();
    m_read = nullptr;
    m_write = nullptr;
}

StdFont FontDispatch::Current() const { return m_read ? m_read() : m_kept; }

// Reads the whole font, alters one part and hands the whole back, so the other attributes keep the
// owner's present values. While attached m_kept is not updated; Detach fills it.
HRESULT FontDispatch::Change(const std::function<void(StdFont&)>& change) {
    StdFont font = Current();
    change(font);
    if (m_write)
        m_write(font);
    else
        m_kept = font;
    return S_OK;
}

HRESULT FontDispatch::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IDispatch) return GetInterface(static_cast<IDispatch*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT FontDispatch::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT FontDispatch::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
}

HRESULT FontDispatch::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    return m_members.GetIDsOfNames(names, count, ids);
}

HRESULT FontDispatch::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* excep, UINT* argErr) {
    if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (argErr) *argErr = 0;
    return m_members.Invoke(id, flags, params, result, excep);
}

// Works on a local font, so `out` is written only when the name and size were both read. The
// remaining members are optional and keep StdFont's defaults when they fail.
HRESULT FontFromDispatch(IDispatch* font, StdFont* out) {
    if (!font || !out) return E_POINTER;
    StdFont read;
    HRESULT hr = S_OK;
    if (!ReadProperty(font, FontDispid::Name, DispatchArgs::ToString, &read.Name, &hr)) return hr;
    if (!ReadProperty(font, FontDispid::Size, DispatchArgs::ToDouble, &read.Size, &hr)) return hr;
    bool bold = false;
    // Bold is asked for only if the weight cannot be read; if both fail the weight stays at 400.
    if (!ReadProperty(font, FontDispid::Weight, DispatchArgs::ToShort, &read.Weight) &&
        ReadProperty(font, FontDispid::Bold, DispatchArgs::ToBool, &bold))
        read.Weight = bold ? kBold : kRegular;
    ReadProperty(font, FontDispid::Italic, DispatchArgs::ToBool, &read.Italic);
    ReadProperty(font, FontDispid::Underline, DispatchArgs::ToBool, &read.Underline);
    ReadProperty(font, FontDispid::Strikethrough, DispatchArgs::ToBool, &read.Strikethrough);
    *out = read;
    return S_OK;
}
