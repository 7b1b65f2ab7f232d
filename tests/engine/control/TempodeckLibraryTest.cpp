// The Tempodeck library as a host meets it: loaded through the registry by class identifier,
// never linked.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#include "DispatchHelpers.h"
#include "EngineTestSupport.h"
#include "engine/control/TempodeckIds.h"
#include "platform/com/Com.h"
#include "platform/com/Registry.h"
#include "platform/com/TypeLib.h"
#include "platform/olectl/ControlRegistration.h"
#include "platform/olectl/OleInterfaces.h"
#include "tests/fixtures/TestFixtures.h"

namespace D = TempodeckDispid;

namespace {

using EntryPoint = HRESULT (*)();
using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

// Each test starts with a private registry and a freshly opened handle on the library, but with
// nothing registered: a test that wants to activate the class must run DllRegisterServer through
// Export first. Create then goes through the COM runtime, while KeyExists and Text look at what
// registration left under HKEY_CLASSES_ROOT.
class TempodeckLibraryTest : public ::testing::Test {
  protected:
    // A fatal assertion here skips the test body but not TearDown, which is why TearDown tests
    // m_library for null.
    void SetUp() override {
        char resolved[PATH_MAX];
        // The path has to be absolute and resolved, because the registration test compares it as a
        // string with the InprocServer32 value.
        ASSERT_NE(realpath(TEMPODECK_LIBRARY, resolved), nullptr);
        m_path = resolved;
        // RTLD_NOW binds every function symbol at load, so an unresolved one fails here with a
        // dlerror text and not later in the middle of a test.
        m_library = dlopen(m_path.c_str(), RTLD_NOW);
        ASSERT_NE(m_library, nullptr) << dlerror();
        RegisterTestFilters();
    }
    // CComPtr locals of a test body are destroyed before this runs, so controls are released while
    // the library is still held open.
    void TearDown() override {
        if (m_library) dlclose(m_library);
    }

    // The name must be an export that takes no arguments and returns HRESULT, since the symbol is
    // cast and called directly. DllGetClassObject takes three arguments and has its own cast in
    // the first test.
    HRESULT Export(const char* name) { return reinterpret_cast<EntryPoint>(dlsym(m_library, name))(); }

    // EXPECT does not stop the test, so a failed activation comes back as an empty pointer;
    // callers that go on to use the control check it with ASSERT_TRUE.
    CComPtr<IDispatch> Create() {
        CComPtr<IDispatch> d;
        EXPECT_EQ(CoCreateInstance(CLSID_Tempodeck, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&d)), S_OK);
        return d;
    }

    static bool KeyExists(const std::string& key) {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
        RegCloseKey(k);
        return true;
    }
    // Reads a value as text; a null name means the key's default value. The two marker strings let
    // a failed comparison show whether the key or only the value was absent. The buffer is zeroed
    // so that a value shorter than 4096 bytes ends in a null even if it was stored without one.
    static std::string Text(const std::string& key, const char* name = nullptr) {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
        char buf[4096] = {};
        DWORD size = sizeof buf;
        LONG r = RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
        RegCloseKey(k);
        return r == ERROR_SUCCESS ? std::string(buf) : "<no value>";
    }

    // As a member it is built before SetUp and destroyed after TearDown, so it spans everything a
    // test registers.
    fixtures::CTempRegistry m_registry;
    std::string m_path;
    void* m_library = nullptr;
    // This key and m_libKey are relative to HKEY_CLASSES_ROOT, as KeyExists and Text expect.
    const std::string m_classKey = "CLSID\\" + GuidToString(CLSID_Tempodeck);
    const std::string m_libKey = "TypeLib\\" + GuidToString(LIBID_TempodeckLib);
};

