/*
 * Adds the standard font members to a dispatch table supplied by the caller, and reads a font back
 * from an object that has such members. The added handlers share one pair of callbacks: a get
 * reads the font and returns one part, a put converts and checks the value, then reads the font,
 * changes that part and writes the whole back. No font is stored here, so each access sees what
 * `read` returns at that moment.
 */
#include "platform/toolkit/FontMembers.h"

#include <memory>
#include <string>

#include "platform/toolkit/Errors.h"

namespace {

constexpr SHORT kRegular = 400;
constexpr SHORT kBold = 700;

// Reads property `id` of `object` converted by `convert`; false (and `out` as it was) when the
// object or the conversion fails.
template <class T, class Convert>
bool ReadProperty(IDispatch* object, DISPID id, Convert convert, T* out, HRESULT* failure = nullptr) {
    DISPPARAMS none{};
    VARIANT value;
    // Needed before the call, since the variant is cleared below whether or not the object filled
    // it.
    VariantInit(&value);
    HRESULT hr = object->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    if (SUCCEEDED(hr)) hr = convert(&value, out);
    // Frees what the object returned, such as the name's string; `convert` has already made its
    // own copy.
    VariantClear(&value);
    if (failure) *failure = hr;
    return SUCCEEDED(hr);
}

// The callbacks behind the added members. Both are called without a test for being empty, so both
// must be set, and whatever they refer to must live as long as the table's handlers.
struct FontAccess {
    std::function<StdFont()> read;
    std::function<void(const StdFont&)> write;
};

// A member whose value converts as `convert` gives it, is returned by `give`, and is read from and
// written into the font by `get` and `set`; `valid` refuses a value.
template <class T, class Convert, class Give, class Get, class Set, class Valid>
void AddMember(DispatchTable& table, const std::shared_ptr<FontAccess>& font, DISPID id, const char* name,
               Convert convert, Give give, Get get, Set set, Valid valid) {
    // The zero means no index arguments. Each handler holds its own share of `font`, so the
    // callbacks last until the final handler is gone.
    table.AddProperty(
        id, name, 0, [font, give, get](const DispatchArgs&, VARIANT* r) { return give(r, get(font->read())), S_OK; },
        [font, convert, set, valid](const DispatchArgs&, const VARIANT& v) {
            T value{};
            HRESULT hr = convert(&v, &value);
            // Conversion and check both come before the font is read, so a refused value never
            // reaches `write`.
            if (SUCCEEDED(hr) && !valid(value)) hr = CTL_E_INVALIDPROPERTYVALUE;
            if (FAILED(hr)) return hr;
            // Read afresh at every put: the other attributes are written back as they are now, not
            // as they were when the member was added.
            StdFont changed = font->read();
            set(changed, value);
            font->write(changed);
            return S_OK;
        });
}

// A flag accepts either value once it has converted, so its check lets everything through.
template <class Get, class Set>
void AddFlag(DispatchTable& table, const std::shared_ptr<FontAccess>& font, DISPID id, const char* name, Get get,
             Set set) {
    AddMember<bool>(table, font, id, name, DispatchArgs::ToBool, ReturnBool, get, set, [](bool) { return true; });
}

}  // namespace

void AddFontMembers(DispatchTable& table, std::function<StdFont()> read, std::function<void(const StdFont&)> write) {
    auto font = std::make_shared<FontAccess>(FontAccess{std::move(read), std::move(write)});
    AddMember<std::string>(
        table, font, FontDispid::Name, "Name", DispatchArgs::ToString, ReturnString,
        [](const StdFont& f) { return f.Name; }, [](StdFont& f, const std::string& v) { f.Name = v; },
        [](const std::string&) { return true; });
    // The test `v > 0` refuses zero, negative sizes and NaN with CTL_E_INVALIDPROPERTYVALUE.
    AddMember<double>(
        table, font, FontDispid::Size, "Size", DispatchArgs::ToDouble, ReturnDouble,
        [](const StdFont& f) { return f.Size; }, [](StdFont& f, double v) { f.Size = v; },
        [](double v) { return v > 0; });
    // Bold and Weight share one field. A weight of 650 reads as not bold, and putting False on it
    // sets 400, so the finer weight is lost.
    AddFlag(
        table, font, FontDispid::Bold, "Bold", [](const StdFont& f) { return f.Weight >= kBold; },
        [](StdFont& f, bool v) { f.Weight = v ? kBold : kRegular; });
    AddFlag(
        table, font, FontDispid::Italic, "Italic", [](const StdFont& f) { return f.Italic; },
        [](StdFont& f, bool v) { f.Italic = v; });
    AddFlag(
        table, font, FontDispid::Underline, "Underline", [](const StdFont& f) { return f.Underline; },
        [](StdFont& f, bool v) { f.Underline = v; });
    AddFlag(
        table, font, FontDispid::Strikethrough, "Strikethrough", [](const StdFont& f) { return f.Strikethrough; },
        [](StdFont& f, bool v) { f.Strikethrough = v; });
    AddMember<SHORT>(
        table, font, FontDispid::Weight, "Weight", DispatchArgs::ToShort, ReturnShort,
        [](const StdFont& f) { return f.Weight; }, [](StdFont& f, SHORT v) { f.Weight = v; },
        [](SHORT v) { return v >= 1 && v <= 1000; });
}

// The name and size are required, and a failure of either is returned with `out` untouched. The
// others are read without looking at the result, so a missing one leaves the default of a new
// StdFont.
HRESULT FontFromDispatch(IDispatch* font, StdFont* out) {
    if (!font || !out) return E_POINTER;
    StdFont read;
    HRESULT hr = S_OK;
    if (!ReadProperty(font, FontDispid::Name, DispatchArgs::ToString, &read.Name, &hr)) return hr;
    if (!ReadProperty(font, FontDispid::Size, DispatchArgs::ToDouble, &read.Size, &hr)) return hr;
    bool bold = false;
    // The weight says more than Bold and is tried first; Bold is read only when that fails, giving
    // 700 or 400.
    if (!ReadProperty(font, FontDispid::Weight, DispatchArgs::ToShort, &read.Weight) &&
        ReadProperty(font, FontDispid::Bold, DispatchArgs::ToBool, &bold))
        read.Weight = bold ? kBold : kRegular;
    ReadProperty(font, FontDispid::Italic, DispatchArgs::ToBool, &read.Italic);
    ReadProperty(font, FontDispid::Underline, DispatchArgs::ToBool, &read.Underline);
    ReadProperty(font, FontDispid::Strikethrough, DispatchArgs::ToBool, &read.Strikethrough);
    *out = read;
    return S_OK;
}
