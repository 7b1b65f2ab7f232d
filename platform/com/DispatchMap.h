#pragma once
// An object's dispatch map: its dispatch interface as a table of typed members. Each entry
// carries the member's description (DISPID, name, types, parameter names, help string: what
// the type library shows and what DispatchInvoke converts arguments by) and the object's member
// function that serves it. Entries are made by DispMethod, DispProperty, DispReadOnlyProperty
// and DispIndexedProperty from member-function pointers; the automation types are checked
// against the functions' C++ types when the map is compiled:
//   VT_I2 - SHORT; VT_I4 - LONG or DWORD (a colour); VT_BOOL - bool, or BOOL (0 or 1; any
//   non-zero automation boolean is 1); VT_R4 - float; VT_R8 - double; VT_BSTR - for a parameter
//   LPCSTR (narrow text, null read as "") or std::string_view, for a result a BSTR the caller
//   frees or a std::string; VT_VARIANT - const VARIANT& for a parameter, passed as it came.
// A left-out optional argument reaches the function as the type's empty value (0, "", false)
// or, for a VARIANT, as the missing value. A setter may return its HRESULT. DispCustom takes a
// function that serves the call itself, for a member no typed form fits.
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/Text.h"
#include "platform/com/TypeLib.h"

template <class Object>
using DispMemberFn = HRESULT (*)(Object& object, DispatchCall& call);

template <class Object>
struct DispMapEntry {
    MemberDesc desc;
    // Runs the member on the object; the arguments in `call` are of the described types.
    DispMemberFn<Object> invoke;
};

template <class Object>
class CDispatchMapOf {
  public:
    CDispatchMapOf(const IID& iid, const char* name, const char* helpString, std::vector<DispMapEntry<Object>> entries)
        : m_desc{iid, name, helpString, {}} {
        m_desc.members.reserve(entries.size());
        m_invoke.reserve(entries.size());
        for (auto& entry : entries) {
            m_desc.members.push_back(std::move(entry.desc));
            m_invoke.push_back(entry.invoke);
        }
    }

    // The interface as the type library describes it, members in map order.
    const InterfaceDesc& Desc() const { return m_desc; }
    // Serves one call that DispatchInvoke resolved against Desc().
    HRESULT Invoke(Object& object, DispatchCall& call) const {
        if (!call.member || call.member < m_desc.members.data() ||
            call.member >= m_desc.members.data() + m_desc.members.size())
            return DISP_E_MEMBERNOTFOUND;
        return m_invoke[static_cast<std::size_t>(call.member - m_desc.members.data())](object, call);
    }
    // GetIDsOfNames and Invoke of IDispatch over this map, for `object`.
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const {
        return DispatchGetIDsOfNames(m_desc, names, count, ids);
    }
    HRESULT Invoke(Object& object, DISPID id, REFIID riid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, UINT* argErr) const {
        return DispatchInvoke(m_desc, id, riid, flags, params, result, excep, argErr,
                              [this, &object](DispatchCall& call) { return Invoke(object, call); });
    }

  private:
    InterfaceDesc m_desc;
    std::vector<DispMemberFn<Object>> m_invoke;  // parallel to m_desc.members
};