TEST_F(TempodeckLibraryTest, RegistersMakesThreeControlsAndUnregisters) {
    ASSERT_EQ(Export("DllRegisterServer"), S_OK);
    EXPECT_EQ(Text(m_classKey), "Tempodeck Control");
    EXPECT_EQ(Text(m_classKey + "\\InprocServer32"), m_path);
    EXPECT_EQ(Text(m_classKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(Text(m_classKey + "\\ProgID"), kTempodeckProgId);
    // 1169 is 0x491, the same number GetMiscStatus has to return for DVASPECT_CONTENT (aspect 1,
    // hence the subkey name) in the last test. Change both together.
    EXPECT_EQ(Text(m_classKey + "\\MiscStatus\\1"), "1169");
    EXPECT_EQ(Text(m_classKey + "\\TypeLib"), GuidToString(LIBID_TempodeckLib));
    EXPECT_EQ(Text(m_classKey + "\\Version"), "1.0");
    EXPECT_TRUE(KeyExists(m_libKey + "\\1.0"));
    EXPECT_TRUE(KeyExists("Interface\\" + GuidToString(DIID__DTempodeck)));

    CLSID clsid{};
    // The identifier found through the program name is the one used for activation below, so the
    // ProgID entry is exercised and not just read.
    ASSERT_EQ(CLSIDFromProgID(kTempodeckProgIdW, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Tempodeck);
    {
        // The console makes three; a single-instance factory must not stop the second.
        CComPtr<IDispatch> controls[3];
        for (auto& d : controls)
            ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&d)), S_OK);
        EXPECT_NE(controls[0].get(), controls[1].get());
        EXPECT_NE(controls[1].get(), controls[2].get());
        // The three controls are still alive here; the closing brace releases them, and only then
        // may the answer turn to S_OK.
        EXPECT_EQ(Export("DllCanUnloadNow"), S_FALSE);
    }
    EXPECT_EQ(Export("DllCanUnloadNow"), S_OK);

    auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(m_library, "DllGetClassObject"));
    // Starts non-null so that the null check after the refused call proves the library cleared the
    // output itself. The aggregated pointer below is set up the same way.
    void* factory = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(LIBID_TempodeckLib, IID_IClassFactory, &factory), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(factory, nullptr);
    ASSERT_EQ(getClassObject(CLSID_Tempodeck, IID_IClassFactory, &factory), S_OK);
    IClassFactory* classFactory = static_cast<IClassFactory*>(factory);
    // The temporary from Create lives until the end of this statement, which gives outer time to
    // take its own reference.
    CComPtr<IUnknown> outer = Create().get();
    void* aggregated = reinterpret_cast<void*>(1);
    // An aggregating caller has to ask for IID_IUnknown, so with that interface the refusal can
    // only be about the outer object.
    EXPECT_EQ(classFactory->CreateInstance(outer, IID_IUnknown, &aggregated), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(aggregated, nullptr);
    classFactory->LockServer(TRUE);
    // With outer gone no control is left, yet the library must still refuse to unload while the
    // server lock is held.
    outer.Release();
    EXPECT_EQ(Export("DllCanUnloadNow"), S_FALSE);
    classFactory->LockServer(FALSE);
    classFactory->Release();
    EXPECT_EQ(Export("DllCanUnloadNow"), S_OK);

    ASSERT_EQ(Export("DllUnregisterServer"), S_OK);
    EXPECT_FALSE(KeyExists(m_classKey));
    EXPECT_FALSE(KeyExists(kTempodeckProgId));
    EXPECT_FALSE(KeyExists(m_libKey));
    EXPECT_FALSE(KeyExists("Interface\\" + GuidToString(DIID__DTempodeck)));
    CComPtr<IDispatch> none;
    // The library is still mapped through m_library at this point, so the failure shows that
    // activation depends on the registry entries.
    EXPECT_EQ(CoCreateInstance(CLSID_Tempodeck, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&none)),
              REGDB_E_CLASSNOTREG);
}

TEST_F(TempodeckLibraryTest, ARegistryThatCannotTakeTheTypeLibraryGetsNoClass) {
    // A registry file below a regular file cannot be written.
    const std::string blocker = (m_registry.Dir() / "file").string();
    std::ofstream(blocker) << "x";
    // The path uses a regular file as a directory, so opening or creating anything below it fails.
    setenv("COM_REGISTRY", (blocker + "/registry").c_str(), 1);
    // The type library code, and not SELFREG_E_CLASS, places the failure at the type library step.
    // The next test gets past that step and fails at the class.
    EXPECT_EQ(Export("DllRegisterServer"), SELFREG_E_TYPELIB);
    // Return to the fixture's registry before looking for keys; KeyExists would otherwise report
    // any key as absent simply because the blocked file cannot be opened.
    m_registry.Select();
    EXPECT_FALSE(KeyExists(m_classKey));
    std::remove(blocker.c_str());
}

