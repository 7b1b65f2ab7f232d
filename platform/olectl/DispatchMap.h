#pragma once
// A control's dispatch map: its dispatch interface as a table of typed members. Each entry
// carries the member's description (DISPID, name, types, parameter names, help string: what
// the type library shows and what Invoke converts arguments by) and the control's member
// function that serves it. Entries are made by DispMethod, DispProperty and
// DispReadOnlyProperty from member-function pointers; the automation types are checked
// against the functions' C++ types when the map is compiled:
//   VT_I4 - LONG, VT_BOOL - BOOL (0 or 1; any non-zero automation boolean is 1), VT_R4 - float,
//   VT_R8 - double, VT_BSTR - LPCSTR for a parameter (narrow text, null read as "") and a
//   BSTR the caller frees for a result.
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/Text.h"
#include "platform/com/TypeLib.h"

class COleControl;

struct DispMapEntry {
    MemberDesc desc;
    // Runs the member on the control; the arguments in `call` are of the described types.
    std::function<HRESULT(COleControl& control, DispatchCall& call)> invoke;
};

class CDispatchMap {
public:
    CDispatchMap(const IID& iid, const char* name, const char* helpString, std::vector<DispMapEntry> entries);

    // The interface as the type library describes it, members in map order.
    const InterfaceDesc& Desc() const { return m_desc; }
    // Serves one call that DispatchInvoke resolved against Desc().
    HRESULT Invoke(COleControl& control, DispatchCall& call) const;

private:
    InterfaceDesc m_desc;
    std::vector<std::function<HRESULT(COleControl&, DispatchCall&)>> m_invoke;  // parallel to m_desc.members
};

namespace dispmap_detail {

template <class F>
struct MemberFn;
template <class C, class R, class... A>
struct MemberFn<R (C::*)(A...)> {
    using Class = C;
    using Result = R;
    using Args = std::tuple<A...>;
    static constexpr std::size_t arity = sizeof...(A);
};

template <class T, VARTYPE vt>
constexpr bool ParamFits() {
    if constexpr (vt == VT_I4 || vt == VT_BOOL) return std::is_same_v<T, LONG>;
    else if constexpr (vt == VT_R4) return std::is_same_v<T, float>;
    else if constexpr (vt == VT_R8) return std::is_same_v<T, double>;
    else if constexpr (vt == VT_BSTR) return std::is_same_v<T, LPCSTR>;
    else return false;
}

template <class T, VARTYPE vt>
constexpr bool ResultFits() {
    if constexpr (vt == VT_EMPTY) return std::is_void_v<T>;
    else if constexpr (vt == VT_BSTR) return std::is_same_v<T, BSTR>;
    else return ParamFits<T, vt>();
}

template <class Tuple, VARTYPE... vts>
struct ParamsFit;
template <class... A, VARTYPE... vts>
struct ParamsFit<std::tuple<A...>, vts...> {
    static constexpr bool value = (ParamFits<A, vts>() && ...);
};

// One converted argument, kept alive for the call (a narrow copy of a string).
template <class T>
struct Arg;
template <>
struct Arg<LONG> {
    Arg(const DispatchCall& call, UINT i, VARTYPE vt) : value(vt == VT_BOOL ? (call.Bool(i) ? 1 : 0) : call.Long(i)) {}
    LONG get() const { return value; }
    LONG value;
};
template <>
struct Arg<float> {
    Arg(const DispatchCall& call, UINT i, VARTYPE) : value(call.Float(i)) {}
    float get() const { return value; }
    float value;
};
template <>
struct Arg<double> {
    Arg(const DispatchCall& call, UINT i, VARTYPE) : value(call.Double(i)) {}
    double get() const { return value; }
    double value;
};
template <>
struct Arg<LPCSTR> {
    Arg(const DispatchCall& call, UINT i, VARTYPE) {
        BSTR text = call.Bstr(i);
        if (text) value = Utf16ToUtf8(std::u16string_view(text, SysStringLen(text)));
    }
    LPCSTR get() const { return value.c_str(); }
    std::string value;
};

template <VARTYPE vt, class R>
void Return(DispatchCall& call, R value) {
    if constexpr (vt == VT_BOOL) call.ReturnBool(value != 0);
    else if constexpr (vt == VT_I4) call.ReturnLong(value);
    else if constexpr (vt == VT_R4) call.ReturnFloat(value);
    else if constexpr (vt == VT_R8) call.ReturnDouble(value);
    else call.ReturnBstr(value);
}

template <class R>
constexpr VARTYPE ResultType() {
    if constexpr (std::is_void_v<R>) return VT_EMPTY;
    else if constexpr (std::is_same_v<R, LONG>) return VT_I4;
    else if constexpr (std::is_same_v<R, float>) return VT_R4;
    else if constexpr (std::is_same_v<R, double>) return VT_R8;
    else return VT_BSTR;
}

// Calls `method` with the call's arguments (of types `vts`) and hands its result back as `resultVt`.
template <auto method, VARTYPE resultVt, VARTYPE... vts, std::size_t... i>
HRESULT Call(COleControl& control, DispatchCall& call, std::index_sequence<i...>) {
    using F = MemberFn<decltype(method)>;
    auto& self = static_cast<typename F::Class&>(control);
    std::tuple<Arg<std::tuple_element_t<i, typename F::Args>>...> args{
        Arg<std::tuple_element_t<i, typename F::Args>>(call, static_cast<UINT>(i), vts)...};
    if constexpr (std::is_void_v<typename F::Result>) {
        (self.*method)(std::get<i>(args).get()...);
    } else {
        Return<resultVt>(call, (self.*method)(std::get<i>(args).get()...));
    }
    return S_OK;
}

template <auto getter, VARTYPE vt>
DispMapEntry PropertyEntry(DISPID id, const char* name, const char* helpString) {
    using G = MemberFn<decltype(getter)>;
    static_assert(G::arity == 0, "a getter takes no parameter");
    static_assert(ResultFits<typename G::Result, vt>(), "the getter's type does not fit");
    DispMapEntry entry;
    entry.desc.dispid = id;
    entry.desc.name = name;
    entry.desc.kind = MemberKind::Property;
    entry.desc.type = vt;
    entry.desc.helpString = helpString;
    return entry;
}

// The control's answer to a put of a read-only property.
HRESULT SetNotSupported(DispatchCall& call);

}  // namespace dispmap_detail

