#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "platform/com/TypeLib.h"
#include "tests/platform/com/ComTestSupport.h"

namespace {

// The DISPIDs here are matched by the switch in Recorder, so both have to change together. The
// static local is built once, and callers share the reference.
const InterfaceDesc& Desc() {
    static const InterfaceDesc desc{
        GUID_NULL,
        "_DDeck",
        "A deck",
        {
            {1, "SetTempo", MemberKind::Method, VT_EMPTY, {{"new_tempo", VT_R4}}},
            {2, "PlayLoop", MemberKind::Method, VT_I4, {{"loop", VT_BOOL}, {"millStart", VT_I4}, {"millEnd", VT_I4}}},
            {3, "Gain", MemberKind::Property, VT_R4, {}},
            {4, "Fail", MemberKind::Method, VT_I4, {}},
            {5, "Throw", MemberKind::Method, VT_I4, {}},
            {6, "Refuse", MemberKind::Method, VT_I4, {}},
            {7, "Anything", MemberKind::Method, VT_VARIANT, {{"value", VT_VARIANT}}},
        }};
    return desc;
}

// Copies into an owning Var so that its formatter can be used; the original VARIANT keeps its own
// string.
std::string Describe(const VARIANT& v) {
    Var copy;
    VariantCopy(copy.get(), &v);
    return copy.Describe();
}

// Records each call the helper hands over.
struct Recorder {
    struct Seen {
        DISPID id;
        WORD kind;
        std::vector<std::string> args;
    };
    std::vector<Seen> calls;

    HRESULT operator()(DispatchCall& call) {
        Seen s{call.member->dispid, call.kind, {}};
        // Arguments arrive in the declared order, already converted to the declared types; the
        // reversed order of DISPPARAMS is undone by then.
        for (UINT i = 0; i < call.argCount; ++i) s.args.push_back(Describe(call.args[i]));
        // Recorded before the member acts, so calls that raise, throw or fail are logged as well.
        calls.push_back(s);
        switch (call.member->dispid) {
            case 2:
                // The indexes are parameter positions: loop is 0, millStart 1, millEnd 2. With
                // true, 1000 and 4000 the answer is 3000; with loop false it is 0.
                call.ReturnLong(call.Bool(0) ? call.Long(2) - call.Long(1) : 0);
                return S_OK;
            case 3:
                // Answers a long for a float property: the helper converts it.
                if (call.kind == DISPATCH_PROPERTYGET) call.ReturnLong(2);
                return S_OK;
            case 4:
                return call.Raise(CTL_E_SETNOTSUPPORTED, "read-only");
            case 5:
                // Thrown on purpose, to see that the helper does not let a C++ exception reach the
                // host.
                throw std::runtime_error("boom");
            case 6:
                return E_FAIL;
            case 7:
                VariantCopy(call.result, &call.args[0]);
                return S_OK;
            default:
                return S_OK;
        }
    }
};

// Invokes with the arguments given first first, as a caller writes them.
HRESULT Call(Recorder& rec, DISPID id, WORD flags, std::vector<Var> args, VARIANT* result = nullptr,
             EXCEPINFO* excep = nullptr, UINT* argErr = nullptr, std::vector<DISPID> named = {}) {
    std::vector<VARIANT> rgvarg;
    // DISPPARAMS wants the last argument first: {true, 1, 5} becomes 5, 1, true. These are shallow
    // copies that share their strings with args, which stays alive until the call has returned, so
    // they must not be cleared here.
    for (auto a = args.rbegin(); a != args.rend(); ++a) rgvarg.push_back(**a);
    DISPPARAMS params{rgvarg.data(), named.data(), static_cast<UINT>(rgvarg.size()), static_cast<UINT>(named.size())};
    return DispatchInvoke(Desc(), id, IID_NULL, flags, &params, result, excep, argErr,
                          [&](DispatchCall& c) { return rec(c); });
}

TEST(DispatchInvoke, ConvertsArgumentsAndResults) {
    Recorder rec;
    Var result;
    // Each argument has a type other than the declared one: a long for a bool, a double for a long
    // and text for a long.
    ASSERT_EQ(Call(rec, 2, DISPATCH_METHOD, {Var::I4(1), Var::R8(1000.5), Var::Str("4000")}, result.get()), S_OK);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].args, (std::vector<std::string>{"BOOL -1", "I4 1000", "I4 4000"}))
        << "1 becomes true, 1000.5 rounds to even, text parses";
    EXPECT_EQ(result.Describe(), "I4 3000");

    ASSERT_EQ(Call(rec, 1, DISPATCH_METHOD, {Var::R8(1.5)}), S_OK);
    EXPECT_EQ(rec.calls[1].args, (std::vector<std::string>{"R4 1.5"}));

    // The same result variable serves several calls. It holds only numbers until the last one, so
    // nothing leaks when the callee overwrites it without clearing.
    ASSERT_EQ(Call(rec, 3, DISPATCH_PROPERTYGET, {}, result.get()), S_OK);
    EXPECT_EQ(result.Describe(), "R4 2") << "the handler's long is converted to the property's float";

    // A property put marks its value with the named argument DISPID_PROPERTYPUT; the long 1 still
    // has to arrive as the declared float.
    ASSERT_EQ(Call(rec, 3, DISPATCH_PROPERTYPUT, {Var::I4(1)}, nullptr, nullptr, nullptr, {DISPID_PROPERTYPUT}), S_OK);
    EXPECT_EQ(rec.calls.back().kind, DISPATCH_PROPERTYPUT);
    EXPECT_EQ(rec.calls.back().args, (std::vector<std::string>{"R4 1"}));

    ASSERT_EQ(Call(rec, 7, DISPATCH_METHOD, {Var::Str("as is")}, result.get()), S_OK);
    EXPECT_EQ(result.Describe(), "BSTR \"as is\"") << "a VARIANT parameter passes unconverted";
}