TEST_F(TempodeckLibraryTest, AFailedClassRegistrationTakesTheTypeLibraryBack) {
    // The leading backslash in the suffix matters: the class's own "CLSID\...\TypeLib" subkey is
    // refused, while keys that start with "TypeLib\" pass. The class registration therefore breaks
    // partway, after the type library has been registered.
    SetControlRegistryWriteFilter(
        [](std::string_view key) -> LONG { return key.ends_with("\\TypeLib") ? ERROR_ACCESS_DENIED : ERROR_SUCCESS; });
    EXPECT_EQ(Export("DllRegisterServer"), SELFREG_E_CLASS);
    // The call above uses EXPECT so that this line is reached even when it fails, and the filter
    // does not stay set for later tests.
    SetControlRegistryWriteFilter(nullptr);
    EXPECT_FALSE(KeyExists(m_classKey));
    EXPECT_FALSE(KeyExists(kTempodeckProgId));
    EXPECT_FALSE(KeyExists(m_libKey));
    ITypeLib* lib = nullptr;
    EXPECT_EQ(LoadRegTypeLib(LIBID_TempodeckLib, 1, 0, 0x0409, &lib), TYPE_E_LIBNOTREGISTERED);
}

TEST_F(TempodeckLibraryTest, AFreshControlAnswersWithTheEnginesCodesAndTheDefaults) {
    // Declared before the control, so it is destroyed after it.
    FakeDevices devices;
    ASSERT_EQ(Export("DllRegisterServer"), S_OK);
    CComPtr<IDispatch> d = Create();
    ASSERT_TRUE(d);
    // The property flag selects Get or Call, and expect fixes both the VARIANT type and the value.
    // A plain Var() stands for a method without a result, where the type is all that is compared.
    struct Row {
        const char* name;
        DISPID id;
        bool property;
        std::vector<Var> args;
        Var expect;
    };
    // All rows run in order on one control, so order counts: band 3 is read as 20 before a later
    // row sets it to 30. Engine failures travel in the returned value, not in the call's HRESULT;
    // GetState yields a long holding E_UNEXPECTED while the dispatch call itself returns S_OK.
    const Row rows[] = {
        {"GetState", D::GetState, false, {}, Var::Long(E_UNEXPECTED)},
        {"GetPosition", D::GetPosition, false, {}, Var::Long(-1)},
        {"GetDuration", D::GetDuration, false, {}, Var::Long(-1)},
        {"Play", D::Play, false, {}, Var::Long(E_FAIL)},
        {"Stop", D::Stop, false, {}, Var::Long(E_POINTER)},
        {"SetPosition", D::SetPosition, false, {Var::Long(5)}, Var::Long(-1)},
        {"GetEQBandLevel", D::GetEQBandLevel, false, {Var::Long(3)}, Var::Long(20)},
        {"SetTempoAbsolute", D::SetTempoAbsolute, false, {Var::Float(1.25f)}, Var()},
        {"SetPitchSemitones", D::SetPitchSemitones, false, {Var::Float(12.0f)}, Var()},
        {"SetEQBandLevel", D::SetEQBandLevel, false, {Var::Long(3), Var::Long(30)}, Var()},
        {"PlayLoop", D::PlayLoop, false, {Var::Bool(VARIANT_TRUE), Var::Long(0), Var::Long(-1)}, Var::Long(0)},
        {"SetOutputMode", D::SetOutputMode, false, {Var::Long(2)}, Var::Long(0)},
        {"Gain", D::Gain, true, {}, Var::Float(1.0f)},
        {"StreamLevel",
         D::StreamLevel,
         true,
         {},
         [] {
             Var v;
             v.v.vt = VT_R8;
             v.v.dblVal = 0.0;
             return v;
         }()},
        {"SourceFilename", D::SourceFilename, true, {}, Var::Text("")},
        {"DestFilename", D::DestFilename, true, {}, Var::Text("")},
        {"SequenceMSLength", D::SequenceMSLength, true, {}, Var::Long(82)},
        {"SeekwindowMSLength", D::SeekwindowMSLength, true, {}, Var::Long(28)},
        {"OverlapMSLength", D::OverlapMSLength, true, {}, Var::Long(12)},
        {"AntiAliasFilter", D::AntiAliasFilter, true, {}, Var::Bool(VARIANT_TRUE)},
        {"AntiAliasFilterLength", D::AntiAliasFilterLength, true, {}, Var::Long(32)},
        {"SelectedPlaybackSoundDeviceId", D::SelectedPlaybackSoundDeviceId, true, {}, Var::Long(0)},
        {"EnableEQ", D::EnableEQ, true, {}, Var::Bool(VARIANT_TRUE)},
        {"EnableGain", D::EnableGain, true, {}, Var::Bool(VARIANT_TRUE)},
        {"Position", D::Position, true, {}, Var::Long(-1)},
        {"Duration", D::Duration, true, {}, Var::Long(-1)},
        {"PlaybackSoundDeviceCount", D::PlaybackSoundDeviceCount, true, {}, Var::Long(2)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CallResult r = row.property ? Get(d, row.id) : Call(d, row.id, row.args);
        ASSERT_EQ(r.hr, S_OK);
        // Must be fatal: the switch below reads the union member that belongs to the expected
        // type.
        ASSERT_EQ(r.value.v.vt, row.expect.v.vt);
        switch (row.expect.v.vt) {
            case VT_I4:
                EXPECT_EQ(r.value.v.lVal, row.expect.v.lVal);
                break;
            case VT_R4:
                EXPECT_EQ(r.value.v.fltVal, row.expect.v.fltVal);
                break;
            case VT_R8:
                EXPECT_EQ(r.value.v.dblVal, row.expect.v.dblVal);
                break;
            case VT_BOOL:
                // Compared as the raw 16-bit value, so true has to be VARIANT_TRUE (-1); a 1 would
                // fail.
                EXPECT_EQ(r.value.v.boolVal, row.expect.v.boolVal);
                break;
            case VT_BSTR:
                EXPECT_EQ(r.value.AsText(), row.expect.AsText());
                break;
            default:
                break;
        }
    }
}

TEST_F(TempodeckLibraryTest, TheDispatchSurfaceIsTheInterfacesTable) {
    ASSERT_EQ(Export("DllRegisterServer"), S_OK);
    CComPtr<IDispatch> d = Create();
    ASSERT_TRUE(d);
    // The gaps in the member table below, plus the numbers just outside it. Together the two lists
    // cover each number from 0 to 46, so a new member in that range has to move from this list to
    // the other.
    for (DISPID absent : {26, 30, 31, 32, 33, 34, 35, 36, 39, 0, 46}) {
        SCOPED_TRACE(absent);
        EXPECT_EQ(Call(d, absent).hr, DISP_E_MEMBERNOTFOUND);
    }
    for (DISPID readOnly : {D::PlaybackSoundDeviceCount, D::Duration, D::StreamLevel}) {
        SCOPED_TRACE(readOnly);
        CallResult r = Put(d, readOnly, Var::Long(1));
        // The refusal arrives as an exception with its own scode, so a host sees the reason there
        // and not in the HRESULT. The cast is needed because the scode is signed and the literal
        // is not.
        EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
        EXPECT_EQ(static_cast<std::uint32_t>(r.scode), 0x800A017Fu);
    }

    struct Member {
        const char* name;
        DISPID id;
    };
    // The identifiers are written as numbers and not as TempodeckDispid constants, so a changed
    // constant cannot slip through: clients bound early hold these numbers.
    const Member members[] = {
        {"AboutBox", -552},
        {"SetSourceFilename", 1},
        {"SetRateAbsolute", 2},
        {"SetRateRelative", 3},
        {"SetTempoAbsolute", 4},
        {"SetTempoRelative", 5},
        {"SetPitchAbsolute", 6},
        {"SetPitchOctaves", 7},
        {"SetPitchSemitones", 8},
        {"Play", 9},
        {"Stop", 10},
        {"GetDuration", 11},
        {"GetPosition", 12},
        {"PlayLoop", 13},
        {"SetPosition", 14},
        {"SetDestFilename", 15},
        {"SetOutputMode", 16},
        {"SetupGraph", 17},
        {"SourceFilename", 18},
        {"DestFilename", 19},
        {"SequenceMSLength", 20},
        {"SeekwindowMSLength", 21},
        {"OverlapMSLength", 22},
        {"AntiAliasFilter", 23},
        {"AntiAliasFilterLength", 24},
        {"GetState", 25},
        {"PlaybackSoundDeviceCount", 27},
        {"SelectedPlaybackSoundDeviceId", 28},
        {"GetPlaybackSoundDeviceName", 29},
        {"Position", 37},
        {"Duration", 38},
        {"Gain", 40},
        {"StreamLevel", 41},
        {"SetEQBandLevel", 42},
        {"GetEQBandLevel", 43},
        {"EnableEQ", 44},
        {"EnableGain", 45},
    };
    for (const Member& m : members) {
        SCOPED_TRACE(m.name);
        std::u16string wide = Utf8ToUtf16(m.name);
        // GetIDsOfNames takes non-const strings, hence the named, writable buffer that lives
        // through the call.
        LPOLESTR names[] = {wide.data()};
        DISPID id = 0;
        ASSERT_EQ(d->GetIDsOfNames(GUID_NULL, names, 1, 0x0409, &id), S_OK);
        EXPECT_EQ(id, m.id);
    }

    CComPtr<ITypeInfo> info;
    ASSERT_EQ(d->GetTypeInfo(0, 0x0409, &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, DIID__DTempodeck);
    // 22 methods and 15 properties make up the 37 entries of the table above; adding a member
    // changes one of these counts as well.
    EXPECT_EQ(attr->cFuncs, 22);
    EXPECT_EQ(attr->cVars, 15);
    // The attributes belong to the type info and must go back through the same pointer, after the
    // last read of attr.
    info->ReleaseTypeAttr(attr);
    // The length counts only when help is null; rows with a text leave it at 0.
    struct Doc {
        DISPID id;
        const char* help;  // null: only the length is checked
        size_t length;
    };
    const Doc docs[] = {
        {D::SetPitchOctaves, "Sets pitch change in octaves compared to the original pitch. (-1.00 .. +1.00)", 0},
        {D::GetState, "Get the state of the graph. 0 = Stopped, 1 = Paused, 2 = Playing", 0},
        {D::StreamLevel, "Get the value of the last processed audio sample", 0},
        {D::Play, "method Play", 0},
        {D::Gain, "property Gain", 0},
        {D::AboutBox, "", 0},
        {D::SequenceMSLength, nullptr, 255},
        {D::SeekwindowMSLength, nullptr, 255},
        {D::OverlapMSLength, nullptr, 255},
    };
    for (const Doc& doc : docs) {
        SCOPED_TRACE(doc.id);
        BSTR text = nullptr;
        ASSERT_EQ(info->GetDocumentation(doc.id, nullptr, &text, nullptr, nullptr), S_OK);
        std::string help = text ? Utf16ToUtf8(text) : "";
        SysFreeString(text);
        if (doc.help) {
            EXPECT_EQ(help, doc.help);
        } else {
            EXPECT_EQ(help.size(), doc.length);
        }
    }
    // GetNames puts the member's own name first and its parameters after it, so the three
    // parameters of PlayLoop give a count of 4, with the first at index 1 and the last at index 3.
    // The caller owns the strings and frees them below.
    BSTR names[4] = {};
    UINT count = 0;
    ASSERT_EQ(info->GetNames(D::PlayLoop, names, 4, &count), S_OK);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(Utf16ToUtf8(names[1]), "loop");
    EXPECT_EQ(Utf16ToUtf8(names[3]), "millEnd");
    for (BSTR n : names) SysFreeString(n);
}

TEST_F(TempodeckLibraryTest, TheControlTellsTheHostWhatItIs) {
    ASSERT_EQ(Export("DllRegisterServer"), S_OK);
    CComPtr<IDispatch> d = Create();
    ASSERT_TRUE(d);
    CComPtr<IOleObject> object;
    ASSERT_EQ(d->QueryInterface(IID_PPV_ARGS(&object)), S_OK);
    LPOLESTR name = nullptr;
    ASSERT_EQ(object->GetUserType(USERCLASSTYPE_FULL, &name), S_OK);
    EXPECT_EQ(Utf16ToUtf8(name), "Tempodeck Control");
    // The string was allocated for the caller, who frees it after the comparison.
    CoTaskMemFree(name);
    DWORD status = 0;
    object->GetMiscStatus(DVASPECT_CONTENT, &status);
    EXPECT_EQ(status, 0x491u);

    // Only the framework's standard set is persisted.
    class CBag : public IPropertyBag {
      public:
        HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        // The bag lives on the stack, so the reference counts are constants and no Release can
        // delete it.
        ULONG AddRef() override { return 2; }
        ULONG Release() override { return 1; }
        HRESULT Read(LPCOLESTR, VARIANT*, IErrorLog*) override { return E_INVALIDARG; }
        // Records each property under its name for comparison with the whole map, keeping just the
        // long member of the variant.
        HRESULT Write(LPCOLESTR name, VARIANT* value) override {
            written[Utf16ToUtf8(name)] = value->lVal;
            return S_OK;
        }
        std::map<std::string, LONG> written;
    } bag;
    CComPtr<IPersistPropertyBag> persist;
    ASSERT_EQ(d->QueryInterface(IID_PPV_ARGS(&persist)), S_OK);
    // Moves the property off its default of 82 first, so its absence from the bag cannot be put
    // down to an unchanged value.
    Put(d, D::SequenceMSLength, Var::Long(50));
    // The last TRUE asks for all properties, including those still at their defaults.
    ASSERT_EQ(persist->Save(&bag, TRUE, TRUE), S_OK);
    // Map equality also fails on an extra key, which is how a persisted control property would
    // show up. 0x10000 carries 1 in the high word and 0 in the low word.
    EXPECT_EQ(bag.written, (std::map<std::string, LONG>{
                               {"_Version", 0x10000}, {"_ExtentX", 2646}, {"_ExtentY", 1323}, {"_StockProps", 0}}));
}

}  // namespace