// A method: `vts` are its parameters' automation types, `paramNames` their names; the result
// type follows the function's (void, LONG, float, double, BSTR).
template <auto method, VARTYPE... vts>
DispMapEntry DispMethod(DISPID id, const char* name, std::vector<const char*> paramNames = {},
                        const char* helpString = nullptr) {
    using F = dispmap_detail::MemberFn<decltype(method)>;
    constexpr VARTYPE resultVt = dispmap_detail::ResultType<typename F::Result>();
    static_assert(F::arity == sizeof...(vts), "one automation type per parameter");
    static_assert(dispmap_detail::ParamsFit<typename F::Args, vts...>::value, "parameter types do not fit");
    static_assert(dispmap_detail::ResultFits<typename F::Result, resultVt>(), "the result type does not fit");
    constexpr VARTYPE types[] = {vts..., VT_EMPTY};
    DispMapEntry entry;
    entry.desc.dispid = id;
    entry.desc.name = name;
    entry.desc.kind = MemberKind::Method;
    entry.desc.type = resultVt;
    for (std::size_t i = 0; i < sizeof...(vts); ++i)
        entry.desc.params.push_back({i < paramNames.size() ? paramNames[i] : "", types[i]});
    entry.desc.helpString = helpString;
    entry.invoke = [](COleControl& control, DispatchCall& call) {
        return dispmap_detail::Call<method, resultVt, vts...>(control, call, std::make_index_sequence<F::arity>());
    };
    return entry;
}

// A read-write property of automation type `vt`: `getter` serves a get, `setter` a put.
template <auto getter, auto setter, VARTYPE vt>
DispMapEntry DispProperty(DISPID id, const char* name, const char* helpString = nullptr) {
    using S = dispmap_detail::MemberFn<decltype(setter)>;
    static_assert(S::arity == 1, "a setter takes the new value");
    static_assert(dispmap_detail::ParamsFit<typename S::Args, vt>::value, "the setter's type does not fit");
    DispMapEntry entry = dispmap_detail::PropertyEntry<getter, vt>(id, name, helpString);
    entry.invoke = [](COleControl& control, DispatchCall& call) {
        if (call.kind == DISPATCH_PROPERTYPUT)
            return dispmap_detail::Call<setter, VT_EMPTY, vt>(control, call, std::make_index_sequence<1>());
        return dispmap_detail::Call<getter, vt>(control, call, std::make_index_sequence<0>());
    };
    return entry;
}

// A read-only property: a put raises CTL_E_SETNOTSUPPORTED (DISP_E_EXCEPTION to the caller).
template <auto getter, VARTYPE vt>
DispMapEntry DispReadOnlyProperty(DISPID id, const char* name, const char* helpString = nullptr) {
    DispMapEntry entry = dispmap_detail::PropertyEntry<getter, vt>(id, name, helpString);
    entry.invoke = [](COleControl& control, DispatchCall& call) {
        if (call.kind == DISPATCH_PROPERTYPUT) return dispmap_detail::SetNotSupported(call);
        return dispmap_detail::Call<getter, vt>(control, call, std::make_index_sequence<0>());
    };
    return entry;
}
