#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/base/Debug.h"
#include "platform/base/Text.h"
#include "platform/com/Com.h"
#include "platform/com/Registry.h"
#include "platform/olectl/ControlRegistration.h"
#include "platform/olectl/Dialog.h"
#include "platform/olectl/OleControl.h"
#include "platform/olectl/OleControlModule.h"
#include "tests/fixtures/TestFixtures.h"

namespace {

constexpr CLSID CLSID_TestControl{0x6A0E57C1, 0x0B7D, 0x4F7A, {0x9C, 0x3E, 0x21, 0x44, 0x8A, 0x10, 0x5D, 0x01}};
constexpr IID DIID_TestControl{0x6A0E57C2, 0x0B7D, 0x4F7A, {0x9C, 0x3E, 0x21, 0x44, 0x8A, 0x10, 0x5D, 0x01}};
constexpr IID DIID_TestEvents{0x6A0E57C3, 0x0B7D, 0x4F7A, {0x9C, 0x3E, 0x21, 0x44, 0x8A, 0x10, 0x5D, 0x01}};
constexpr GUID LIBID_TestLib{0x6A0E57C4, 0x0B7D, 0x4F7A, {0x9C, 0x3E, 0x21, 0x44, 0x8A, 0x10, 0x5D, 0x01}};
// Belongs to no class or library of the test module, for the lookups that have to fail.
constexpr CLSID CLSID_Unknown{0x6A0E57C5, 0x0B7D, 0x4F7A, {0x9C, 0x3E, 0x21, 0x44, 0x8A, 0x10, 0x5D, 0x01}};
constexpr char kProgId[] = "OLECTL.TestControl.1";
constexpr UINT kTypeNameId = 7;
constexpr DWORD kVersion = 0x10203;
constexpr DWORD kMisc = OLEMISC_INVISIBLEATRUNTIME | OLEMISC_INSIDEOUT;

// Ids 1 to 6 are the complete set of the control's members, so other ids have to be reported as
// not found.
enum : DISPID { kAdd = 1, kFlag = 2, kEcho = 3, kValue = 4, kCount = 5, kEnabled = 6 };

class CTestControl : public COleControl {
  public:
    static const CRuntimeClass kRuntimeClass;

    // Hands the base class the control's own dispatch interface and its event interface. The first
    // can then be queried for by its IID.
    CTestControl() { InitializeIIDs(&DIID_TestControl, &DIID_TestEvents); }

    static const CDispatchMap& Map() {
        using C = CTestControl;
        // Built once and kept for the life of the process, because the type library description
        // below holds pointers to this map's Desc(). The template arguments name the VARIANT types
        // of the parameters; the C++ types come from the member functions.
        static const CDispatchMap map(DIID_TestControl, "_DTest", "test interface",
                                      {
                                          DispMethod<&C::Add, VT_I4, VT_I4>(kAdd, "Add", {"a", "b"}, "adds"),
                                          DispMethod<&C::Flag, VT_BOOL>(kFlag, "Flag", {"on"}),
                                          DispMethod<&C::Echo, VT_BSTR>(kEcho, "Echo", {"text"}),
                                          DispProperty<&C::GetValue, &C::SetValue, VT_R4>(kValue, "Value"),
                                          DispReadOnlyProperty<&C::GetCount, VT_I4>(kCount, "Count"),
                                          DispProperty<&C::GetEnabled, &C::SetEnabled, VT_BOOL>(kEnabled, "Enabled"),
                                      });
        return map;
    }

