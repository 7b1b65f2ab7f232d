/*
 * Implements the VARIANT lifecycle (initialise, clear, copy) and conversion between value types.
 * VariantChangeType builds its result in a temporary through Convert, which settles identical
 * types, empty, null and interface pointers first, then sends scalars on to StoreText, StoreReal
 * or StoreInteger, where the range checks sit. An object source is replaced by what its value
 * property returns and converted once more. The Store helpers write their target only on success
 * and free nothing it held, so it must come in initialised.
 */
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "platform/base/Text.h"
#include "platform/com/Automation.h"

namespace {

bool IsScalarIntegerType(VARTYPE vt) {
    switch (vt) {
        case VT_I2:
        case VT_I4:
        case VT_UI1:
        case VT_UI4:
        case VT_I8:
        case VT_INT:
        case VT_UINT:
            return true;
        default:
            return false;
    }
}

// VT_BYREF is stripped before the lookup, so a reference to a known type counts as known. This
// wider set decides what may be cleared or copied; it admits VT_ERROR, which IsConvertibleType
// rejects, so a missing-argument marker can be copied but not converted.
bool IsKnownType(VARTYPE vt) {
    if (vt & VT_BYREF) vt &= static_cast<VARTYPE>(~VT_BYREF);
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_R4:
        case VT_R8:
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_ERROR:
        case VT_BOOL:
        case VT_VARIANT:
        case VT_UNKNOWN:
        case VT_VOID:
        case VT_HRESULT:
            return true;
        default:
            return IsScalarIntegerType(vt);
    }
}

// The types a conversion reads and writes.
bool IsConvertibleType(VARTYPE vt) {
    // VT_BYREF is not stripped here, so a reference type ends in false and Convert answers
    // DISP_E_BADVARTYPE; callers have to look through the reference first.
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_R4:
        case VT_R8:
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_BOOL:
        case VT_UNKNOWN:
            return true;
        default:
            return IsScalarIntegerType(vt);
    }
}

// Widens to 64 bits so that one range check in StoreInteger serves all the integer types. A true
// VT_BOOL gives -1, the automation convention; VT_EMPTY reaches the default and becomes 0.
LONGLONG IntegerOf(const VARIANT& v) {
    switch (v.vt) {
        case VT_I2:
            return v.iVal;
        case VT_I4:
            return v.lVal;
        case VT_UI1:
            return v.bVal;
        case VT_UI4:
            return v.ulVal;
        case VT_I8:
            return v.llVal;
        case VT_INT:
            return v.intVal;
        case VT_UINT:
            return v.uintVal;
        case VT_BOOL:
            return v.boolVal ? -1 : 0;
        default:
            return 0;
    }
}

// Automation rounds to the nearest integer, and a half to the even neighbour.
double RoundHalfEven(double x) {
    // floor keeps d between 0 and 1 for negatives too: 2.5 gives r = 2, even, and stays 2; 3.5
    // gives 3, odd, and becomes 4; -2.5 gives -3, odd, and becomes -2.
    double r = std::floor(x);
    double d = x - r;
    if (d > 0.5 || (d == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
    return r;
}

void Trim(std::string& s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && space(s.back())) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && space(s[i])) ++i;
    s.erase(0, i);
}

// A decimal number, with an optional sign, fraction and exponent, and nothing else.
HRESULT ParseNumber(std::string text, double& out) {
    Trim(text);
    std::size_t start = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        start = 1;
    }
    // The sign is consumed above because from_chars accepts no leading plus. This check then turns
    // away what from_chars would still take, such as a second minus, "inf" or "nan", along with
    // empty text.
    if (start >= text.size() || !(std::isdigit(static_cast<unsigned char>(text[start])) || text[start] == '.'))
        return DISP_E_TYPEMISMATCH;
    const char* first = text.data() + start;
    const char* last = text.data() + text.size();
    double value = 0;
    auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
    if (ec != std::errc() || end != last) return DISP_E_TYPEMISMATCH;
    out = negative ? -value : value;
    return S_OK;
}

