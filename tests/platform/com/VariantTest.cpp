/*
 * Checks VariantChangeType, VariantCopy and VariantClear against fixed expectations, for numbers
 * and text as well as objects. A table of coercions feeds one loop, which compares results through
 * SameValue and prints mismatches with Describe. Coercions of objects end in ValueObject, a stub
 * whose Invoke answers 7 and whose public reference count shows what a conversion or copy took and
 * gave back. The tests that use it hold their variants in an inner scope, so the final count is
 * read after those variants are gone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/com/SimpleObject.h"
#include "platform/com/TypeLib.h"
#include "tests/platform/com/ComTestSupport.h"

namespace {

// Compares type first, then payload, so I4 2 and R8 2.0 differ. Strings compare by their text, not
// by pointer. A type without a case here, such as VT_DISPATCH, compares unequal even to itself, so
// a table row that expects one fails instead of passing unchecked.
bool SameValue(const Var& a, const Var& b) {
    if (a.vt() != b.vt()) return false;
    const VARIANT& x = *a;
    const VARIANT& y = *b;
    switch (x.vt) {
        case VT_EMPTY:
        case VT_NULL:
            return true;
        case VT_I2:
            return x.iVal == y.iVal;
        case VT_I4:
            return x.lVal == y.lVal;
        case VT_R4:
            // NaN is unequal to itself, hence the extra test. The double case has none, so a row
            // expecting a double NaN could not pass as the code stands.
            return x.fltVal == y.fltVal || (std::isnan(x.fltVal) && std::isnan(y.fltVal));
        case VT_R8:
            return x.dblVal == y.dblVal;
        case VT_BOOL:
            return x.boolVal == y.boolVal;
        case VT_BSTR:
            return SysStringToUtf8(x.bstrVal) == SysStringToUtf8(y.bstrVal);
        default:
            return false;
    }
}

// One row of the coercion table. The loop reads `expected` only when `hr` is a success code; the
// failing rows leave it as a default Var.
struct Coercion {
    const char* name;
    Var from;
    VARTYPE to;
    USHORT flags;
    HRESULT hr;
    Var expected;
};

TEST(VariantChangeType, CoercesAsAutomationDoes) {
    const double inf = std::numeric_limits<double>::infinity();
    // The rounding is applied before the range check, which decides the limit rows. 2147483647.5
    // lies between an odd and an even integer and goes to the even 2147483648, one past the
    // maximum, so it overflows. -2147483648.5 goes to the even -2147483648 and fits. 32767.5
    // becomes 32768, too large for a short. The float 0.1f widens to a double without rounding, so
    // its expected value is the cast of 0.1f and not the double 0.1.
    const Coercion rows[] = {
        // Reals into integers round half to even.
        {"1.5 to long", Var::R8(1.5), VT_I4, 0, S_OK, Var::I4(2)},
        {"2.5 to long", Var::R8(2.5), VT_I4, 0, S_OK, Var::I4(2)},
        {"3.5 to long", Var::R8(3.5), VT_I4, 0, S_OK, Var::I4(4)},
        {"-2.5 to long", Var::R8(-2.5), VT_I4, 0, S_OK, Var::I4(-2)},
        {"-0.5 to long", Var::R8(-0.5), VT_I4, 0, S_OK, Var::I4(0)},
        {"2.4999 to long", Var::R8(2.4999), VT_I4, 0, S_OK, Var::I4(2)},
        {"float 0.5 to short", Var::R4(0.5f), VT_I2, 0, S_OK, Var::I2(0)},
        {"float 1.5 to short", Var::R4(1.5f), VT_I2, 0, S_OK, Var::I2(2)},
        // Range limits.
        {"long max + 0.4", Var::R8(2147483647.4), VT_I4, 0, S_OK, Var::I4(2147483647)},
        {"long max + 0.5", Var::R8(2147483647.5), VT_I4, 0, DISP_E_OVERFLOW, Var()},
        {"long min - 0.5", Var::R8(-2147483648.5), VT_I4, 0, S_OK, Var::I4(-2147483647 - 1)},
        {"long min - 1", Var::R8(-2147483649.0), VT_I4, 0, DISP_E_OVERFLOW, Var()},
        {"32767.5 to short", Var::R8(32767.5), VT_I2, 0, DISP_E_OVERFLOW, Var()},
        {"70000 to short", Var::I4(70000), VT_I2, 0, DISP_E_OVERFLOW, Var()},
        {"-32768 to short", Var::I4(-32768), VT_I2, 0, S_OK, Var::I2(-32768)},
        {"1e39 to float", Var::R8(1e39), VT_R4, 0, DISP_E_OVERFLOW, Var()},
        {"1e300 to long", Var::R8(1e300), VT_I4, 0, DISP_E_OVERFLOW, Var()},
        {"NaN to long", Var::R8(std::nan("")), VT_I4, 0, DISP_E_OVERFLOW, Var()},
        {"infinity to long", Var::R8(inf), VT_I4, 0, DISP_E_OVERFLOW, Var()},
        {"infinity to float", Var::R8(inf), VT_R4, 0, S_OK, Var::R4(std::numeric_limits<float>::infinity())},
        // A host passing a double or a long where a float is wanted.
        {"1.5 to float", Var::R8(1.5), VT_R4, 0, S_OK, Var::R4(1.5f)},
        {"2 to float", Var::I4(2), VT_R4, 0, S_OK, Var::R4(2.0f)},
        {"short to double", Var::I2(-7), VT_R8, 0, S_OK, Var::R8(-7.0)},
        {"float to double", Var::R4(0.1f), VT_R8, 0, S_OK, Var::R8(static_cast<double>(0.1f))},
        // Booleans are 0 and -1.
        {"1 to bool", Var::I4(1), VT_BOOL, 0, S_OK, Var::Bool(true)},
        {"0 to bool", Var::I4(0), VT_BOOL, 0, S_OK, Var::Bool(false)},
        {"0.25 to bool", Var::R8(0.25), VT_BOOL, 0, S_OK, Var::Bool(true)},
        {"true to long", Var::Bool(true), VT_I4, 0, S_OK, Var::I4(-1)},
        {"true to double", Var::Bool(true), VT_R8, 0, S_OK, Var::R8(-1.0)},
        {"false to short", Var::Bool(false), VT_I2, 0, S_OK, Var::I2(0)},
        {"true to text", Var::Bool(true), VT_BSTR, 0, S_OK, Var::Str("-1")},
        {"true to alpha text", Var::Bool(true), VT_BSTR, VARIANT_ALPHABOOL, S_OK, Var::Str("True")},
        {"false to alpha text", Var::Bool(false), VT_BSTR, VARIANT_ALPHABOOL, S_OK, Var::Str("False")},
        // Text parses as a number, or as True/False for a boolean.
        {"text 1.5 to float", Var::Str("1.5"), VT_R4, 0, S_OK, Var::R4(1.5f)},
        {"text with blanks", Var::Str("  42 "), VT_I4, 0, S_OK, Var::I4(42)},
        {"text 2.5 to long", Var::Str("2.5"), VT_I4, 0, S_OK, Var::I4(2)},
        {"text exponent", Var::Str("-1.5e2"), VT_I4, 0, S_OK, Var::I4(-150)},
        {"text +3", Var::Str("+3"), VT_I2, 0, S_OK, Var::I2(3)},
        {"text .5", Var::Str(".5"), VT_R8, 0, S_OK, Var::R8(0.5)},
        {"text word", Var::Str("abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, Var()},
        {"text empty", Var::Str(""), VT_R8, 0, DISP_E_TYPEMISMATCH, Var()},
        {"text number and more", Var::Str("12abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, Var()},
        {"text hex", Var::Str("0x10"), VT_I4, 0, DISP_E_TYPEMISMATCH, Var()},
        {"text comma", Var::Str("1,5"), VT_R8, 0, DISP_E_TYPEMISMATCH, Var()},
        {"text inf", Var::Str("inf"), VT_R8, 0, DISP_E_TYPEMISMATCH, Var()},
        {"text too large", Var::Str("1e999"), VT_R8, 0, DISP_E_OVERFLOW, Var()},
        {"text beyond short", Var::Str("99999"), VT_I2, 0, DISP_E_OVERFLOW, Var()},
        {"text True", Var::Str("True"), VT_BOOL, 0, S_OK, Var::Bool(true)},
        {"text false", Var::Str(" false "), VT_BOOL, 0, S_OK, Var::Bool(false)},
        {"text 0 to bool", Var::Str("0"), VT_BOOL, 0, S_OK, Var::Bool(false)},
        {"text yes to bool", Var::Str("yes"), VT_BOOL, 0, DISP_E_TYPEMISMATCH, Var()},
        {"null text to long", Var::NullStr(), VT_I4, 0, DISP_E_TYPEMISMATCH, Var()},
        // Numbers to text in their shortest exact form.
        {"long to text", Var::I4(-7), VT_BSTR, 0, S_OK, Var::Str("-7")},
        {"float 0.1 to text", Var::R4(0.1f), VT_BSTR, 0, S_OK, Var::Str("0.1")},
        {"double 0.1 to text", Var::R8(0.1), VT_BSTR, 0, S_OK, Var::Str("0.1")},
        {"double 1.25 to text", Var::R8(1.25), VT_BSTR, 0, S_OK, Var::Str("1.25")},
        // Empty and null.
        {"empty to long", Var::Empty(), VT_I4, 0, S_OK, Var::I4(0)},
        {"empty to text", Var::Empty(), VT_BSTR, 0, S_OK, Var::Str("")},
        {"empty to bool", Var::Empty(), VT_BOOL, 0, S_OK, Var::Bool(false)},
        {"long to empty", Var::I4(5), VT_EMPTY, 0, S_OK, Var()},
        {"null to long", Var::Null(), VT_I4, 0, DISP_E_TYPEMISMATCH, Var()},
        {"null to empty", Var::Null(), VT_EMPTY, 0, DISP_E_TYPEMISMATCH, Var()},
        {"long to object", Var::I4(1), VT_DISPATCH, 0, DISP_E_TYPEMISMATCH, Var()},
        {"to a variant", Var::I4(1), VT_VARIANT, 0, DISP_E_BADVARTYPE, Var()},
    };
    for (const auto& r : rows) {
        // The destination starts out holding a string, so a success has to replace an existing
        // value, and a failure can be seen to have left it alone.
        Var out = Var::Str("untouched");
        // The call takes the flags before the target type, while a row lists the type first. Both
        // are 16-bit integers, so swapping them would still compile.
        HRESULT hr = VariantChangeType(out.get(), r.from.get(), r.flags, r.to);
        EXPECT_EQ(hr, r.hr) << r.name;
        if (SUCCEEDED(r.hr)) {
            EXPECT_TRUE(SameValue(out, r.expected))
                << r.name << ": got " << out.Describe() << ", expected " << r.expected.Describe();
        } else {
            EXPECT_EQ(out.Describe(), "BSTR \"untouched\"") << r.name << ": a failed coercion changes nothing";
        }
    }
}

// Source and destination are the same variant, so the source must be read in full before the
// destination is overwritten. The two steps cover both directions: a string that has to be freed
// for a number, then a number replaced by a new string.
TEST(VariantChangeType, ConvertsInPlace) {
    Var v = Var::Str("12");
    ASSERT_EQ(VariantChangeType(v.get(), v.get(), 0, VT_I4), S_OK);
    EXPECT_EQ(v.Describe(), "I4 12");
    ASSERT_EQ(VariantChangeType(v.get(), v.get(), 0, VT_BSTR), S_OK);
    EXPECT_EQ(v.Describe(), "BSTR \"12\"");
}

// An object whose value property (DISPID_VALUE) is 7.
class ValueObject final : public IDispatch {
  public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return AnswerInterfaces<IDispatch>(this, riid, ppv); }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    // Counts without deleting, because the object is a local of the test. It can therefore be
    // inspected after the last variant has let go of it.
    ULONG Release() override { return static_cast<ULONG>(--refs); }
    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        return DispatchGetIDsOfNames(Desc(), names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                   UINT* argErr) override {
        // The lambda does not look at the member, since the description has just one. It answers a
        // long; turning that into the type the caller asked for is left to the conversion under
        // test.
        return DispatchInvoke(Desc(), id, riid, flags, params, result, excep, argErr, [](DispatchCall& call) {
            call.ReturnLong(7);
            return S_OK;
        });
    }
    static const InterfaceDesc& Desc() {
        static const InterfaceDesc desc{
            GUID_NULL, "Value", "", {{DISPID_VALUE, "Value", MemberKind::Property, VT_I4, {}}}};
        return desc;
    }
    // The initial reference stands for the test itself, so a balanced run ends at 1 and not at 0.
    int refs = 1;
};

TEST(VariantChangeType, ObjectsConvertThroughTheirValueProperty) {
    ValueObject object;
    {
        Var v;
        v.get()->vt = VT_DISPATCH;
        v.get()->pdispVal = &object;
        // The pointer was stored by hand, so the reference that the variant will release has to be
        // added by hand too.
        object.AddRef();

        Var text;
        // Two steps in one call: the value property yields the long 7, which then becomes the text
        // "7".
        EXPECT_EQ(VariantChangeType(text.get(), v.get(), 0, VT_BSTR), S_OK);
        EXPECT_EQ(text.Describe(), "BSTR \"7\"");
        Var none;
        // With this flag the value property is not consulted, which leaves an object nothing to
        // convert from.
        EXPECT_EQ(VariantChangeType(none.get(), v.get(), VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);

        Var unknown;
        ASSERT_EQ(VariantChangeType(unknown.get(), v.get(), 0, VT_UNKNOWN), S_OK);
        EXPECT_EQ(unknown.vt(), VT_UNKNOWN);
        Var back;
        // Going to IUnknown and back must arrive at the same object, not at a wrapper around it.
        ASSERT_EQ(VariantChangeType(back.get(), unknown.get(), 0, VT_DISPATCH), S_OK);
        EXPECT_EQ(back.get()->pdispVal, &object);
        Var number;
        // The source is typed VT_UNKNOWN here, so the conversion has to find IDispatch on the
        // object before it can fetch the 7.
        EXPECT_EQ(VariantChangeType(number.get(), unknown.get(), 0, VT_R8), S_OK);
        EXPECT_EQ(number.Describe(), "R8 7");
    }
    EXPECT_EQ(object.refs, 1) << "every reference a conversion took was given back";
}

TEST(Variant, CopyDuplicatesStringsAndReferences) {
    // The zero in the middle tells a copy by stored length from one that stops at the first
    // terminator: the former keeps 3 characters, the latter just "x".
    const char16_t text[] = {u'x', 0, u'y'};
    Var src;
    src.get()->vt = VT_BSTR;
    src.get()->bstrVal = SysAllocStringLen(text, 3);
    Var copy;
    ASSERT_EQ(VariantCopy(copy.get(), src.get()), S_OK);
    // Both variants free their string later, so sharing one buffer would free it twice.
    EXPECT_NE(copy.get()->bstrVal, src.get()->bstrVal);
    EXPECT_EQ(std::u16string(copy.get()->bstrVal, SysStringLen(copy.get()->bstrVal)), std::u16string(text, 3));

    ValueObject object;
    {
        Var o;
        o.get()->vt = VT_DISPATCH;
        o.get()->pdispVal = &object;
        object.AddRef();
        Var o2;
        ASSERT_EQ(VariantCopy(o2.get(), o.get()), S_OK);
        // One reference each for the test, `o` and `o2`.
        EXPECT_EQ(object.refs, 3);
        // `o2` now takes the string, so its reference to the object has to go, which brings the
        // count from 3 to 2. The end of the scope then drops the one held by `o`.
        ASSERT_EQ(VariantCopy(o2.get(), copy.get()), S_OK) << "copying over a variant frees what it held";
        EXPECT_EQ(object.refs, 2);
    }
    EXPECT_EQ(object.refs, 1);
}

TEST(Variant, ClearRefusesAnUnknownTypeAndResetsAKnownOne) {
    // A bare VARIANT has no destructor, so the invalid type set below is seen by the explicit
    // VariantClear alone.
    VARIANT v;
    VariantInit(&v);
    v.vt = 0x2FFF;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
    // The refused clear has left the variant to its owner, so a valid type and value can be put in
    // before clearing again.
    v.vt = VT_R8;
    v.dblVal = 3;
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

}  // namespace