    const CDispatchMap& GetDispatchMap() const override { return Map(); }
    HRESULT GetClassID(CLSID* clsid) override {
        *clsid = CLSID_TestControl;
        return S_OK;
    }
    // Goes through the registry, so type information is unavailable until the library has been
    // registered.
    HRESULT GetTypeLib(LCID lcid, ITypeLib** lib) override { return LoadRegTypeLib(LIBID_TestLib, 1, 0, lcid, lib); }
    void DoPropExchange(CPropExchange* px) override {
        // The version is exchanged before the base class's properties, so it is known by the time
        // they are loaded.
        ExchangeVersion(px, kVersion);
        COleControl::DoPropExchange(px);
    }
    void OnDraw(CDC* dc, const RECT& bounds, const RECT&) override { dc->Ellipse(bounds); }
    DWORD GetMiscStatus() override { return kMisc; }
    UINT GetUserTypeNameID() override { return kTypeNameId; }

    LONG Add(LONG a, LONG b) { return a + b; }
    // Returns its argument unchanged, so a test can see which LONG the dispatch layer made of a
    // VARIANT_BOOL.
    LONG Flag(LONG on) { return on; }
    // Constructing the result reads text as a C string, so a null BSTR has to arrive here as an
    // empty string. The brackets make that visible as "<>".
    BSTR Echo(LPCSTR text) { return SysAllocStringFromUtf8((std::string("<") + text + ">").c_str()); }
    float GetValue() { return m_value; }
    // Sets the modified flag itself; the property test relies on this to see the control change
    // from unmodified to modified.
    void SetValue(float value) {
        m_value = value;
        SetModifiedFlag();
    }
    LONG GetCount() { return 3; }
    LONG GetEnabled() { return m_enabled; }
    void SetEnabled(LONG value) { m_enabled = value; }

    float m_value = 0.0f;
    LONG m_enabled = 0;
};

const CRuntimeClass CTestControl::kRuntimeClass{"CTestControl", &CreateOleControlObject<CTestControl>};

const TypeLibDesc& TestTypeLib() {
    // Static like the dispatch map it points into, so the description and its pointers stay valid
    // for as long as the module may use them.
    static const TypeLibDesc lib{LIBID_TestLib,
                                 "TestLib",
                                 "test library",
                                 1,
                                 0,
                                 0x0409,
                                 {&CTestControl::Map().Desc()},
                                 {{CLSID_TestControl, "Test", "Test Control", &CTestControl::Map().Desc(), nullptr,
                                   static_cast<WORD>(TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL)}}};
    return lib;
}

class CTestModule : public COleControlModule {
  public:
    CTestModule()
        : COleControlModule(
              {&TestTypeLib, {{kTypeNameId, "Test Control"}}, {"1.2.3.4", "1.2.3.4", 0x0409, 0x04E4, "t", "t", true}}) {
    }
};

class CTestFactory : public COleObjectFactory {
  public:
    CTestFactory() : COleObjectFactory(CLSID_TestControl, &CTestControl::kRuntimeClass, FALSE, kProgId) {}
    // Serves both directions: true writes the class keys, false removes them. The ProgID and CLSID
    // must be the same in both branches, or unregistering would leave keys behind.
    BOOL UpdateRegistry(BOOL reg) override {
        if (reg)
            return AfxOleRegisterControlClass(AfxModuleOf(this), CLSID_TestControl, kProgId, kTypeNameId, 1,
                                              afxRegApartmentThreading, kMisc, LIBID_TestLib, 1, 0);
        return AfxOleUnregisterClass(CLSID_TestControl, kProgId);
    }
};

// Objects in one source file are constructed in the order they are declared, so the module exists
// before the factory and before the entry that refers to it.
CTestModule theModule;
CTestFactory theFactory;
CLibraryEntry theEntry(theModule);

// A property bag over a map, as a host's design data.
class CMapBag : public IPropertyBag {
  public:
    // The stored variants may own strings or interfaces, which the map's destructor would not
    // free.
    ~CMapBag() {
        for (auto& [name, value] : values) VariantClear(&value);
    }
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // Fixed counts: the bag lives on the stack, so releasing a reference must not delete it.
    // Holders have to let go before it leaves scope.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
        // A missing name returns a failure, which lets a control being loaded fall back to its
        // default for that property.
        auto it = values.find(name);
        if (it == values.end()) return E_INVALIDARG;
        return VariantCopy(value, &it->second);
    }
    HRESULT Write(LPCOLESTR name, VARIANT* value) override {
        // A new name gets a zeroed slot, which is VT_EMPTY, so clearing it is valid. For a name
        // written before, the clear frees the old value.
        VARIANT& slot = values[name];
        VariantClear(&slot);
        return VariantCopy(&slot, value);
    }
    LONG Long(const std::u16string& name) {
        auto it = values.find(name);
        // -999 stands for both a missing name and a value that is not VT_I4, so a wrong type fails
        // a comparison just as an absent entry does.
        return it == values.end() || it->second.vt != VT_I4 ? -999 : it->second.lVal;
    }
    void SetLong(const std::u16string& name, LONG v) {
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_I4;
        value.lVal = v;
        Write(name.c_str(), &value);
    }
    std::map<std::u16string, VARIANT> values;
};

