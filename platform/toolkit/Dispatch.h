#pragma once
// Late binding to the toolkit's controls: each control lists its members by their fixed
// dispatch identifiers in a DispatchTable, and ControlDispatch serves that table as IDispatch.
// A member is a property (get and put under one DISPID, indexed or not) or a method; optional
// arguments may be left out. A member is either an entry of a typed dispatch map, bound to its
// control, or a pair of functions that read their arguments as variants. The table runs on the
// shared dispatch engine; a member's failure comes back as DISP_E_EXCEPTION with its code and
// description in `excep`, or as the code itself when the caller passed no `excep`. Everything
// runs on the user-interface thread.
#include <functional>
#include <string>
#include <vector>

#include "platform/com/Automation.h"
#include "platform/com/DispatchMap.h"

// The arguments of one call, first parameter first, each already seen through a reference.
// A left-out optional argument (or one passed as the "missing" error value) reads as absent.
class DispatchArgs {
  public:
    explicit DispatchArgs(const DispatchCall& call);

    // Argument `i`, or null when it was left out.
    const VARIANT* Arg(UINT i) const;
    // Argument `i`, or an empty variant when it was left out.
    const VARIANT& ArgOrEmpty(UINT i) const;

    // Argument `i` converted as automation converts it; DISP_E_PARAMNOTFOUND when left out,
    // DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW when it does not convert.
    HRESULT Short(UINT i, SHORT* out) const { return ToShort(Arg(i), out); }
    HRESULT Long(UINT i, LONG* out) const { return ToLong(Arg(i), out); }
    HRESULT Float(UINT i, float* out) const { return ToFloat(Arg(i), out); }
    HRESULT Bool(UINT i, bool* out) const { return ToBool(Arg(i), out); }
    // UTF-8.
    HRESULT String(UINT i, std::string* out) const { return ToString(Arg(i), out); }

    static HRESULT ToShort(const VARIANT* v, SHORT* out);
    static HRESULT ToLong(const VARIANT* v, LONG* out);
    static HRESULT ToFloat(const VARIANT* v, float* out);
    static HRESULT ToDouble(const VARIANT* v, double* out);
    static HRESULT ToBool(const VARIANT* v, bool* out);
    static HRESULT ToString(const VARIANT* v, std::string* out);

  private:
    const DispatchCall& m_call;
    UINT m_count;  // the arguments before a put's new value
};

// Writers of a call's result (which may be null when the caller wants none).
void ReturnEmpty(VARIANT* result);
void ReturnShort(VARIANT* result, SHORT value);
void ReturnLong(VARIANT* result, LONG value);
void ReturnFloat(VARIANT* result, float value);
void ReturnDouble(VARIANT* result, double value);
void ReturnBool(VARIANT* result, bool value);
void ReturnString(VARIANT* result, const std::string& utf8);

using DispatchGetter = std::function<HRESULT(const DispatchArgs& args, VARIANT* result)>;
using DispatchPutter = std::function<HRESULT(const DispatchArgs& args, const VARIANT& value)>;

class DispatchTable {
  public:
    // A property; `args` counts its index arguments (0 for a plain property). An empty `put`
    // makes it read-only.
    void AddProperty(DISPID id, const char* name, UINT args, DispatchGetter get, DispatchPutter put);
    // A method of `required` to `max` arguments.
    void AddMethod(DISPID id, const char* name, UINT required, UINT max, DispatchGetter call);
    // A typed entry, served on `object`, which outlives the table.
    template <class Object>
    void Add(const DispMapEntry<Object>& entry, Object& object) {
        Add(entry.desc, [invoke = entry.invoke, &object](DispatchCall& call) { return invoke(object, call); });
    }

    // Names compare without regard to case.
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const;
    // Runs the member: DISP_E_MEMBERNOTFOUND for an unknown DISPID or a call kind it does not
    // have, DISP_E_BADPARAMCOUNT for too few or too many arguments.
    HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr) const;

    void Clear();

  private:
    void Add(MemberDesc desc, DispatchHandler serve);

    InterfaceDesc m_desc{};
    std::vector<DispatchHandler> m_serve;  // parallel to m_desc.members
};

// IDispatch over a control's table. The control owns it and detaches it when it goes; a
// caller that still holds it then gets E_UNEXPECTED.
class ControlDispatch : public CUnknown, public IDispatch {
  public:
    explicit ControlDispatch(const DispatchTable* table);
    DECLARE_IUNKNOWN

    void Detach() { m_table = nullptr; }

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                   UINT* argErr) override;

  private:
    const DispatchTable* m_table;
};
