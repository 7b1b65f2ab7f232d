/*
 * Runs late-bound calls against a table of members. Each member is stored as a description and a
 * handler at the same index; Invoke gives the descriptions to the shared engine, and the place of
 * the member it matches picks the handler. Handlers read their arguments through DispatchArgs and
 * answer through the Return functions, and a failure is raised with its description on the way
 * out. ControlDispatch puts IDispatch in front of a table it does not own and refuses names and
 * calls once detached.
 */
#include "platform/toolkit/Dispatch.h"

#include "platform/base/Text.h"
#include "platform/toolkit/Errors.h"

namespace {

// On failure `out` holds nothing to free, and for a null `v` it is not even initialised, so
// callers read it only after success.
HRESULT Convert(const VARIANT* v, VARTYPE vt, VARIANT* out) {
    if (!v) return DISP_E_PARAMNOTFOUND;
    VariantInit(out);
    return VariantChangeType(out, v, 0, vt);
}

// `count` parameters passed as they come, those from `required` on optional.
std::vector<ParamDesc> VariantParams(UINT required, UINT count) {
    std::vector<ParamDesc> params;
    // With `required` 1 and `count` 3 this gives one required parameter and two optional ones;
    // equal numbers make them all required.
    for (UINT i = 0; i < count; ++i) params.push_back({nullptr, VT_VARIANT, i >= required});
    return params;
}

// A member's failure, raised so that Invoke can hand back its code and description; a call
// kind the member does not have stays DISP_E_MEMBERNOTFOUND.
HRESULT Raised(DispatchCall& call, HRESULT hr) {
    // A failure that is already DISP_E_EXCEPTION passes unchanged, so it is not raised a second
    // time.
    if (SUCCEEDED(hr) || hr == DISP_E_EXCEPTION || hr == DISP_E_MEMBERNOTFOUND) return hr;
    return call.Raise(hr, ErrorDescription(hr));
}

}  // namespace

// A put counts its new value among the arguments: with two indexes it arrives with three, and
// m_count is 2. The count is unsigned, so the subtraction relies on that value being there. The
// call is held by reference and must outlive this object.
DispatchArgs::DispatchArgs(const DispatchCall& call)
    : m_call(call), m_count(call.kind == DISPATCH_PROPERTYPUT ? call.argCount - 1 : call.argCount) {}

const VARIANT* DispatchArgs::Arg(UINT i) const { return i < m_count && m_call.Has(i) ? &m_call.args[i] : nullptr; }

const VARIANT& DispatchArgs::ArgOrEmpty(UINT i) const {
    static const VARIANT empty{};
    const VARIANT* v = Arg(i);
    return v ? *v : empty;
}

// The converted variant holds a plain number, so nothing needs clearing; `out` changes only on
// success, as in the other numeric conversions.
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
    // Automation's true is -1, so the test is against VARIANT_FALSE rather than for 1.
    if (SUCCEEDED(hr)) *out = c.boolVal != VARIANT_FALSE;
    return hr;
}

HRESULT DispatchArgs::ToString(const VARIANT* v, std::string* out) {
    VARIANT c;
    HRESULT hr = Convert(v, VT_BSTR, &c);
    if (FAILED(hr)) return hr;
    *out = Utf16ToUtf8(std::u16string_view(c.bstrVal ? c.bstrVal : u"", SysStringLen(c.bstrVal)));
    // The conversion made a BSTR of its own, which is freed once its text has been copied out.
    VariantClear(&c);
    return S_OK;
}

// VariantClear releases what `result` held before, so callers must pass an initialised variant;
// this goes for the other writers too.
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

void DispatchTable::AddProperty(DISPID id, const char* name, UINT args, DispatchGetter get, DispatchPutter put) {
    Add({id, name, MemberKind::Property, VT_VARIANT, VariantParams(args, args)},
        [get = std::move(get), put = std::move(put)](DispatchCall& call) {
            DispatchArgs args(call);
            if (call.kind != DISPATCH_PROPERTYPUT) return get(args, call.result);
            return put ? put(args, call.Value()) : DISP_E_MEMBERNOTFOUND;
        });
}

void DispatchTable::AddMethod(DISPID id, const char* name, UINT required, UINT max, DispatchGetter call) {
    Add({id, name, MemberKind::Method, VT_VARIANT, VariantParams(required, max)},
        [run = std::move(call)](DispatchCall& c) { return run(DispatchArgs(c), c.result); });
}

// The two vectors must grow together, because Invoke relies on a handler having the same index as
// its description.
void DispatchTable::Add(MemberDesc desc, DispatchHandler serve) {
    m_desc.members.push_back(std::move(desc));
    m_serve.push_back([serve = std::move(serve)](DispatchCall& call) { return Raised(call, serve(call)); });
}

void DispatchTable::Clear() {
    m_desc.members.clear();
    m_serve.clear();
}

HRESULT DispatchTable::GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const {
    return DispatchGetIDsOfNames(m_desc, names, count, ids);
}

HRESULT DispatchTable::Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                              UINT* argErr) const {
    // Takes the place of an absent `excep`, so that a raised failure still has somewhere to leave
    // its code and strings.
    EXCEPINFO own{};
    HRESULT hr = DispatchInvoke(m_desc, id, IID_NULL, flags, params, result, excep ? excep : &own, argErr,
                                [this](DispatchCall& call) {
                                    // The engine's member pointer must point into m_desc.members:
                                    // its distance from the first element is the index, so the
                                    // third member runs m_serve[2].
                                    return m_serve[static_cast<std::size_t>(call.member - m_desc.members.data())](call);
                                });
    // Beyond this line the details sit in `own`, which the caller cannot see, so the strings are
    // freed here and the code itself is returned.
    if (hr != DISP_E_EXCEPTION || excep) return hr;
    SysFreeString(own.bstrSource);
    SysFreeString(own.bstrDescription);
    return own.scode;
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
    // Set first, so the caller does not read an unset index after a failure that names no
    // argument.
    if (argErr) *argErr = 0;
    return m_table->Invoke(id, flags, params, result, excep, argErr);
}