TEST(DispatchInvoke, MatchesHowHostsInvoke) {
    Recorder rec;
    Var result;
    EXPECT_EQ(
        Call(rec, 2, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {Var::Bool(true), Var::I4(1), Var::I4(5)}, result.get()),
        S_OK);
    EXPECT_EQ(rec.calls.back().kind, DISPATCH_METHOD);
    EXPECT_EQ(Call(rec, 3, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, result.get()), S_OK);
    EXPECT_EQ(rec.calls.back().kind, DISPATCH_PROPERTYGET);
    EXPECT_EQ(Call(rec, 3, DISPATCH_PROPERTYPUT, {Var::R8(0.5)}), S_OK) << "a put without the named argument";
    EXPECT_EQ(Call(rec, 2, DISPATCH_PROPERTYGET, {Var::Bool(true), Var::I4(1), Var::I4(5)}, nullptr), S_OK)
        << "no result wanted";
}

TEST(DispatchInvoke, ReportsEachErrorWithoutCallingTheMember) {
    struct Row {
        const char* name;
        DISPID id;
        WORD flags;
        std::vector<Var> args;
        std::vector<DISPID> named;
        HRESULT hr;
        UINT argErr;
    } rows[] = {
        {"absent DISPID", 99, DISPATCH_METHOD, {}, {}, DISP_E_MEMBERNOTFOUND, 0},
        {"DISPID_UNKNOWN", DISPID_UNKNOWN, DISPATCH_METHOD, {}, {}, DISP_E_MEMBERNOTFOUND, 0},
        {"too few arguments", 2, DISPATCH_METHOD, {Var::I4(1)}, {}, DISP_E_BADPARAMCOUNT, 0},
        {"too many arguments", 1, DISPATCH_METHOD, {Var::I4(1), Var::I4(2)}, {}, DISP_E_BADPARAMCOUNT, 0},
        {"no arguments", 1, DISPATCH_METHOD, {}, {}, DISP_E_BADPARAMCOUNT, 0},
        {"put on a method", 1, DISPATCH_PROPERTYPUT, {Var::I4(1)}, {DISPID_PROPERTYPUT}, DISP_E_MEMBERNOTFOUND, 0},
        {"put without a value", 3, DISPATCH_PROPERTYPUT, {}, {}, DISP_E_BADPARAMCOUNT, 0},
        {"put with two values",
         3,
         DISPATCH_PROPERTYPUT,
         {Var::I4(1), Var::I4(2)},
         {DISPID_PROPERTYPUT},
         DISP_E_BADPARAMCOUNT,
         0},
        {"put named otherwise", 3, DISPATCH_PROPERTYPUT, {Var::I4(1)}, {0}, DISP_E_NONAMEDARGS, 0},
        {"get with an argument", 3, DISPATCH_PROPERTYGET, {Var::I4(1)}, {}, DISP_E_BADPARAMCOUNT, 0},
        {"named argument to a method", 1, DISPATCH_METHOD, {Var::I4(1)}, {0}, DISP_E_NONAMEDARGS, 0},
        {"no dispatch flag", 1, 0, {Var::I4(1)}, {}, DISP_E_MEMBERNOTFOUND, 0},
        // rgvarg is reversed: the last parameter is argument 0.
        {"third parameter not a number",
         2,
         DISPATCH_METHOD,
         {Var::Bool(true), Var::I4(1), Var::Str("x")},
         {},
         DISP_E_TYPEMISMATCH,
         0},
        {"first parameter not a bool",
         2,
         DISPATCH_METHOD,
         {Var::Str("maybe"), Var::I4(1), Var::I4(2)},
         {},
         DISP_E_TYPEMISMATCH,
         2},
        {"second parameter too large",
         2,
         DISPATCH_METHOD,
         {Var::Bool(true), Var::R8(1e12), Var::I4(2)},
         {},
         DISP_E_OVERFLOW,
         1},
        {"put value not a number",
         3,
         DISPATCH_PROPERTYPUT,
         {Var::Str("loud")},
         {DISPID_PROPERTYPUT},
         DISP_E_TYPEMISMATCH,
         0},
    };
    for (auto& r : rows) {
        Recorder rec;
        // The callee treats the result as uninitialised, so it holds nothing that would leak.
        Var result = Var::I4(12345);
        UINT argErr = 12345;
        EXPECT_EQ(Call(rec, r.id, r.flags, r.args, result.get(), nullptr, &argErr, r.named), r.hr) << r.name;
        EXPECT_TRUE(rec.calls.empty()) << r.name;
        EXPECT_EQ(result.vt(), VT_EMPTY) << r.name << ": the result is reset";
        if (r.hr == DISP_E_TYPEMISMATCH || r.hr == DISP_E_OVERFLOW) {
            EXPECT_EQ(argErr, r.argErr) << r.name;
        }
    }
    Recorder rec;
    DISPPARAMS params{nullptr, nullptr, 0, 0};
    EXPECT_EQ(DispatchInvoke(Desc(), 4, IID_IDispatch, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr,
                             [&](DispatchCall& c) { return rec(c); }),
              DISP_E_UNKNOWNINTERFACE);
}

