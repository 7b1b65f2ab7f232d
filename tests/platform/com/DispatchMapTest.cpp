#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/DispatchMap.h"
#include "tests/platform/com/ComTestSupport.h"

namespace {

// An object with a member of each shape the typed map serves: optional and indexed arguments,
// text in and out, a setter that refuses, a read-only property and a variant passed as it came.
class Ledger {
  public:
    void Add(std::string_view text, std::string_view key, LONG at) {
        added.push_back({std::string(text), std::string(key), at});
    }
    double get_Cell(LONG row, SHORT column) const {
        auto found = cells.find({row, column});
        return found == cells.end() ? 0.0 : found->second;
    }
    void put_Cell(LONG row, SHORT column, double value) { cells[{row, column}] = value; }
    std::string get_Title() const { return title; }
    HRESULT put_Title(std::string_view text) {
        if (text.empty()) return E_INVALIDARG;
        title = std::string(text);
        return S_OK;
    }
    bool get_Open() const { return open; }
    LONG Kind(const VARIANT& value) { return value.vt; }

    struct Added {
        std::string text;
        std::string key;
        LONG at;
        bool operator==(const Added&) const = default;
    };
    std::vector<Added> added;
    std::map<std::pair<LONG, SHORT>, double> cells;
    std::string title = "none";
    bool open = true;
};

const CDispatchMapOf<Ledger>& Map() {
    using C = Ledger;
    static const CDispatchMapOf<Ledger> map(
        GUID_NULL, "_DLedger", "A ledger",
        {
            DispMethod<&C::Add, VT_BSTR, VT_BSTR, VT_I4>(1, "Add", {"text", "key", "at"}, nullptr, 1),
            DispIndexedProperty<&C::get_Cell, &C::put_Cell, VT_R8, VT_I4, VT_I2>(2, "Cell", {"row", "column"}),
            DispProperty<&C::get_Title, &C::put_Title, VT_BSTR>(3, "Title"),
            DispReadOnlyProperty<&C::get_Open, VT_BOOL>(4, "Open"),
            DispMethod<&C::Kind, VT_VARIANT>(5, "Kind", {"value"}),
        });
    return map;
}

Var Missing() {
    Var v;
    v.get()->vt = VT_ERROR;
    v.get()->scode = DISP_E_PARAMNOTFOUND;
    return v;
}

// Invokes with the arguments first first, as a caller writes them; a put names its value.
HRESULT Call(Ledger& ledger, DISPID id, WORD flags, std::vector<Var> args, VARIANT* result = nullptr,
             EXCEPINFO* excep = nullptr, UINT* argErr = nullptr) {
    std::vector<VARIANT> rgvarg;
    for (auto a = args.rbegin(); a != args.rend(); ++a) rgvarg.push_back(**a);
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{rgvarg.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr, static_cast<UINT>(rgvarg.size()),
                      flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    return Map().Invoke(ledger, id, IID_NULL, flags, &params, result, excep, argErr);
}

TEST(DispatchMap, OptionalArgumentsMayBeLeftOutOrPassedAsMissing) {
    Ledger ledger;
    EXPECT_EQ(Call(ledger, 1, DISPATCH_METHOD, {Var::Str("a")}), S_OK);
    EXPECT_EQ(Call(ledger, 1, DISPATCH_METHOD, {Var::Str("b"), Var::Str("k")}), S_OK);
    EXPECT_EQ(Call(ledger, 1, DISPATCH_METHOD, {Var::Str("c"), Missing(), Var::R8(2.5)}), S_OK);
    EXPECT_EQ(ledger.added, (std::vector<Ledger::Added>{{"a", "", 0}, {"b", "k", 0}, {"c", "", 2}}))
        << "a left-out argument reads as its type's empty value; 2.5 rounds half to even";

    struct Row {
        const char* name;
        std::vector<Var> args;
        HRESULT hr;
        UINT argErr;
    } rows[] = {
        {"none", {}, DISP_E_BADPARAMCOUNT, 0},
        {"one too many", {Var::Str("a"), Var::Str("k"), Var::I4(1), Var::I4(2)}, DISP_E_BADPARAMCOUNT, 0},
        {"the required one missing", {Missing(), Var::Str("k")}, DISP_E_PARAMNOTFOUND, 1},
        {"an optional one of the wrong type", {Var::Str("a"), Var::Str("k"), Var::Str("x")}, DISP_E_TYPEMISMATCH, 0},
    };
    for (auto& r : rows) {
        UINT argErr = 12345;
        EXPECT_EQ(Call(ledger, 1, DISPATCH_METHOD, r.args, nullptr, nullptr, &argErr), r.hr) << r.name;
        if (r.hr != DISP_E_BADPARAMCOUNT) {
            EXPECT_EQ(argErr, r.argErr) << r.name;
        }
    }
    EXPECT_EQ(ledger.added.size(), 3u) << "a refused call adds nothing";
}

TEST(DispatchMap, IndexedPropertiesTakeTheIndexesBeforeTheValue) {
    Ledger ledger;
    EXPECT_EQ(Call(ledger, 2, DISPATCH_PROPERTYPUT, {Var::I4(3), Var::I2(1), Var::Str("1.5")}), S_OK);
    EXPECT_EQ(ledger.cells.at({3, 1}), 1.5);
    // A put whose value is passed unnamed passes it last.
    std::vector<VARIANT> rgvarg{*Var::R8(7), *Var::I2(2), *Var::I4(3)};
    DISPPARAMS unnamed{rgvarg.data(), nullptr, 3, 0};
    EXPECT_EQ(Map().Invoke(ledger, 2, IID_NULL, DISPATCH_PROPERTYPUT, &unnamed, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(ledger.cells.at({3, 2}), 7.0);

    Var result;
    EXPECT_EQ(Call(ledger, 2, DISPATCH_PROPERTYGET, {Var::I4(3), Var::I2(1)}, result.get()), S_OK);
    EXPECT_EQ(result.Describe(), Var::R8(1.5).Describe());
    EXPECT_EQ(Call(ledger, 2, DISPATCH_PROPERTYGET, {Var::I4(3)}, result.get()), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Call(ledger, 2, DISPATCH_PROPERTYPUT, {Var::I4(3), Var::R8(1)}), DISP_E_BADPARAMCOUNT);
}

TEST(DispatchMap, ArgumentsAreSeenThroughReferences) {
    Ledger ledger;
    LONG row = 4;
    Var byRef;
    byRef.get()->vt = VT_BYREF | VT_I4;
    byRef.get()->byref = &row;
    Var inner = Var::I2(5);
    Var variantRef;
    variantRef.get()->vt = VT_BYREF | VT_VARIANT;
    variantRef.get()->pvarVal = inner.get();
    EXPECT_EQ(Call(ledger, 2, DISPATCH_PROPERTYPUT, {byRef, variantRef, Var::R8(9)}), S_OK);
    EXPECT_EQ(ledger.cells.at({4, 5}), 9.0);

    Var result;
    EXPECT_EQ(Call(ledger, 5, DISPATCH_METHOD, {variantRef}, result.get()), S_OK);
    EXPECT_EQ(result.Describe(), Var::I4(VT_I2).Describe()) << "a variant parameter sees the variant pointed at";
    EXPECT_EQ(Call(ledger, 5, DISPATCH_METHOD, {Missing()}, result.get()), S_OK);
    EXPECT_EQ(result.Describe(), Var::I4(VT_ERROR).Describe()) << "a missing variant arrives as the missing value";
}

TEST(DispatchMap, SettersRefuseAndReadOnlyPropertiesRaise) {
    Ledger ledger;
    Var result;
    EXPECT_EQ(Call(ledger, 3, DISPATCH_PROPERTYPUT, {Var::Str("Łódź")}), S_OK);
    EXPECT_EQ(Call(ledger, 3, DISPATCH_PROPERTYGET, {}, result.get()), S_OK);
    EXPECT_EQ(result.Describe(), Var::Str("Łódź").Describe());
    EXPECT_EQ(Call(ledger, 3, DISPATCH_PROPERTYPUT, {Var::Str("")}), E_INVALIDARG) << "the setter's own result";
    EXPECT_EQ(ledger.title, "Łódź");

    EXCEPINFO excep{};
    EXPECT_EQ(Call(ledger, 4, DISPATCH_PROPERTYPUT, {Var::Bool(false)}, nullptr, &excep), DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, CTL_E_SETNOTSUPPORTED);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrSource);
    EXPECT_TRUE(ledger.open);
    // The callee treats the result as uninitialised: a fresh one, so the text read above is freed.
    Var open;
    EXPECT_EQ(Call(ledger, 4, DISPATCH_PROPERTYGET, {}, open.get()), S_OK);
    EXPECT_EQ(open.Describe(), Var::Bool(true).Describe());
}

}  // namespace
