/*
 * Wraps IDispatch::Invoke so a test can pass C++ values and get back a result that frees itself.
 * Call, Get and Put choose the flags and go through Invoke, which lays out the arguments and
 * returns the HRESULT, the value and any raised error code together.
 */
#pragma once
// Late-bound calls by dispatch identifier, as the console makes them.
#include <string>
#include <vector>

#include "platform/base/Text.h"
#include "platform/com/Automation.h"

// Owns one VARIANT.
class Var {
  public:
    Var() { VariantInit(&v); }
    Var(const Var& other) : Var() { VariantCopy(&v, &other.v); }
    Var& operator=(const Var& other) {
        if (this != &other) VariantCopy(&v, &other.v);
        return *this;
    }
    ~Var() { VariantClear(&v); }
    static Var Long(LONG value) {
        Var x;
        x.v.vt = VT_I4;
        x.v.lVal = value;
        return x;
    }
    static Var Float(float value) {
        Var x;
        x.v.vt = VT_R4;
        x.v.fltVal = value;
        return x;
    }
    static Var Bool(VARIANT_BOOL value) {
        Var x;
        x.v.vt = VT_BOOL;
        x.v.boolVal = value;
        return x;
    }
    // A null text gives a null BSTR.
    static Var Text(const char* value) {
        Var x;
        x.v.vt = VT_BSTR;
        x.v.bstrVal = value ? SysAllocStringFromUtf8(value) : nullptr;
        return x;
    }
    std::string AsText() const { return v.vt == VT_BSTR && v.bstrVal ? Utf16ToUtf8(v.bstrVal) : std::string(); }
    VARIANT v;
};

struct CallResult {
    HRESULT hr;
    Var value;
    SCODE scode = S_OK;  // the raised error, for DISP_E_EXCEPTION
};

inline CallResult Invoke(IDispatch* d, DISPID id, WORD flags, std::vector<Var> args = {}) {
    std::vector<VARIANT> rgvarg;
    // IDispatch takes its arguments last first, so {3, 30} is passed as 30, 3. The entries are
    // shallow copies: `args` still owns any strings, so it must outlive the call.
    for (auto a = args.rbegin(); a != args.rend(); ++a) rgvarg.push_back(a->v);
    DISPID put = DISPID_PROPERTYPUT;
    bool isPut = flags == DISPATCH_PROPERTYPUT;
    // A property put has to name its value argument DISPID_PROPERTYPUT; other calls pass no named
    // arguments.
    DISPPARAMS params{rgvarg.data(), isPut ? &put : nullptr, static_cast<UINT>(rgvarg.size()), isPut ? 1u : 0u};
    CallResult r;
    EXCEPINFO excep{};
    UINT argErr = 0;
    r.hr = d->Invoke(id, GUID_NULL, 0x0409, flags, &params, &r.value.v, &excep, &argErr);
    r.scode = excep.scode;
    // The caller owns these strings. They stay null when nothing is raised, which SysFreeString
    // accepts.
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    return r;
}

inline CallResult Call(IDispatch* d, DISPID id, std::vector<Var> args = {}) {
    return Invoke(d, id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(args));
}
inline CallResult Get(IDispatch* d, DISPID id) { return Invoke(d, id, DISPATCH_PROPERTYGET); }
inline CallResult Put(IDispatch* d, DISPID id, Var value) { return Invoke(d, id, DISPATCH_PROPERTYPUT, {value}); }
