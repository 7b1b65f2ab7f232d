#include "platform/toolkit/Dispatch.h"

#include <new>

#include "platform/base/Text.h"
#include "platform/toolkit/Errors.h"

namespace {

bool IsMissing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

// The value a by-reference variant points at, as a shallow copy (strings and objects borrowed).
VARIANT Dereference(const VARIANT& v) {
    if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) return Dereference(*v.pvarVal);
    VARIANT out = v;
    if (!(v.vt & VT_BYREF) || !v.byref) return out;
    out.vt = static_cast<VARTYPE>(v.vt & ~VT_BYREF);
    switch (out.vt) {
    case VT_I2:
    case VT_BOOL:
        out.iVal = *static_cast<const SHORT*>(v.byref);
        break;
    case VT_I4:
    case VT_ERROR:
    case VT_INT:
    case VT_UI4:
    case VT_UINT:
        out.lVal = *static_cast<const LONG*>(v.byref);
        break;
    case VT_UI1:
        out.bVal = *static_cast<const BYTE*>(v.byref);
        break;
    case VT_R4:
        out.fltVal = *static_cast<const float*>(v.byref);
        break;
    case VT_R8:
        out.dblVal = *static_cast<const double*>(v.byref);
        break;
    case VT_I8:
        out.llVal = *static_cast<const LONGLONG*>(v.byref);
        break;
    case VT_BSTR:
        out.bstrVal = *static_cast<BSTR const*>(v.byref);
        break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        out.punkVal = *static_cast<IUnknown* const*>(v.byref);
        break;
    default:
        out = v;
        break;
    }
    return out;
}

HRESULT Convert(const VARIANT* v, VARTYPE vt, VARIANT* out) {
    if (!v) return DISP_E_PARAMNOTFOUND;
    VARIANT value = Dereference(*v);
    VariantInit(out);
    return VariantChangeType(out, &value, 0, vt);
}

}  // namespace

DispatchArgs::DispatchArgs(const DISPPARAMS* params, bool isPut) : m_params(params) {
    if (!params) return;
    UINT named = params->cNamedArgs;
    UINT positional = params->cArgs - named;
    if (isPut) {
        for (UINT i = 0; i < named; ++i)
            if (params->rgdispidNamedArgs && params->rgdispidNamedArgs[i] == DISPID_PROPERTYPUT)
                m_value = &params->rgvarg[i];
        // A caller that passes the new value without naming it passes it last.
        if (!m_value && positional > 0) {
            m_value = &params->rgvarg[named];
            --positional;
        }
    }
    m_count = positional;
}

const VARIANT* DispatchArgs::Arg(UINT i) const {
    if (i >= m_count) return nullptr;
    const VARIANT* v = &m_params->rgvarg[m_params->cArgs - 1 - i];
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    return IsMissing(*v) ? nullptr : v;
}

const VARIANT& DispatchArgs::ArgOrEmpty(UINT i) const {
    static const VARIANT empty{};
    const VARIANT* v = Arg(i);
    return v ? *v : empty;
}

HRESULT DispatchArgs::ToShort(const VARIANT* v, SHORT* out) {
    VARIANT c;
    HRESULT hr = Convert(v, VT_I2, &c);
    if (SUCCEEDED(hr)) *out = c.iVal;
    return hr;
}

HRESULT DispatchArgs::ToLong(const VARIANT* v, LONG* out) {
    VARIANT c;
    HRESULT hr = Convert(v, VT_I4, &c);
    if (SUCCEEDED(hr)) *out = c.lVal;
    return hr;
}

HRESULT DispatchArgs::ToFloat(const VARIANT* v, float* out) {
    VARIANT c;
    HRESULT hr = Convert(v, VT_R4, &c);
    if (SUCCEEDED(hr)) *out = c.fltVal;
    return hr;
}

HRESULT DispatchArgs::ToDouble(const VARIANT* v, double* out) {
    VARIANT c;
    HRESULT hr = Convert(v, VT_R8, &c);
    if (SUCCEEDED(hr)) *out = c.dblVal;
    return hr;
}

HRESULT DispatchArgs::ToBool(const VARIANT* v, bool* out) {
    VARIANT c;
    HRESULT hr = Convert(v, VT_BOOL, &c);
    if (SUCCEEDED(hr)) *out = c.boolVal != VARIANT_FALSE;
    return hr;
}

