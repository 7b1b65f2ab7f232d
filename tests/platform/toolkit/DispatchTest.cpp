#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/toolkit/Errors.h"
#include "platform/toolkit/UserControl.h"

namespace {

// A control with one member of each shape the toolkit's controls use.
class Sample : public UserControl {
  public:
    // The lambdas that capture this work on the fields of the very object that registered them.
    // The numbers after a name are argument counts: the number of indexes for a property, a
    // minimum and a maximum for a method.
    Sample() {
        // The comma expression drops whatever ReturnShort yields and makes S_OK the lambda's
        // result.
        Members().AddProperty(
            1, "Speed", 0, [this](const DispatchArgs&, VARIANT* r) { return ReturnShort(r, speed), S_OK; },
            [this](const DispatchArgs&, const VARIANT& v) {
                SHORT s;
                HRESULT hr = DispatchArgs::ToShort(&v, &s);
                if (FAILED(hr)) return hr;
                // The range check can only run on a converted value: 100000 already fails in
                // ToShort with an overflow, while -1 converts and is refused here. Either way
                // speed keeps its old value.
                if (s < 0) return CTL_E_INVALIDPROPERTYVALUE;
                speed = s;
                return S_OK;
            });
        Members().AddProperty(
            0, "List", 1,
            [this](const DispatchArgs& a, VARIANT* r) {
                LONG i;
                HRESULT hr = a.Long(0, &i);
                // An index outside the list reads as an empty string with S_OK; only an index that
                // cannot be converted is an error. The size is cast to LONG so that the comparison
                // stays signed.
                if (SUCCEEDED(hr)) ReturnString(r, i >= 0 && i < static_cast<LONG>(items.size()) ? items[i] : "");
                return hr;
            },
            [this](const DispatchArgs& a, const VARIANT& v) {
                LONG i;
                std::string text;
                HRESULT hr = a.Long(0, &i);
                if (SUCCEEDED(hr)) hr = DispatchArgs::ToString(&v, &text);
                if (SUCCEEDED(hr) && i >= 0 && i < static_cast<LONG>(items.size())) items[i] = text;
                return hr;
            });
        Members().AddMethod(2, "AddItem", 1, 2, [this](const DispatchArgs& a, VARIANT* r) {
            std::string text;
            // -1 means no position was given, so the text goes to the end.
            LONG at = -1;
            HRESULT hr = a.String(0, &text);
            // Arg(1) is null when the second argument is not passed and also when the caller
            // passes the left-out marker, so Long is not asked to convert something that is not
            // there.
            if (SUCCEEDED(hr) && a.Arg(1)) hr = a.Long(1, &at);
            if (FAILED(hr)) return hr;
            items.insert(at < 0 ? items.end() : items.begin() + at, text);
            ReturnLong(r, static_cast<LONG>(items.size()));
            return S_OK;
        });
        // Reports the type tag the member sees, or -1 for an absent argument, so a test can tell
        // what was unwrapped before the lambda ran.
        Members().AddMethod(3, "Kind", 1, 1, [](const DispatchArgs& a, VARIANT* r) {
            const VARIANT* v = a.Arg(0);
            return ReturnShort(r, static_cast<SHORT>(v ? v->vt : -1)), S_OK;
        });
    }
    SHORT speed = 3;
    std::vector<std::string> items;
};

// These builders hold plain numbers and own nothing, so their results need no VariantClear, unlike
// the BSTR variants that the tests make themselves.
VARIANT I2(SHORT v) {
    VARIANT x{};
    x.vt = VT_I2;
    x.iVal = v;
    return x;
}
VARIANT I4(LONG v) {
    VARIANT x{};
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}
VARIANT R8(double v) {
    VARIANT x{};
    x.vt = VT_R8;
    x.dblVal = v;
    return x;
}
// The marker an automation caller passes in place of an optional argument it leaves out.
VARIANT Missing() {
    VARIANT x{};
    x.vt = VT_ERROR;
    x.scode = DISP_E_PARAMNOTFOUND;
    return x;
}

class DispatchTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(control.GetDispatch(&dispatch), S_OK); }
    // TearDown runs even when SetUp has failed, and dispatch may then still be null. The reference
    // is given back before the control, a member of the fixture, is destroyed.
    void TearDown() override {
        if (dispatch) dispatch->Release();
    }
    // Arguments first to last, as a caller writes them.
    HRESULT Call(DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result = nullptr, bool named = true) {
        // DISPPARAMS lists arguments last to first, so {index, value} becomes {value, index}. For
        // a put this leaves the value in slot 0, where a named argument has to stand.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPID put = DISPID_PROPERTYPUT;
        DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        // params only points at put and reversed, so both have to live until Invoke returns.
        if (flags == DISPATCH_PROPERTYPUT && named) {
            params.rgdispidNamedArgs = &put;
            params.cNamedArgs = 1;
        }
        // No EXCEPINFO is passed here, so a member's own failure code comes back unchanged as the
        // result of Call.
        return dispatch->Invoke(id, GUID_NULL, 0, flags, &params, result, nullptr, nullptr);
    }

    Sample control;
    IDispatch* dispatch = nullptr;
};