namespace dispmap_detail {

template <class F>
struct MemberFn;
template <class C, class R, class... A>
struct MemberFn<R (C::*)(A...)> {
    using Class = C;
    using Result = R;
    using Args = std::tuple<std::decay_t<A>...>;
    static constexpr std::size_t arity = sizeof...(A);
};
template <class C, class R, class... A>
struct MemberFn<R (C::*)(A...) const> : MemberFn<R (C::*)(A...)> {};

template <class T, VARTYPE vt>
constexpr bool ParamFits() {
    if constexpr (vt == VT_I2)
        return std::is_same_v<T, SHORT>;
    else if constexpr (vt == VT_I4)
        return std::is_same_v<T, LONG> || std::is_same_v<T, DWORD>;
    else if constexpr (vt == VT_BOOL)
        return std::is_same_v<T, BOOL> || std::is_same_v<T, bool>;
    else if constexpr (vt == VT_R4)
        return std::is_same_v<T, float>;
    else if constexpr (vt == VT_R8)
        return std::is_same_v<T, double>;
    else if constexpr (vt == VT_BSTR)
        return std::is_same_v<T, LPCSTR> || std::is_same_v<T, std::string_view>;
    else if constexpr (vt == VT_VARIANT)
        return std::is_same_v<T, VARIANT>;
    else
        return false;
}

template <class T, VARTYPE vt>
constexpr bool ResultFits() {
    if constexpr (vt == VT_EMPTY)
        return std::is_void_v<T>;
    else if constexpr (vt == VT_BSTR)
        return std::is_same_v<T, BSTR> || std::is_same_v<T, std::string>;
    else
        return ParamFits<T, vt>();
}

template <class Tuple, VARTYPE... vts>
struct ParamsFit;
template <class... A, VARTYPE... vts>
struct ParamsFit<std::tuple<A...>, vts...> {
    static constexpr bool value = (ParamFits<A, vts>() && ...);
};

// One converted argument, kept alive for the call (a narrow copy of a string).
template <class T>
struct Arg {
    Arg(const DispatchCall& call, UINT i, VARTYPE vt) {
        if (!call.Has(i)) return;
        if constexpr (std::is_same_v<T, LONG> || std::is_same_v<T, BOOL>)
            value = vt == VT_BOOL ? (call.Bool(i) ? 1 : 0) : call.Long(i);
        else if constexpr (std::is_same_v<T, DWORD>)
            value = static_cast<DWORD>(call.Long(i));
        else if constexpr (std::is_same_v<T, SHORT>)
            value = call.Short(i);
        else if constexpr (std::is_same_v<T, bool>)
            value = call.Bool(i);
        else if constexpr (std::is_same_v<T, float>)
            value = call.Float(i);
        else
            value = call.Double(i);
    }
    T get() const { return value; }
    T value{};
};
template <>
struct Arg<std::string_view> {
    Arg(const DispatchCall& call, UINT i, VARTYPE) {
        BSTR text = call.Has(i) ? call.Bstr(i) : nullptr;
        if (text) value = Utf16ToUtf8(std::u16string_view(text, SysStringLen(text)));
    }
    std::string_view get() const { return value; }
    std::string value;
};
template <>
struct Arg<LPCSTR> : Arg<std::string_view> {
    using Arg<std::string_view>::Arg;
    LPCSTR get() const { return value.c_str(); }
};
template <>
struct Arg<VARIANT> {
    Arg(const DispatchCall& call, UINT i, VARTYPE) : value(call.args[i]) {}
    const VARIANT& get() const { return value; }
    const VARIANT& value;
};

template <VARTYPE vt, class R>
void Return(DispatchCall& call, R value) {
    if constexpr (vt == VT_BOOL)
        call.ReturnBool(value != 0);
    else if constexpr (vt == VT_I2)
        call.ReturnShort(value);
    else if constexpr (vt == VT_I4)
        call.ReturnLong(static_cast<LONG>(value));
    else if constexpr (vt == VT_R4)
        call.ReturnFloat(value);
    else if constexpr (vt == VT_R8)
        call.ReturnDouble(value);
    else if constexpr (std::is_same_v<R, std::string>)
        call.ReturnBstr(SysAllocStringFromUtf8(value.c_str()));
    else
        call.ReturnBstr(value);
}

template <class R>
constexpr VARTYPE ResultType() {
    if constexpr (std::is_void_v<R>)
        return VT_EMPTY;
    else if constexpr (std::is_same_v<R, SHORT>)
        return VT_I2;
    else if constexpr (std::is_same_v<R, LONG> || std::is_same_v<R, DWORD>)
        return VT_I4;
    else if constexpr (std::is_same_v<R, bool>)
        return VT_BOOL;
    else if constexpr (std::is_same_v<R, float>)
        return VT_R4;
    else if constexpr (std::is_same_v<R, double>)
        return VT_R8;
    else
        return VT_BSTR;
}

// Calls `method` with the call's arguments (of types `vts`) and hands its result back as
// `resultVt`; with no result type, what the method returns is its HRESULT.
template <auto method, VARTYPE resultVt, VARTYPE... vts, class Object, std::size_t... i>
HRESULT Call(Object& object, DispatchCall& call, std::index_sequence<i...>) {
    using F = MemberFn<decltype(method)>;
    auto& self = static_cast<typename F::Class&>(object);
    std::tuple<Arg<std::tuple_element_t<i, typename F::Args>>...> args{
        Arg<std::tuple_element_t<i, typename F::Args>>(call, static_cast<UINT>(i), vts)...};
    if constexpr (std::is_void_v<typename F::Result>) {
        (self.*method)(std::get<i>(args).get()...);
    } else if constexpr (resultVt == VT_EMPTY) {
        static_assert(std::is_same_v<typename F::Result, HRESULT>, "a setter returns nothing or its HRESULT");
        return (self.*method)(std::get<i>(args).get()...);
    } else {
        Return<resultVt>(call, (self.*method)(std::get<i>(args).get()...));
    }
    return S_OK;
}

// An entry before it knows the class of the map that holds it; it becomes an entry of a map of
// any class the member functions' class derives from (or is).
template <class Serve>
struct PendingEntry {
    MemberDesc desc;
    template <class Object>
    operator DispMapEntry<Object>() const {
        return {desc, &Serve::template Run<Object>};
    }
};

// The answer to a put of a read-only property.
HRESULT SetNotSupported(DispatchCall& call);

template <auto method, VARTYPE resultVt, VARTYPE... vts>
struct ServeMethod {
    template <class Object>
    static HRESULT Run(Object& object, DispatchCall& call) {
        return Call<method, resultVt, vts...>(object, call, std::make_index_sequence<sizeof...(vts)>());
    }
};

// A property's get and put; a null setter makes it read-only.
template <auto getter, auto setter, VARTYPE vt, VARTYPE... indexVts>
struct ServeProperty {
    template <class Object>
    static HRESULT Run(Object& object, DispatchCall& call) {
        constexpr auto indexes = std::make_index_sequence<sizeof...(indexVts)>();
        if (call.kind != DISPATCH_PROPERTYPUT) return Call<getter, vt, indexVts...>(object, call, indexes);
        if constexpr (std::is_same_v<decltype(setter), std::nullptr_t>) {
            return SetNotSupported(call);
        } else {
            return Call<setter, VT_EMPTY, indexVts..., vt>(object, call,
                                                           std::make_index_sequence<sizeof...(indexVts) + 1>());
        }
    }
};

template <auto fn>
struct ServeCustom {
    template <class Object>
    static HRESULT Run(Object& object, DispatchCall& call) {
        return fn(object, call);
    }
};

template <VARTYPE... vts>
std::vector<ParamDesc> Params(const std::vector<const char*>& names, std::size_t required) {
    constexpr VARTYPE types[] = {vts..., VT_EMPTY};
    std::vector<ParamDesc> params;
    for (std::size_t i = 0; i < sizeof...(vts); ++i)
        params.push_back({i < names.size() ? names[i] : "", types[i], i >= required});
    return params;
}

template <auto getter, auto setter, VARTYPE vt, VARTYPE... indexVts>
PendingEntry<ServeProperty<getter, setter, vt, indexVts...>> PropertyEntry(DISPID id, const char* name,
                                                                           std::vector<const char*> indexNames,
                                                                           const char* helpString) {
    using G = MemberFn<decltype(getter)>;
    static_assert(G::arity == sizeof...(indexVts), "a getter takes the indexes only");
    static_assert(ParamsFit<typename G::Args, indexVts...>::value, "the getter's index types do not fit");
    static_assert(ResultFits<typename G::Result, vt>(), "the getter's type does not fit");
    if constexpr (!std::is_same_v<decltype(setter), std::nullptr_t>) {
        using S = MemberFn<decltype(setter)>;
        static_assert(S::arity == sizeof...(indexVts) + 1, "a setter takes the indexes and the new value");
        static_assert(ParamsFit<typename S::Args, indexVts..., vt>::value, "the setter's types do not fit");
    }
    return {{id, name, MemberKind::Property, vt, Params<indexVts...>(indexNames, sizeof...(indexVts)), helpString}};
}

}  // namespace dispmap_detail