HRESULT DispatchArgs::ToString(const VARIANT* v, std::string* out) {
    VARIANT c;
    HRESULT hr = Convert(v, VT_BSTR, &c);
    if (FAILED(hr)) return hr;
    *out = Utf16ToUtf8(std::u16string_view(c.bstrVal ? c.bstrVal : u"", SysStringLen(c.bstrVal)));
    VariantClear(&c);
    return S_OK;
}

void ReturnEmpty(VARIANT* result) {
    if (result) VariantClear(result);
}

void ReturnShort(VARIANT* result, SHORT value) {
    if (!result) return;
    VariantClear(result);
    result->vt = VT_I2;
    result->iVal = value;
}

void ReturnLong(VARIANT* result, LONG value) {
    if (!result) return;
    VariantClear(result);
    result->vt = VT_I4;
    result->lVal = value;
}

void ReturnFloat(VARIANT* result, float value) {
    if (!result) return;
    VariantClear(result);
    result->vt = VT_R4;
    result->fltVal = value;
}

void ReturnDouble(VARIANT* result, double value) {
    if (!result) return;
    VariantClear(result);
    result->vt = VT_R8;
    result->dblVal = value;
}

void ReturnBool(VARIANT* result, bool value) {
    if (!result) return;
    VariantClear(result);
    result->vt = VT_BOOL;
    result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void ReturnString(VARIANT* result, const std::string& utf8) {
    if (!result) return;
    VariantClear(result);
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocStringFromUtf8(utf8.c_str());
}

// ---- DispatchTable ----------------------------------------------------------------------

void DispatchTable::AddProperty(DISPID id, std::string name, UINT args, DispatchGetter get, DispatchPutter put) {
    m_members.push_back({id, std::move(name), args, args, std::move(get), std::move(put), false});
}

void DispatchTable::AddMethod(DISPID id, std::string name, UINT required, UINT max, DispatchGetter call) {
    m_members.push_back({id, std::move(name), required, max, std::move(call), nullptr, true});
}

const DispatchMember* DispatchTable::Find(DISPID id) const {
    for (const DispatchMember& m : m_members)
        if (m.id == id) return &m;
    return nullptr;
}

HRESULT DispatchTable::GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const {
    if (!names || !ids) return E_POINTER;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        if (i == 0 && names[0]) {
            std::string name = Utf16ToUtf8(names[0]);
            for (const DispatchMember& m : m_members)
                if (EqualsNoCase(m.name, name)) ids[0] = m.id;
        }
        if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT DispatchTable::Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep) const {
    const DispatchMember* member = Find(id);
    if (!member) return DISP_E_MEMBERNOTFOUND;
    bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    bool get = (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) != 0;
    if (member->isMethod ? !get : put ? !member->put : !(flags & DISPATCH_PROPERTYGET) || !member->get)
        return DISP_E_MEMBERNOTFOUND;
    if (params && params->cNamedArgs > 0 && !put) return DISP_E_NONAMEDARGS;

    DispatchArgs args(params, put && !member->isMethod);
    if (args.Count() < member->requiredArgs || args.Count() > member->maxArgs) return DISP_E_BADPARAMCOUNT;
    if (put && !args.PutValue()) return DISP_E_BADPARAMCOUNT;

    HRESULT hr;
    // Nothing a member throws may cross the interface.
    try {
        if (put && !member->isMethod) {
            VARIANT value = Dereference(*args.PutValue());
            hr = member->put(args, value);
        } else {
            if (result) VariantInit(result);
            hr = member->get(args, result);
        }
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        hr = E_UNEXPECTED;
    }
    if (SUCCEEDED(hr) || !excep) return hr;
    *excep = EXCEPINFO{};
    excep->scode = hr;
    excep->bstrDescription = SysAllocStringFromUtf8(ErrorDescription(hr).c_str());
    return DISP_E_EXCEPTION;
}

// ---- ControlDispatch --------------------------------------------------------------------

ControlDispatch::ControlDispatch(const DispatchTable* table) : CUnknown("ControlDispatch"), m_table(table) {}

HRESULT ControlDispatch::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IDispatch) return GetInterface(static_cast<IDispatch*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT ControlDispatch::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT ControlDispatch::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
}

HRESULT ControlDispatch::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (!m_table) return E_UNEXPECTED;
    return m_table->GetIDsOfNames(names, count, ids);
}

HRESULT ControlDispatch::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO* excep, UINT* argErr) {
    if (!m_table) return E_UNEXPECTED;
    if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (argErr) *argErr = 0;
    return m_table->Invoke(id, flags, params, result, excep);
}