TEST(DispatchInvoke, RaisedErrorsFillTheExceptionInfo) {
    Recorder rec;
    EXCEPINFO excep{};
    EXPECT_EQ(Call(rec, 4, DISPATCH_METHOD, {}, nullptr, &excep), DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, CTL_E_SETNOTSUPPORTED);
    EXPECT_EQ(SysStringToUtf8(excep.bstrDescription), "read-only");
    EXPECT_EQ(SysStringToUtf8(excep.bstrSource), "_DDeck");
    // The strings in EXCEPINFO belong to the caller once the call returns.
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrSource);

    EXPECT_EQ(Call(rec, 4, DISPATCH_METHOD, {}), DISP_E_EXCEPTION) << "no EXCEPINFO to fill";

    // Clears the pointers just freed, so the next call starts from an empty structure and no stale
    // string can be freed again.
    excep = EXCEPINFO{};
    EXPECT_EQ(Call(rec, 5, DISPATCH_METHOD, {}, nullptr, &excep), DISP_E_EXCEPTION) << "a C++ exception stops here";
    EXPECT_EQ(excep.scode, E_UNEXPECTED);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrSource);

    Var result;
    EXPECT_EQ(Call(rec, 6, DISPATCH_METHOD, {}, result.get()), E_FAIL) << "other failures pass through";
    EXPECT_EQ(result.vt(), VT_EMPTY);
}

TEST(DispatchGetIDsOfNames, IgnoresCaseAndNamesParameters) {
    // The first name is a member and the rest are parameters of that member, looked up by
    // position: MILLEND is index 2 and Loop is index 0, whatever order they are asked in.
    std::u16string names[] = {u"playloop", u"MILLEND", u"Loop", u"nothing"};
    LPOLESTR p[] = {names[0].data(), names[1].data(), names[2].data(), names[3].data()};
    DISPID ids[4];
    EXPECT_EQ(DispatchGetIDsOfNames(Desc(), p, 3, ids), S_OK);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], 0);
    // One unknown name fails the whole call, yet the other slots are still filled in and only the
    // unknown one is marked.
    EXPECT_EQ(DispatchGetIDsOfNames(Desc(), p, 4, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ids[3], DISPID_UNKNOWN);

    std::u16string missing = u"Pause";
    LPOLESTR m[] = {missing.data()};
    EXPECT_EQ(DispatchGetIDsOfNames(Desc(), m, 1, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);
    // A count of zero leaves no member name to look up, so it is an invalid argument and not an
    // unknown name.
    EXPECT_EQ(DispatchGetIDsOfNames(Desc(), m, 0, ids), E_INVALIDARG);
}

}  // namespace