// A method: `vts` are its parameters' automation types, `paramNames` their names, and those from
// `required` on are optional; the result type follows the function's.
template <auto method, VARTYPE... vts>
auto DispMethod(DISPID id, const char* name, std::vector<const char*> paramNames = {}, const char* helpString = nullptr,
                std::size_t required = sizeof...(vts)) {
    using F = dispmap_detail::MemberFn<decltype(method)>;
    constexpr VARTYPE resultVt = dispmap_detail::ResultType<typename F::Result>();
    static_assert(F::arity == sizeof...(vts), "one automation type per parameter");
    static_assert(dispmap_detail::ParamsFit<typename F::Args, vts...>::value, "parameter types do not fit");
    static_assert(dispmap_detail::ResultFits<typename F::Result, resultVt>(), "the result type does not fit");
    return dispmap_detail::PendingEntry<dispmap_detail::ServeMethod<method, resultVt, vts...>>{
        {id, name, MemberKind::Method, resultVt, dispmap_detail::Params<vts...>(paramNames, required), helpString}};
}

// A read-write property of automation type `vt`: `getter` serves a get, `setter` a put.
template <auto getter, auto setter, VARTYPE vt>
auto DispProperty(DISPID id, const char* name, const char* helpString = nullptr) {
    return dispmap_detail::PropertyEntry<getter, setter, vt>(id, name, {}, helpString);
}

// A read-only property: a put raises CTL_E_SETNOTSUPPORTED (DISP_E_EXCEPTION to the caller).
template <auto getter, VARTYPE vt>
auto DispReadOnlyProperty(DISPID id, const char* name, const char* helpString = nullptr) {
    return dispmap_detail::PropertyEntry<getter, nullptr, vt>(id, name, {}, helpString);
}

// A read-write property with indexes of types `indexVts` before the value: the getter takes the
// indexes, the setter the indexes and the new value.
template <auto getter, auto setter, VARTYPE vt, VARTYPE... indexVts>
auto DispIndexedProperty(DISPID id, const char* name, std::vector<const char*> indexNames,
                         const char* helpString = nullptr) {
    return dispmap_detail::PropertyEntry<getter, setter, vt, indexVts...>(id, name, std::move(indexNames), helpString);
}

// A member served by `fn(object, call)`, described by `desc`.
template <auto fn>
auto DispCustom(MemberDesc desc) {
    return dispmap_detail::PendingEntry<dispmap_detail::ServeCustom<fn>>{std::move(desc)};
}