class OleControlTest : public ::testing::Test {
  protected:
    void SetUp() override { CoInitialize(nullptr); }

    // Goes through the module's class object, not through new, so the tests cover the path a host
    // takes.
    CComPtr<IDispatch> NewControl() {
        CComPtr<IClassFactory> factory;
        EXPECT_EQ(theModule.GetClassObject(CLSID_TestControl, IID_PPV_ARGS(&factory)), S_OK);
        CComPtr<IDispatch> control;
        if (factory) factory->CreateInstance(nullptr, IID_PPV_ARGS(&control));
        return control;
    }

    static HRESULT Call(IDispatch* d, DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result,
                        EXCEPINFO* excep = nullptr) {
        // IDispatch expects arguments last first, while the tests write them in reading order: {2,
        // 3} is passed as {3, 2}. The vector is a copy, so the caller's row keeps its order.
        std::reverse(args.begin(), args.end());
        DISPID put = DISPID_PROPERTYPUT;
        // A property put has to name its new value with DISPID_PROPERTYPUT. Other calls pass no
        // named arguments.
        DISPPARAMS params{args.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr, static_cast<UINT>(args.size()),
                          flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
        UINT argErr = 0;
        return d->Invoke(id, GUID_NULL, 0x0409, flags, &params, result, excep, &argErr);
    }

    static bool KeyExists(const std::string& key) {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
        RegCloseKey(k);
        return true;
    }
    // Reads a string value, or the key's default value when name is null. A missing key and a
    // missing value give different texts, so a failed comparison says which it was. The buffer
    // starts zeroed and holds 1024 bytes.
    static std::string Text(const std::string& key, const char* name = nullptr) {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
        char buf[1024] = {};
        DWORD size = sizeof buf;
        LONG r = RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
        RegCloseKey(k);
        return r == ERROR_SUCCESS ? std::string(buf) : "<no value>";
    }

    // A fixture member, so it is built for each test before SetUp and destroyed after it.
    fixtures::CTempRegistry m_registry;
};

VARIANT Long(LONG v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}

// Takes the raw value, so a test can pass 5, which is neither VARIANT_TRUE (-1) nor VARIANT_FALSE
// (0).
VARIANT Bool(VARIANT_BOOL v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BOOL;
    x.boolVal = v;
    return x;
}

VARIANT Double(double v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_R8;
    x.dblVal = v;
    return x;
}

// Stores the pointer without copying it. The caller still owns the string and must free it after
// the last use of the variant.
VARIANT Bstr(BSTR v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BSTR;
    x.bstrVal = v;
    return x;
}

TEST_F(OleControlTest, MembersGetTheirArgumentsInTheFunctionsTypes) {
    CComPtr<IDispatch> d = NewControl();
    ASSERT_TRUE(d);
    // A non-ASCII letter, two bytes in UTF-8 and one UTF-16 unit, so the text has to be converted
    // properly on the way in and out to compare equal.
    BSTR text = SysAllocStringFromUtf8("h\xC3\xA9llo");
    struct Row {
        const char* name;
        DISPID id;
        std::vector<VARIANT> args;
        VARTYPE vt;
        LONG expectLong;
        const char* expectText;
    };
    // Arguments are coerced to the declared types: the doubles 2.0 and 40.0 are added as integers
    // to 42. For a VT_BOOL parameter, anything non-zero arrives as 1, whether it was -1, 5 or the
    // long 7. The result is VT_I4 because Flag returns a LONG.
    const Row rows[] = {
        {"Add 2 3", kAdd, {Long(2), Long(3)}, VT_I4, 5, nullptr},
        {"Add from doubles", kAdd, {Double(2.0), Double(40.0)}, VT_I4, 42, nullptr},
        {"Flag true", kFlag, {Bool(VARIANT_TRUE)}, VT_I4, 1, nullptr},
        {"Flag 5", kFlag, {Bool(5)}, VT_I4, 1, nullptr},
        {"Flag long 7", kFlag, {Long(7)}, VT_I4, 1, nullptr},
        {"Flag false", kFlag, {Bool(VARIANT_FALSE)}, VT_I4, 0, nullptr},
        {"Echo text", kEcho, {Bstr(text)}, VT_BSTR, 0, "<h\xC3\xA9llo>"},
        {"Echo null", kEcho, {Bstr(nullptr)}, VT_BSTR, 0, "<>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VARIANT result;
        VariantInit(&result);
        ASSERT_EQ(Call(d, row.id, DISPATCH_METHOD, row.args, &result), S_OK);
        ASSERT_EQ(result.vt, row.vt);
        if (row.vt == VT_I4) {
            EXPECT_EQ(result.lVal, row.expectLong);
        } else {
            EXPECT_EQ(Utf16ToUtf8(result.bstrVal), row.expectText);
        }
        // The returned BSTR belongs to the caller. The argument text is freed once, after the
        // loop, since both the rows and their copies share it.
        VariantClear(&result);
    }
    SysFreeString(text);
}

TEST_F(OleControlTest, PropertiesReadBackWhatWasPutAndMarkTheControlModified) {
    CComPtr<IDispatch> d = NewControl();
    ASSERT_TRUE(d);
    // The object behind the interface is known to be a CTestControl, so static casts can step down
    // to it and reach the modified flag and the fields.
    auto* control = static_cast<CTestControl*>(static_cast<COleControl*>(static_cast<IDispatch*>(d.get())));
    EXPECT_FALSE(control->IsModified());
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(Call(d, kValue, DISPATCH_PROPERTYPUT, {Double(1.5)}, nullptr), S_OK);
    EXPECT_TRUE(control->IsModified());
    ASSERT_EQ(Call(d, kValue, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    // The put was a double, but the property is declared VT_R4 and reads back as that type. 1.5 is
    // exact in both.
    EXPECT_EQ(result.vt, VT_R4);
    EXPECT_FLOAT_EQ(result.fltVal, 1.5f);

    ASSERT_EQ(Call(d, kEnabled, DISPATCH_PROPERTYPUT, {Bool(-1)}, nullptr), S_OK);
    // True changes form on the way: -1 in the variant, 1 in the C++ setter, and -1 again when it
    // is read back.
    EXPECT_EQ(control->m_enabled, 1);
    ASSERT_EQ(Call(d, kEnabled, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);
}

TEST_F(OleControlTest, AReadOnlyPutRaisesSetNotSupportedAndAbsentMembersAreNotFound) {
    CComPtr<IDispatch> d = NewControl();
    ASSERT_TRUE(d);
    EXCEPINFO excep{};
    EXPECT_EQ(Call(d, kCount, DISPATCH_PROPERTYPUT, {Long(9)}, nullptr, &excep), DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, CTL_E_SETNOTSUPPORTED);
    // The caller owns the strings of an EXCEPINFO. SysFreeString accepts null, so unfilled ones
    // need no check.
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(Call(d, kCount, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.lVal, 3);
    // These lie on both sides of the declared range 1 to 6, including 0 and a negative id.
    for (DISPID absent : {0, 7, 26, -552}) {
        SCOPED_TRACE(absent);
        EXPECT_EQ(Call(d, absent, DISPATCH_METHOD, {}, &result), DISP_E_MEMBERNOTFOUND);
    }

    // Names match without regard to case. The first is the member, the rest are its parameters,
    // whose ids are positions: "B" is the second parameter, hence 1.
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"aDD"), const_cast<LPOLESTR>(u"B")};
    DISPID ids[2] = {};
    ASSERT_EQ(d->GetIDsOfNames(GUID_NULL, names, 2, 0x0409, ids), S_OK);
    EXPECT_EQ(ids[0], kAdd);
    EXPECT_EQ(ids[1], 1);
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"Subtract")};
    EXPECT_EQ(d->GetIDsOfNames(GUID_NULL, unknown, 1, 0x0409, ids), DISP_E_UNKNOWNNAME);
}

TEST_F(OleControlTest, PropertyExchangeSavesLoadsAndResetsTheStandardSet) {
    CComPtr<IDispatch> d = NewControl();
    ASSERT_TRUE(d);
    CComPtr<IPersistPropertyBag> persist;
    ASSERT_EQ(d->QueryInterface(IID_PPV_ARGS(&persist)), S_OK);
    auto* control = static_cast<COleControl*>(static_cast<IDispatch*>(d.get()));

    CMapBag saved;
    control->SetModifiedFlag();
    // The second argument asks for the modified flag to be cleared, which the next line checks.
    // The later saves pass FALSE.
    ASSERT_EQ(persist->Save(&saved, TRUE, TRUE), S_OK);
    EXPECT_FALSE(control->IsModified());
    // The version plus the three standard properties. Value and Enabled are absent because the
    // control's DoPropExchange does not exchange them.
    EXPECT_EQ(saved.values.size(), 4u);
    EXPECT_EQ(saved.Long(u"_Version"), static_cast<LONG>(kVersion));
    EXPECT_EQ(saved.Long(u"_ExtentX"), 2646);
    EXPECT_EQ(saved.Long(u"_ExtentY"), 1323);
    EXPECT_EQ(saved.Long(u"_StockProps"), 0);

    CMapBag design;
    // An older version and just one extent, so the load has to cope with a bag that lacks the
    // other standard properties.
    design.SetLong(u"_Version", 0x10000);
    design.SetLong(u"_ExtentX", 500);
    control->SetModifiedFlag();
    ASSERT_EQ(persist->Load(&design, nullptr), S_OK);
    EXPECT_FALSE(control->IsModified());
    EXPECT_EQ(control->GetVersionLoaded(), 0x10000u);
    CMapBag again;
    ASSERT_EQ(persist->Save(&again, FALSE, TRUE), S_OK);
    EXPECT_EQ(again.Long(u"_ExtentX"), 500);
    // The height was missing from the loaded bag and took its default, while the width kept the
    // loaded 500.
    EXPECT_EQ(again.Long(u"_ExtentY"), 1323);
    // Saving writes the control's current version, not the one it was loaded from.
    EXPECT_EQ(again.Long(u"_Version"), static_cast<LONG>(kVersion));

    // Starts the control afresh: the width goes from 500 back to its default 2646, and the loaded
    // version becomes the current one.
    ASSERT_EQ(persist->InitNew(), S_OK);
    CMapBag reset;
    persist->Save(&reset, FALSE, TRUE);
    EXPECT_EQ(reset.Long(u"_ExtentX"), 2646);
    EXPECT_EQ(control->GetVersionLoaded(), kVersion);
}

TEST_F(OleControlTest, TheFactoryMakesAnyNumberOfControlsAndCountsThemForUnloading) {
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(theModule.GetClassObject(CLSID_TestControl, IID_PPV_ARGS(&factory)), S_OK);
    // Preset to a non-null value, so the check below shows that a failed lookup clears the
    // pointer. The aggregation check does the same.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(theModule.GetClassObject(CLSID_Unknown, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(none, nullptr);

    CComPtr<IUnknown> outer;
    factory->CreateInstance(nullptr, IID_PPV_ARGS(&outer));
    void* aggregated = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &aggregated), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(aggregated, nullptr);
    // Drops the control that served as the outer object. It would otherwise count as a live object
    // and keep the module from being unloadable below.
    outer.Release();

    EXPECT_EQ(theModule.CanUnloadNow(), S_OK);
    {
        // The pointers are confined to this block, so the three controls are gone at its end and
        // the module may unload again.
        CComPtr<IDispatch> a, b, c;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&a)), S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&b)), S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&c)), S_OK);
        EXPECT_NE(a.get(), b.get());
        EXPECT_NE(b.get(), c.get());
        EXPECT_EQ(theModule.ObjectCount(), 3);
        EXPECT_EQ(theModule.CanUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(theModule.CanUnloadNow(), S_OK);
    // A lock holds the module loaded even with no controls alive; each lock needs its matching
    // unlock.
    factory->LockServer(TRUE);
    EXPECT_EQ(theModule.CanUnloadNow(), S_FALSE);
    factory->LockServer(FALSE);
    EXPECT_EQ(theModule.CanUnloadNow(), S_OK);
}

