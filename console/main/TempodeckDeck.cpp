/*
 * Turns each deck operation into one Invoke on the control. The public methods pack their argument
 * into a VARIANT and hand it to Call, or to CallAs when a result of a certain type is wanted.
 * CallLong and the gain and level getters then pick the value that stands for a failure.
 * CreateTempodeckControl makes a control that a deck can be built on.
 */
#include "console/main/TempodeckDeck.h"

#include <algorithm>
#include <vector>

#include "engine/control/TempodeckIds.h"
#include "platform/com/Com.h"
#include "platform/olectl/OleInterfaces.h"

HRESULT TempodeckDeck::Call(DISPID id, WORD flags, VARIANT* args, UINT count, VARIANT* result) {
    if (!m_control) return E_POINTER;
    // Automation passes the arguments last first.
    std::vector<VARIANT> reversed(args, args + count);
    // These are bitwise copies: strings and interfaces inside still belong to the caller, who
    // clears them after the call. Nothing here may clear the copies too.
    std::reverse(reversed.begin(), reversed.end());
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), nullptr, count, 0};
    if (flags & DISPATCH_PROPERTYPUT) {
        // Automation requires the new value of a property put to be passed as an argument named
        // DISPID_PROPERTYPUT.
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    EXCEPINFO excep{};
    UINT argErr = 0;
    HRESULT hr = m_control->Invoke(id, IID_NULL, 0, flags, &params, result, &excep, &argErr);
    // The strings of a reported exception are the caller's to free. The structure starts zeroed
    // and SysFreeString accepts null, so no test is needed.
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    // The control's own error code replaces the general one, but only if it is a failure;
    // otherwise a failed call could read as a success.
    if (hr == DISP_E_EXCEPTION && FAILED(excep.scode)) hr = excep.scode;
    return hr;
}

HRESULT TempodeckDeck::CallAs(DISPID id, WORD flags, VARIANT* args, UINT count, VARTYPE type, VARIANT* value) {
    VariantInit(value);
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = Call(id, flags, args, count, &result);
    if (SUCCEEDED(hr)) hr = VariantChangeType(value, &result, 0, type);
    // The raw result may own a string or an object, so it is released whether or not the
    // conversion worked. The callers here ask only for numeric types, so their converted value
    // needs no clearing.
    VariantClear(&result);
    return hr;
}

LONG TempodeckDeck::CallLong(DISPID id, VARIANT* args, UINT count, Failure failure) {
    VARIANT asLong;
    // Both flags are passed, so the control may expose the member as a method or as a readable
    // property.
    const HRESULT hr = CallAs(id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, count, VT_I4, &asLong);
    if (SUCCEEDED(hr)) return asLong.lVal;
    // Without a control, for example, Play returns E_POINTER while GetPosition returns -1.
    return failure == Failure::Code ? hr : -1;
}

void TempodeckDeck::CallFloat(DISPID id, float value) {
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_R4;
    arg.fltVal = value;
    Call(id, DISPATCH_METHOD, &arg, 1, nullptr);
}

HRESULT TempodeckDeck::put_SourceFilename(const std::string& path) {
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = SysAllocStringFromUtf8(path.c_str());
    HRESULT hr = Call(TempodeckDispid::SourceFilename, DISPATCH_PROPERTYPUT, &arg, 1, nullptr);
    // Frees the path string, which has to live until Invoke has returned.
    VariantClear(&arg);
    return hr;
}

LONG TempodeckDeck::SetupGraph() { return CallLong(TempodeckDispid::SetupGraph, nullptr, 0, Failure::Code); }
LONG TempodeckDeck::Play() { return CallLong(TempodeckDispid::Play, nullptr, 0, Failure::Code); }
LONG TempodeckDeck::Stop() { return CallLong(TempodeckDispid::Stop, nullptr, 0, Failure::Code); }
LONG TempodeckDeck::GetDuration() { return CallLong(TempodeckDispid::GetDuration, nullptr, 0, Failure::None); }
LONG TempodeckDeck::GetPosition() { return CallLong(TempodeckDispid::GetPosition, nullptr, 0, Failure::None); }
LONG TempodeckDeck::GetState() { return CallLong(TempodeckDispid::GetState, nullptr, 0, Failure::Code); }

LONG TempodeckDeck::SetPosition(LONG milliseconds) {
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = milliseconds;
    return CallLong(TempodeckDispid::SetPosition, &arg, 1, Failure::Code);
}

void TempodeckDeck::SetTempoAbsolute(float tempo) { CallFloat(TempodeckDispid::SetTempoAbsolute, tempo); }
void TempodeckDeck::SetRateAbsolute(float rate) { CallFloat(TempodeckDispid::SetRateAbsolute, rate); }
void TempodeckDeck::SetPitchAbsolute(float pitch) { CallFloat(TempodeckDispid::SetPitchAbsolute, pitch); }
void TempodeckDeck::SetPitchSemitones(float semitones) { CallFloat(TempodeckDispid::SetPitchSemitones, semitones); }

float TempodeckDeck::get_Gain() {
    VARIANT asFloat;
    if (FAILED(CallAs(TempodeckDispid::Gain, DISPATCH_PROPERTYGET, nullptr, 0, VT_R4, &asFloat))) return 0.0f;
    return asFloat.fltVal;
}

void TempodeckDeck::put_Gain(float gain) {
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_R4;
    arg.fltVal = gain;
    Call(TempodeckDispid::Gain, DISPATCH_PROPERTYPUT, &arg, 1, nullptr);
}

double TempodeckDeck::get_StreamLevel() {
    VARIANT asDouble;
    if (FAILED(CallAs(TempodeckDispid::StreamLevel, DISPATCH_PROPERTYGET, nullptr, 0, VT_R8, &asDouble))) return 0.0;
    return asDouble.dblVal;
}

CComPtr<IDispatch> CreateTempodeckControl() {
    CLSID clsid{};
    // An unregistered ProgID is not yet a failure: the fixed class identifier is tried instead.
    if (FAILED(CLSIDFromProgID(kTempodeckProgIdW, &clsid))) clsid = CLSID_Tempodeck;
    CComPtr<IDispatch> control;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&control))) || !control) {
        return nullptr;
    }
    // A host places a new control with every persisted value at its default.
    CComPtr<IPersistPropertyBag> persist;
    // A control without this interface is still returned, just without the call.
    if (SUCCEEDED(control.QueryInterface(IID_IPersistPropertyBag, persist)) && persist) persist->InitNew();
    return control;
}
