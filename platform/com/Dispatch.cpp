#include <new>
#include <string>
#include <vector>

#include "platform/base/Text.h"
#include "platform/com/DispatchMap.h"
#include "platform/com/TypeLib.h"

namespace {

const MemberDesc* FindMember(const InterfaceDesc& desc, DISPID id) {
    for (const auto& m : desc.members)
        if (m.dispid == id) return &m;
    return nullptr;
}

// The arguments of one call, converted; cleared when the call is over.
class ConvertedArgs {
  public:
    // Every element is initialised before a conversion runs, so the destructor can clear them all
    // even when a call stops at its first bad argument.
    explicit ConvertedArgs(std::size_t count) : m_args(count) {
        for (auto& a : m_args) VariantInit(&a);
    }
    ~ConvertedArgs() {
        for (auto& a : m_args) VariantClear(&a);
    }
    // A copied vector would hold the same strings and interface pointers, and both destructors
    // would release them.
    ConvertedArgs(const ConvertedArgs&) = delete;
    ConvertedArgs& operator=(const ConvertedArgs&) = delete;

    VARIANT* data() { return m_args.data(); }
    VARIANT& operator[](std::size_t i) { return m_args[i]; }

  private:
    std::vector<VARIANT> m_args;
};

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

HRESULT ConvertArg(VARIANT& out, const VARIANT& in, VARTYPE type) {
    VARIANT value = Dereference(in);
    if (type == VT_VARIANT) return VariantCopy(&out, &value);
    return VariantChangeType(&out, &value, 0, type);
}

// The left-out or "missing" argument of parameter `param`: kept as the missing value where the
// parameter may go without one, DISP_E_PARAMNOTFOUND where it may not.
HRESULT MissingArg(VARIANT& out, const ParamDesc& param) {
    if (!param.optional && param.type != VT_VARIANT) return DISP_E_PARAMNOTFOUND;
    out.vt = VT_ERROR;
    out.scode = DISP_E_PARAMNOTFOUND;
    return S_OK;
}

// Whether `count` arguments fit `params` (the optional ones last).
bool CountFits(const std::vector<ParamDesc>& params, UINT count) {
    UINT required = 0;
    for (const auto& p : params)
        if (!p.optional) ++required;
    return count >= required && count <= params.size();
}

void FillException(EXCEPINFO* excep, const InterfaceDesc& desc, const DispatchCall& call) {
    if (!excep) return;
    *excep = EXCEPINFO{};
    excep->scode = call.exceptionCode;
    if (desc.name && *desc.name) excep->bstrSource = SysAllocStringFromUtf8(desc.name);
    if (!call.exceptionDescription.empty())
        excep->bstrDescription = SysAllocStringFromUtf8(call.exceptionDescription.c_str());
}

HRESULT RunHandler(const DispatchHandler& handler, DispatchCall& call) {
    // The handler may throw any C++ exception; both clauses turn it into a result code so that
    // none crosses the interface to the caller.
    try {
        return handler(call);
    } catch (const std::bad_alloc&) {
        return call.Raise(E_OUTOFMEMORY, "out of memory");
    } catch (...) {
        return call.Raise(E_UNEXPECTED, "the member failed unexpectedly");
    }
}

}  // namespace

HRESULT DispatchGetIDsOfNames(const InterfaceDesc& desc, LPOLESTR* names, UINT count, DISPID* ids) {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    // Filled before the first check on names, so a failed lookup still leaves defined values in
    // the whole array.
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (!names[0]) return DISP_E_UNKNOWNNAME;
    std::string wanted = Utf16ToUtf8(names[0]);
    const MemberDesc* member = nullptr;
    for (const auto& m : desc.members) {
        if (m.name && EqualsNoCase(wanted, m.name)) {
            member = &m;
            break;
        }
    }
    if (!member) return DISP_E_UNKNOWNNAME;
    ids[0] = member->dispid;
    HRESULT hr = S_OK;
    // Later names are parameters, and their id is the zero-based position: for a member with
    // parameters x and y, the name "y" gives 1. An unknown one does not end the loop, so the rest
    // are still filled in.
    for (UINT i = 1; i < count; ++i) {
        std::string param = names[i] ? Utf16ToUtf8(names[i]) : std::string();
        for (std::size_t p = 0; p < member->params.size(); ++p)
            if (member->params[p].name && EqualsNoCase(param, member->params[p].name)) ids[i] = static_cast<DISPID>(p);
        if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT DispatchInvoke(const InterfaceDesc& desc, DISPID id, REFIID riid, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* excep, UINT* argErr, const DispatchHandler& handler) {
    if (result) VariantInit(result);
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    const MemberDesc* member = FindMember(desc, id);
    if (!member) return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (!params) params = &none;
    if (params->cArgs && !params->rgvarg) return E_INVALIDARG;
    if (params->cNamedArgs > params->cArgs || (params->cNamedArgs && !params->rgdispidNamedArgs)) return E_INVALIDARG;

    DispatchCall call{member, 0, nullptr, 0, nullptr, S_OK, {}};
    // The parameters in call order; for a put, the new value is the last, and the last in rgvarg
    // order is the first there, as the value passed named or unnamed comes first.
    std::vector<ParamDesc> types = member->params;
    UINT given = params->cArgs;
    if (member->kind == MemberKind::Property) {
        if (flags & DISPATCH_PROPERTYPUT) {
            call.kind = DISPATCH_PROPERTYPUT;
            if (params->cNamedArgs > 1 ||
                (params->cNamedArgs == 1 && params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))
                return DISP_E_NONAMEDARGS;
            if (given != types.size() + 1) return DISP_E_BADPARAMCOUNT;
            types.push_back({"", member->type});
        } else if (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) {
            call.kind = DISPATCH_PROPERTYGET;
            if (params->cNamedArgs) return DISP_E_NONAMEDARGS;
            if (!CountFits(types, given)) return DISP_E_BADPARAMCOUNT;
        } else {
            return DISP_E_MEMBERNOTFOUND;
        }
    } else {
        if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
        call.kind = DISPATCH_METHOD;
        if (params->cNamedArgs) return DISP_E_NONAMEDARGS;
        if (!CountFits(types, given)) return DISP_E_BADPARAMCOUNT;
    }

    // rgvarg holds the arguments last first; the left-out optional ones follow the given ones.
    ConvertedArgs args(types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        UINT slot = given - 1 - static_cast<UINT>(i);
        HRESULT hr;
        if (i >= given || DispatchCall::IsMissingArg(Dereference(params->rgvarg[slot])))
            hr = MissingArg(args[i], types[i]);
        else
            hr = ConvertArg(args[i], params->rgvarg[slot], types[i].type);
        if (FAILED(hr)) {
            if (argErr) *argErr = i < given ? slot : 0;
            return hr;
        }
    }

    VARIANT value;
    VariantInit(&value);
    call.args = args.data();
    call.argCount = static_cast<UINT>(types.size());
    call.result = &value;
    HRESULT hr = RunHandler(handler, call);
    if (hr == DISP_E_EXCEPTION) {
        VariantClear(&value);
        FillException(excep, desc, call);
        return hr;
    }
    if (FAILED(hr) || call.kind == DISPATCH_PROPERTYPUT || !result || member->type == VT_EMPTY) {
        VariantClear(&value);
        return hr;
    }
    HRESULT converted = ConvertArg(*result, value, member->type);
    VariantClear(&value);
    return FAILED(converted) ? converted : hr;
}

HRESULT dispmap_detail::SetNotSupported(DispatchCall& call) {
    return call.Raise(CTL_E_SETNOTSUPPORTED, "Set not supported.");
}