TEST_F(OleControlTest, ControlClassRegistrationWritesTheClassAndRemovesItAgain) {
    const std::string clsid = "CLSID\\" + GuidToString(CLSID_TestControl);
    // Walks the module's factories, which leads to CTestFactory::UpdateRegistry above. The values
    // checked below are the arguments passed there.
    ASSERT_TRUE(COleObjectFactory::UpdateRegistryAll(AfxModuleOf(&theModule), TRUE));
    EXPECT_EQ(Text(clsid), "Test Control");
    std::string path = Text(clsid + "\\InprocServer32");
    EXPECT_EQ(path, theModule.GetModulePath());
    EXPECT_EQ(path.front(), '/');
    EXPECT_EQ(Text(clsid + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(Text(clsid + "\\ProgID"), kProgId);
    EXPECT_TRUE(KeyExists(clsid + "\\Control"));
    EXPECT_FALSE(KeyExists(clsid + "\\Insertable"));
    // The number after the module path is the bitmap id from the registration call, here 1.
    EXPECT_EQ(Text(clsid + "\\ToolboxBitmap32"), path + ", 1");
    EXPECT_EQ(Text(clsid + "\\MiscStatus\\1"), std::to_string(kMisc));
    EXPECT_EQ(Text(clsid + "\\TypeLib"), GuidToString(LIBID_TestLib));
    EXPECT_EQ(Text(clsid + "\\Version"), "1.0");
    EXPECT_EQ(Text(std::string(kProgId) + "\\CLSID"), GuidToString(CLSID_TestControl));
    CLSID found{};
    // Looks the class up by its ProgID, the way a client would, in addition to reading the raw
    // keys.
    EXPECT_EQ(CLSIDFromProgID(u"OLECTL.TestControl.1", &found), S_OK);
    EXPECT_EQ(found, CLSID_TestControl);

    ASSERT_TRUE(COleObjectFactory::UpdateRegistryAll(AfxModuleOf(&theModule), FALSE));
    EXPECT_FALSE(KeyExists(clsid));
    EXPECT_FALSE(KeyExists(kProgId));
}

TEST_F(OleControlTest, AFailedClassRegistrationLeavesNothingBehind) {
    const std::string clsid = "CLSID\\" + GuidToString(CLSID_TestControl);
    // Three failure points, two under the CLSID key and one under the ProgID, so the cleanup is
    // tested with different amounts already written.
    for (const char* failing : {"\\InprocServer32", "\\MiscStatus\\1", "OLECTL.TestControl.1\\CLSID"}) {
        SCOPED_TRACE(failing);
        SetControlRegistryWriteFilter([failing](std::string_view key) -> LONG {
            // Matches on the end of the key. The size comparison has to come first: for a shorter
            // key the unsigned subtraction would wrap and substr would throw.
            return key.size() >= std::strlen(failing) && key.substr(key.size() - std::strlen(failing)) == failing
                       ? ERROR_ACCESS_DENIED
                       : ERROR_SUCCESS;
        });
        EXPECT_FALSE(COleObjectFactory::UpdateRegistryAll(AfxModuleOf(&theModule), TRUE));
        // The filter is global state, so it is removed before the checks, which would also be
        // skipped by later tests' registrations if it stayed.
        SetControlRegistryWriteFilter(nullptr);
        EXPECT_FALSE(KeyExists(clsid));
        EXPECT_FALSE(KeyExists(kProgId));
    }
}

TEST_F(OleControlTest, TheTypeInfoComesFromTheRegisteredTypeLibrary) {
    CComPtr<IDispatch> d = NewControl();
    ASSERT_TRUE(d);
    UINT count = 0;
    // The count is 1 even before the library is registered; it is fetching the information that
    // fails.
    EXPECT_EQ(d->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    CComPtr<ITypeInfo> info;
    EXPECT_EQ(d->GetTypeInfo(0, 0x0409, &info), TYPE_E_LIBNOTREGISTERED);

    // The id has to match the module's own library, so an unrelated GUID registers nothing.
    EXPECT_FALSE(AfxOleRegisterTypeLib(AfxModuleOf(&theModule), CLSID_Unknown));
    ASSERT_TRUE(AfxOleRegisterTypeLib(AfxModuleOf(&theModule), LIBID_TestLib));
    ASSERT_EQ(d->GetTypeInfo(0, 0x0409, &info), S_OK);
    BSTR names[3] = {};
    UINT got = 0;
    // The member's name comes first, then its parameters: "Add", "a", "b" make 3.
    ASSERT_EQ(info->GetNames(kAdd, names, 3, &got), S_OK);
    ASSERT_EQ(got, 3u);
    EXPECT_EQ(Utf16ToUtf8(names[0]), "Add");
    EXPECT_EQ(Utf16ToUtf8(names[2]), "b");
    for (BSTR name : names) SysFreeString(name);
    // Emptied so that the pointer can receive a result again below.
    info.Release();

    ASSERT_TRUE(AfxOleUnregisterTypeLib(LIBID_TestLib, 1, 0, 0x0409));
    EXPECT_EQ(d->GetTypeInfo(0, 0x0409, &info), TYPE_E_LIBNOTREGISTERED);
    // Unregistering a second time reports failure, because the entry is already gone.
    EXPECT_FALSE(AfxOleUnregisterTypeLib(LIBID_TestLib, 1, 0, 0x0409));
}

TEST_F(OleControlTest, ObjectAnswersUserTypeAndStatus) {
    CComPtr<IDispatch> d = NewControl();
    CComPtr<IOleObject> object;
    ASSERT_EQ(d->QueryInterface(IID_PPV_ARGS(&object)), S_OK);
    LPOLESTR name = nullptr;
    ASSERT_EQ(object->GetUserType(USERCLASSTYPE_FULL, &name), S_OK);
    EXPECT_EQ(Utf16ToUtf8(name), "Test Control");
    // The name was allocated for the caller with the COM task allocator, so it is freed here.
    CoTaskMemFree(name);
    DWORD status = 0;
    EXPECT_EQ(object->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
    EXPECT_EQ(status, kMisc);
    CLSID clsid{};
    EXPECT_EQ(object->GetUserClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestControl);
    CComPtr<IDispatch> byOwnIid;
    EXPECT_EQ(d->QueryInterface(DIID_TestControl, PpvArg(&byOwnIid)), S_OK);
    CComPtr<IUnknown> events;
    // The event interface is one the control calls on its listeners, not one it implements, so
    // querying for it fails.
    EXPECT_EQ(d->QueryInterface(DIID_TestEvents, PpvArg(&events)), E_NOINTERFACE);
}

// Turns drawing calls into text in the order they arrive, so a test can compare a whole drawing
// sequence in one step.
class CRecordingDC : public CDC {
  public:
    void FillRect(const RECT& r, COLORREF c) override {
        calls.push_back("fill " + Describe(r) + " " + std::to_string(c));
    }
    void Ellipse(const RECT& r) override { calls.push_back("ellipse " + Describe(r)); }
    void IntersectClipRect(const RECT& r) override { calls.push_back("clip " + Describe(r)); }
    static std::string Describe(const RECT& r) {
        return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
               std::to_string(r.bottom);
    }
    std::vector<std::string> calls;
};

// Counts view changes. Its reference counts are fixed because it lives on the stack, so it has to
// be disconnected before it goes out of scope.
class CCountingSink : public IAdviseSink {
  public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    void OnViewChange(DWORD, LONG) override { ++changes; }
    int changes = 0;
};

TEST_F(OleControlTest, DrawingClipsToTheBoundsAndResetNotifiesTheSink) {
    CComPtr<IDispatch> d = NewControl();
    CComPtr<IViewObject> view;
    ASSERT_EQ(d->QueryInterface(IID_PPV_ARGS(&view)), S_OK);
    CRecordingDC dc;
    RECTL bounds{1, 2, 31, 22};
    ASSERT_EQ(view->Draw(DVASPECT_CONTENT, &dc, &bounds), S_OK);
    // OnDraw issues just the ellipse; the clip is set by the framework, and it has to come first
    // to keep the control's drawing inside its bounds.
    EXPECT_EQ(dc.calls, (std::vector<std::string>{"clip 1,2,31,22", "ellipse 1,2,31,22"}));

    CCountingSink sink;
    view->SetAdvise(DVASPECT_CONTENT, 0, &sink);
    CComPtr<IPersistPropertyBag> persist;
    d->QueryInterface(IID_PPV_ARGS(&persist));
    persist->InitNew();
    EXPECT_EQ(sink.changes, 1);
    // A null sink disconnects the previous one. The second InitNew then leaves the count at 1, and
    // the control no longer points to the local sink.
    view->SetAdvise(DVASPECT_CONTENT, 0, nullptr);
    persist->InitNew();
    EXPECT_EQ(sink.changes, 1);
}

TEST_F(OleControlTest, AModalDialogNeedsTheHostsServiceAndNeverBlocksWithoutOne) {
    CDialog dialog(DialogTemplate{
        "About Test", 100, 40, "MS Sans Serif", 8, {{DialogItem::Kind::DefaultButton, 1, "OK", 10, 10, 50, 14}}});
    std::vector<std::string> texts;
    DebugOutputSink previous = SetDebugOutputSink([&](std::string_view t) { texts.emplace_back(t); });
    // With no dialog service installed, DoModal returns -1 at once and writes one debug message
    // with the dialog's caption, instead of waiting for input nobody can give.
    EXPECT_EQ(dialog.DoModal(), -1);
    // The installed sink refers to the local texts, so the previous one is put back before the
    // test goes on.
    SetDebugOutputSink(std::move(previous));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("\"About Test\""), std::string::npos);

    std::string shown;
    // The service receives the template and its return value becomes DoModal's result, here 1.
    SetDialogService([&](const DialogTemplate& t) -> INT_PTR {
        shown = t.caption + " " + t.items.at(0).text;
        return 1;
    });
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_EQ(shown, "About Test OK");
    // The service captures the local shown by reference and must be gone before this test returns.
    SetDialogService(nullptr);
}

}  // namespace