TEST_F(DispatchTest, PropertiesGetAndPutUnderOneIdentifier) {
    VARIANT r;
    VariantInit(&r);
    ASSERT_EQ(Call(1, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_I2);
    EXPECT_EQ(r.iVal, 3);
    ASSERT_EQ(Call(1, DISPATCH_PROPERTYPUT, {I4(7)}), S_OK);
    EXPECT_EQ(control.speed, 7);
    // A put whose value is passed without the put name is read the same way.
    ASSERT_EQ(Call(1, DISPATCH_PROPERTYPUT, {R8(8.5)}, nullptr, false), S_OK);
    EXPECT_EQ(control.speed, 8) << "8.5 rounds half to even";
    EXPECT_EQ(Call(1, DISPATCH_PROPERTYPUT, {I4(100000)}), DISP_E_OVERFLOW);
    EXPECT_EQ(Call(1, DISPATCH_PROPERTYPUT, {I4(-1)}), CTL_E_INVALIDPROPERTYVALUE);
    EXPECT_EQ(control.speed, 8);
}

TEST_F(DispatchTest, AFailingMemberFillsTheExceptionInformation) {
    VARIANT value = I4(-1);
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &put, 1, 1};
    // With an EXCEPINFO to fill, the same -1 that Call sees as CTL_E_INVALIDPROPERTYVALUE comes
    // back as DISP_E_EXCEPTION, and the member's own code moves into scode.
    EXCEPINFO excep{};
    EXPECT_EQ(dispatch->Invoke(1, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, &excep, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, CTL_E_INVALIDPROPERTYVALUE);
    EXPECT_EQ(SysStringToUtf8(excep.bstrDescription), "Invalid property value");
    // The caller owns the description string that Invoke filled in.
    SysFreeString(excep.bstrDescription);
}

TEST_F(DispatchTest, MethodsTakeOptionalArgumentsInOrder) {
    VARIANT r;
    VariantInit(&r);
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocStringFromUtf8("b");
    ASSERT_EQ(Call(2, DISPATCH_METHOD, {text}, &r), S_OK);
    EXPECT_EQ(r.lVal, 1);
    // The variants handed to Call are shallow copies sharing this one BSTR, so it can be reused
    // between calls and is freed once at the end. The list goes from {"b"} to {"a", "b"} by
    // inserting at 0, then "c" is appended.
    SysReAllocString(&text.bstrVal, u"a");
    // Some automation callers set both flags because they cannot tell a method from a property
    // get, so the pair has to reach the method.
    ASSERT_EQ(Call(2, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {text, I2(0)}, &r), S_OK);
    SysReAllocString(&text.bstrVal, u"c");
    ASSERT_EQ(Call(2, DISPATCH_METHOD, {text, Missing()}, &r), S_OK);
    EXPECT_EQ(control.items, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Call(2, DISPATCH_METHOD, {}), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Call(2, DISPATCH_METHOD, {text, I2(0), I2(0)}), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Call(2, DISPATCH_PROPERTYPUT, {text}), DISP_E_MEMBERNOTFOUND);
    VariantClear(&text);
}

TEST_F(DispatchTest, IndexedPropertiesTakeTheIndexBeforeTheValue) {
    control.items = {"x", "y"};
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocStringFromUtf8("Łódź");
    ASSERT_EQ(Call(0, DISPATCH_PROPERTYPUT, {I2(1), text}), S_OK);
    EXPECT_EQ(control.items[1], "Łódź");
    VARIANT r;
    VariantInit(&r);
    ASSERT_EQ(Call(0, DISPATCH_PROPERTYGET, {I4(1)}, &r), S_OK);
    EXPECT_EQ(SysStringToUtf8(r.bstrVal), "Łódź");
    // r owns the string the get returned and has to be cleared before it is used for another call.
    VariantClear(&r);
    EXPECT_EQ(Call(0, DISPATCH_PROPERTYGET, {}, &r), DISP_E_BADPARAMCOUNT);
    VariantClear(&text);
}

TEST_F(DispatchTest, ArgumentsAreSeenThroughReferences) {
    // byRef and variantRef hold the addresses of the locals five and inner, which therefore have
    // to outlive the calls.
    SHORT five = 5;
    VARIANT byRef{};
    byRef.vt = VT_BYREF | VT_I2;
    byRef.byref = &five;
    VARIANT inner = I4(9);
    VARIANT variantRef{};
    variantRef.vt = VT_BYREF | VT_VARIANT;
    variantRef.pvarVal = &inner;
    VARIANT r;
    VariantInit(&r);
    ASSERT_EQ(Call(1, DISPATCH_PROPERTYPUT, {byRef}), S_OK);
    EXPECT_EQ(control.speed, 5);
    ASSERT_EQ(Call(3, DISPATCH_METHOD, {variantRef}, &r), S_OK);
    EXPECT_EQ(r.iVal, VT_I4) << "a variant by reference shows the variant it points at";
    ASSERT_EQ(Call(3, DISPATCH_METHOD, {Missing()}, &r), S_OK);
    EXPECT_EQ(r.iVal, -1) << "a left-out argument is absent";
}

TEST_F(DispatchTest, NamesAndUnknownMembers) {
    // LPOLESTR is a pointer to writable characters, hence the data() of a non-const string. The
    // lower-case spelling shows that lookup ignores case.
    std::u16string name = u"additem";
    LPOLESTR names[] = {name.data()};
    DISPID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 2);
    std::u16string unknown = u"Nothing";
    names[0] = unknown.data();
    EXPECT_EQ(dispatch->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
    EXPECT_EQ(Call(99, DISPATCH_METHOD, {}), DISP_E_MEMBERNOTFOUND);
}

// Once the inner block has destroyed the control, the dispatch object has to answer E_UNEXPECTED
// instead of running a lambda over a dead Sample. The test then holds the last reference, so
// Release returns 0.
TEST(ControlDispatch, OutlivingItsControlFailsCleanly) {
    IDispatch* dispatch = nullptr;
    {
        Sample control;
        ASSERT_EQ(control.GetDispatch(&dispatch), S_OK);
    }
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(dispatch->Invoke(1, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), E_UNEXPECTED);
    EXPECT_EQ(dispatch->Release(), 0u);
}

}  // namespace