// to_chars without a precision writes the fewest digits that read back to the same T. Keeping
// float as its own T matters: 0.1f gives "0.1", but widened to double first it would give
// "0.10000000149011612".
template <class T>
std::string ShortestText(T value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

// Checks the range before touching `out`, so a failure leaves it as it was: 40000 for VT_I2
// exceeds 32767 and gives DISP_E_OVERFLOW. Types that are not integers leave through the first
// switch, so the default of the second one means VT_I8.
HRESULT StoreInteger(VARIANT* out, VARTYPE vt, LONGLONG value) {
    LONGLONG lo = 0, hi = 0;
    switch (vt) {
        case VT_I2:
            lo = std::numeric_limits<SHORT>::min(), hi = std::numeric_limits<SHORT>::max();
            break;
        case VT_I4:
        case VT_INT:
            lo = std::numeric_limits<LONG>::min(), hi = std::numeric_limits<LONG>::max();
            break;
        case VT_UI1:
            lo = 0, hi = 255;
            break;
        case VT_UI4:
        case VT_UINT:
            lo = 0, hi = std::numeric_limits<ULONG>::max();
            break;
        case VT_I8:
            lo = std::numeric_limits<LONGLONG>::min(), hi = std::numeric_limits<LONGLONG>::max();
            break;
        default:
            return DISP_E_BADVARTYPE;
    }
    if (value < lo || value > hi) return DISP_E_OVERFLOW;
    out->vt = vt;
    switch (vt) {
        case VT_I2:
            out->iVal = static_cast<SHORT>(value);
            break;
        case VT_I4:
            out->lVal = static_cast<LONG>(value);
            break;
        case VT_INT:
            out->intVal = static_cast<INT>(value);
            break;
        case VT_UI1:
            out->bVal = static_cast<BYTE>(value);
            break;
        case VT_UI4:
            out->ulVal = static_cast<ULONG>(value);
            break;
        case VT_UINT:
            out->uintVal = static_cast<UINT>(value);
            break;
        default:
            out->llVal = value;
            break;
    }
    return S_OK;
}

HRESULT StoreReal(VARIANT* out, VARTYPE vt, double value) {
    if (IsScalarIntegerType(vt)) {
        // NaN would pass both range comparisons below, and casting it to an integer is undefined,
        // so non-finite values leave here.
        if (!std::isfinite(value)) return DISP_E_OVERFLOW;
        // Rounding comes before the range check: 32767.4 fits VT_I2, while 32767.5 rounds to 32768
        // and overflows.
        double r = RoundHalfEven(value);
        // Outside the 64-bit range every integer type overflows; inside, StoreInteger checks.
        if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return DISP_E_OVERFLOW;
        return StoreInteger(out, vt, static_cast<LONGLONG>(r));
    }
    switch (vt) {
        case VT_R4:
            // Casting a finite double beyond float's range is undefined, so 1e39 is refused first;
            // infinities and NaN exist in float and pass.
            if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
            out->vt = VT_R4;
            out->fltVal = static_cast<float>(value);
            return S_OK;
        case VT_R8:
            out->vt = VT_R8;
            out->dblVal = value;
            return S_OK;
        case VT_BOOL:
            out->vt = VT_BOOL;
            out->boolVal = value != 0.0 ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        default:
            return DISP_E_BADVARTYPE;
    }
}

HRESULT StoreText(VARIANT* out, const std::string& text) {
    BSTR s = SysAllocStringFromUtf8(text.c_str());
    if (!s) return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    out->bstrVal = s;
    return S_OK;
}

HRESULT Convert(VARIANT* out, const VARIANT* src, USHORT flags, VARTYPE vt);

// An object converts through its value property.
HRESULT ConvertObject(VARIANT* out, const VARIANT* src, USHORT flags, VARTYPE vt) {
    // The nested Convert below runs with this flag set, so a value property that itself returns an
    // object ends in a mismatch here instead of being followed from object to object.
    if (flags & VARIANT_NOVALUEPROP) return DISP_E_TYPEMISMATCH;
    CComPtr<IDispatch> dispatch;
    if (src->vt == VT_DISPATCH) {
        dispatch = src->pdispVal;
    } else if (src->punkVal) {
        if (FAILED(src->punkVal->QueryInterface(IID_PPV_ARGS(&dispatch)))) return DISP_E_TYPEMISMATCH;
    }
    if (!dispatch) return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = dispatch->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    if (SUCCEEDED(hr)) hr = Convert(out, &value, static_cast<USHORT>(flags | VARIANT_NOVALUEPROP), vt);
    VariantClear(&value);
    return hr;
}

HRESULT Convert(VARIANT* out, const VARIANT* src, USHORT flags, VARTYPE vt) {
    if (!IsConvertibleType(vt) || !IsConvertibleType(src->vt)) return DISP_E_BADVARTYPE;
    if (src->vt == vt) return VariantCopy(out, src);
    // Leaves `out` as it came, which is VT_EMPTY because VariantChangeType initialised it.
    if (vt == VT_EMPTY) return src->vt == VT_NULL ? DISP_E_TYPEMISMATCH : S_OK;
    if (vt == VT_NULL || src->vt == VT_NULL) return DISP_E_TYPEMISMATCH;

    if (vt == VT_DISPATCH) {
        if (src->vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
        IDispatch* dispatch = nullptr;
        if (src->punkVal) {
            // QueryInterface returns the pointer with a reference added; `out` takes it over and
            // VariantClear later drops it. A null source pointer skips the call and yields a null
            // VT_DISPATCH.
            HRESULT hr = src->punkVal->QueryInterface(IID_PPV_ARGS(&dispatch));
            if (FAILED(hr)) return hr;
        }
        out->vt = VT_DISPATCH;
        out->pdispVal = dispatch;
        return S_OK;
    }
    if (vt == VT_UNKNOWN) {
        if (src->vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
        IUnknown* unknown = nullptr;
        if (src->pdispVal) {
            HRESULT hr = src->pdispVal->QueryInterface(IID_PPV_ARGS(&unknown));
            if (FAILED(hr)) return hr;
        }
        out->vt = VT_UNKNOWN;
        out->punkVal = unknown;
        return S_OK;
    }
    if (src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) return ConvertObject(out, src, flags, vt);

    // Both sides are now scalars: empty, integers, reals, booleans or text.
    if (vt == VT_BSTR) {
        switch (src->vt) {
            case VT_EMPTY:
                return StoreText(out, "");
            case VT_R4:
                return StoreText(out, ShortestText(src->fltVal));
            case VT_R8:
                return StoreText(out, ShortestText(src->dblVal));
            case VT_BOOL:
                if (flags & VARIANT_ALPHABOOL) return StoreText(out, src->boolVal ? "True" : "False");
                return StoreText(out, src->boolVal ? "-1" : "0");
            default:
                return StoreText(out, std::to_string(IntegerOf(*src)));
        }
    }
    if (src->vt == VT_BSTR) {
        std::string text = SysStringToUtf8(src->bstrVal);
        // The two words are tried only for VT_BOOL. Other text falls through to the number parser,
        // so "2" becomes true, "0" false, and "yes" is a mismatch.
        if (vt == VT_BOOL) {
            std::string word = text;
            Trim(word);
            if (EqualsNoCase(word, "true") || EqualsNoCase(word, "false")) {
                out->vt = VT_BOOL;
                out->boolVal = EqualsNoCase(word, "true") ? VARIANT_TRUE : VARIANT_FALSE;
                return S_OK;
            }
        }
        double value = 0;
        HRESULT hr = ParseNumber(text, value);
        if (FAILED(hr)) return hr;
        return StoreReal(out, vt, value);
    }
    if (src->vt == VT_R4) return StoreReal(out, vt, src->fltVal);
    if (src->vt == VT_R8) return StoreReal(out, vt, src->dblVal);

    LONGLONG value = IntegerOf(*src);
    if (vt == VT_BOOL) {
        out->vt = VT_BOOL;
        out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    if (vt == VT_R4 || vt == VT_R8) return StoreReal(out, vt, static_cast<double>(value));
    return StoreInteger(out, vt, value);
}

}  // namespace

void VariantInit(VARIANT* v) {
    if (!v) return;
    v->vt = VT_EMPTY;
    v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
    v->llVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    if (!IsKnownType(v->vt)) return DISP_E_BADVARTYPE;
    // The switch compares the full vt, so a VT_BYREF type matches no case: the string or object it
    // refers to is not owned by this VARIANT and is left alone.
    switch (v->vt) {
        case VT_BSTR:
            SysFreeString(v->bstrVal);
            break;
        case VT_DISPATCH:
            if (v->pdispVal) v->pdispVal->Release();
            break;
        case VT_UNKNOWN:
            if (v->punkVal) v->punkVal->Release();
            break;
        default:
            break;
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    if (dest == src) return S_OK;
    if (!IsKnownType(src->vt)) return DISP_E_BADVARTYPE;
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) return hr;
    *dest = *src;
    // The struct copy has just duplicated raw pointers, so what `dest` is to own needs its own
    // share here: a new string or one more reference. A VT_BYREF value keeps pointing at the same
    // storage as the source.
    switch (src->vt) {
        case VT_BSTR:
            if (src->bstrVal) {
                dest->bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
                if (!dest->bstrVal) {
                    // Without this reset `dest` would still claim to be a VT_BSTR after the failed
                    // copy.
                    VariantInit(dest);
                    return E_OUTOFMEMORY;
                }
            }
            break;
        case VT_DISPATCH:
            if (dest->pdispVal) dest->pdispVal->AddRef();
            break;
        case VT_UNKNOWN:
            if (dest->punkVal) dest->punkVal->AddRef();
            break;
        default:
            break;
    }
    return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
    if (!dest || !src) return E_INVALIDARG;
    // Convert writes into this temporary so that a failed conversion leaves `dest` as it was.
    VARIANT converted;
    VariantInit(&converted);
    HRESULT hr = Convert(&converted, src, flags, vt);
    if (FAILED(hr)) {
        VariantClear(&converted);
        return hr;
    }
    // `dest` may be `src`: the source is cleared only once the result stands on its own.
    VariantClear(dest);
    *dest = converted;
    return S_OK;
}
