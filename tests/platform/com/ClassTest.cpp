#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/com/Com.h"
#include "platform/com/Registry.h"
#include "platform/com/SimpleObject.h"
#include "tests/platform/com/ComTestSupport.h"
#include "tests/platform/com/server/TestServer.h"

namespace {

constexpr CLSID kUnknownClass{0x0BADC0DE, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
constexpr CLSID kBuiltinClass{0x0BADC0DE, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};

// An object that answers IDispatch calls with a fixed name, so a test sees which class made it.
class Named final : public CUnknown, public IDispatch {
  public:
    explicit Named(std::string name) : CUnknown("Named"), m_name(std::move(name)) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // IUnknown and everything else go to the base class, so this override adds just the one
        // interface the tests ask for.
        if (riid == IID_IDispatch) return GetInterface(static_cast<IDispatch*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    // Ignores the DISPID and the arguments, so the caller's Greeting request gets the name
    // whatever number it carries. The result pointer must not be null, and its old content is
    // overwritten without being cleared. The string passes to the caller, who frees it.
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocStringFromUtf8(m_name.c_str());
        return S_OK;
    }

    static HRESULT Create(const std::string& name, REFIID riid, void** ppv) {
        auto* n = new Named(name);
        // The temporary reference spans the query. On success the caller's interface pointer keeps
        // the object alive after the release below; on failure that release drops the last
        // reference and the error is returned.
        n->NonDelegatingAddRef();
        HRESULT hr = n->NonDelegatingQueryInterface(riid, ppv);
        n->NonDelegatingRelease();
        return hr;
    }

  private:
    std::string m_name;
};

class NamedFactory final : public IClassFactory {
  public:
    explicit NamedFactory(std::string name) : m_name(std::move(name)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return AnswerInterfaces<IClassFactory>(this, riid, ppv);
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override { return static_cast<ULONG>(--refs); }
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override { return Named::Create(m_name, riid, ppv); }
    HRESULT LockServer(BOOL) override { return S_OK; }
    int refs = 1;

  private:
    std::string m_name;
};

// What a created object says it is: "TestCalc" for the test server (its Greeting), else the name.
std::string WhoMade(REFCLSID clsid) {
    CComPtr<IDispatch> object;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object));
    if (FAILED(hr)) return "failed " + std::to_string(hr);
    Var result;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    hr = object->Invoke(kDispGreeting, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, result.get(), nullptr, nullptr);
    if (FAILED(hr)) return "invoke failed";
    std::string said = SysStringToUtf8(result.get()->bstrVal);
    return said == "hello" ? "TestCalc" : said;
}

bool ServerLoaded() {
    // RTLD_NOLOAD yields a handle only if the library is already in the process, so asking does
    // not load it. A successful call still adds a reference, which the dlclose takes back; without
    // it the check itself would keep the server loaded.
    void* h = ::dlopen(TEST_SERVER_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (h) ::dlclose(h);
    return h != nullptr;
}

class Classes : public ::testing::Test {
  protected:
    // Lets the server write its own registry entries through its exported function, then drops the
    // handle so that this helper does not keep the library loaded. The ASSERT macros return from
    // this helper only, not from the test that calls it.
    void RegisterServer() {
        void* h = ::dlopen(TEST_SERVER_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(h, nullptr) << ::dlerror();
        auto reg = reinterpret_cast<DllRegisterServerFn>(::dlsym(h, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        EXPECT_EQ(reg(), S_OK);
        ::dlclose(h);
    }
    static void SetServerPath(REFCLSID clsid, const std::string& path) {
        std::string key = "CLSID\\" + GuidToString(clsid) + "\\InprocServer32";
        // The null value name selects the key's default value, where the server path is stored.
        // The size counts the terminating zero, hence the + 1.
        ASSERT_EQ(RegSetKeyValueA(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, path.c_str(),
                                  static_cast<DWORD>(path.size() + 1)),
                  ERROR_SUCCESS);
    }

    fixtures::CTempRegistry registry;
};

TEST_F(Classes, CreatesARegisteredServerByProgId) {
    RegisterServer();
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(kTestCalcProgId, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestCalc);
    EXPECT_EQ(WhoMade(clsid), "TestCalc");
    CComPtr<IUnknown> inner;
    Named outer("outer");
    EXPECT_EQ(CoCreateInstance(clsid, &outer, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&inner)), CLASS_E_NOAGGREGATION);
}

TEST_F(Classes, UnknownAndBrokenClassesFailWithTheirCodes) {
    const std::string notElf = (registry.Dir() / "not-a-library.so").string();
    { std::ofstream(notElf) << "this is text, not a shared library\n"; }
    constexpr CLSID kMissingFile{0x0BADC0DE, 1, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x10}};
    constexpr CLSID kTextFile{0x0BADC0DE, 1, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x11}};
    constexpr CLSID kNoEntry{0x0BADC0DE, 1, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x12}};
    constexpr CLSID kNoServerKey{0x0BADC0DE, 1, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x13}};
    SetServerPath(kMissingFile, (registry.Dir() / "missing.so").string());
    SetServerPath(kTextFile, notElf);
    SetServerPath(kNoEntry, BASE_LIBRARY_PATH);
    ASSERT_EQ(RegSetKeyValueA(HKEY_CLASSES_ROOT, ("CLSID\\" + GuidToString(kNoServerKey)).c_str(), nullptr, REG_SZ,
                              "no server", 10),
              ERROR_SUCCESS);
    struct Row {
        const char* name;
        CLSID clsid;
        HRESULT hr;
    } rows[] = {
        {"unknown class", kUnknownClass, REGDB_E_CLASSNOTREG},
        {"class without InprocServer32", kNoServerKey, REGDB_E_CLASSNOTREG},
        {"server file missing", kMissingFile, CO_E_DLLNOTFOUND},
        {"server file not a library", kTextFile, CO_E_ERRORINDLL},
        {"library without DllGetClassObject", kNoEntry, CO_E_ERRORINDLL},
    };
    for (const auto& r : rows) {
        IUnknown* p = reinterpret_cast<IUnknown*>(0x1);
        EXPECT_EQ(CoCreateInstance(r.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&p)), r.hr) << r.name;
        EXPECT_EQ(p, nullptr) << r.name;
        EXPECT_EQ(CoGetClassObject(r.clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, PpvArg(&p)), r.hr)
            << r.name;
    }
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"NO.Such.1", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(u"CLSID\\{X}", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(u"{not a guid}", &clsid), CO_E_CLASSSTRING);
}

TEST_F(Classes, RunTimeRegistrationOverridesBuiltInAndRegisteredClasses) {
    RegisterServer();
    CoRegisterBuiltinClass(kBuiltinClass,
                           [](IUnknown*, REFIID riid, void** ppv) { return Named::Create("builtin", riid, ppv); });
    NamedFactory fake("fake"), newer("newer");
    // The built-in class wins over a registry entry for the same class identifier.
    SetServerPath(kBuiltinClass, TEST_SERVER_PATH);
    EXPECT_EQ(WhoMade(kBuiltinClass), "builtin");

    DWORD overServer = 0, overBuiltin = 0, newest = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestCalc, &fake, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &overServer),
              S_OK);
    ASSERT_EQ(CoRegisterClassObject(kBuiltinClass, &fake, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &overBuiltin),
              S_OK);
    EXPECT_EQ(fake.refs, 3) << "the table holds a reference per registration";
    EXPECT_EQ(WhoMade(CLSID_TestCalc), "fake");
    EXPECT_EQ(WhoMade(kBuiltinClass), "fake");
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestCalc, &newer, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &newest), S_OK);
    EXPECT_EQ(WhoMade(CLSID_TestCalc), "newer") << "the newest registration wins";

    CComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestCalc, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory)), S_OK);
    EXPECT_EQ(factory.get(), &newer);
    factory.Release();

    EXPECT_EQ(CoRevokeClassObject(newest), S_OK);
    EXPECT_EQ(WhoMade(CLSID_TestCalc), "fake");
    EXPECT_EQ(CoRevokeClassObject(overServer), S_OK);
    EXPECT_EQ(CoRevokeClassObject(overBuiltin), S_OK);
    EXPECT_EQ(CoRevokeClassObject(overBuiltin), E_INVALIDARG);
    EXPECT_EQ(fake.refs, 1);
    EXPECT_EQ(newer.refs, 1);
    EXPECT_EQ(WhoMade(CLSID_TestCalc), "TestCalc") << "revoked: the registry's server again";
    EXPECT_EQ(WhoMade(kBuiltinClass), "builtin");

    ASSERT_EQ(CoGetClassObject(kBuiltinClass, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory)), S_OK);
    CComPtr<IDispatch> made;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&made)), S_OK);
    EXPECT_TRUE(made);
    CoRegisterBuiltinClass(kBuiltinClass, nullptr);
    EXPECT_EQ(WhoMade(kBuiltinClass), "failed " + std::to_string(CLASS_E_CLASSNOTAVAILABLE))
        << "without the built-in class the registry's server is asked, and it does not serve that class";
}

TEST_F(Classes, ServersUnloadOnlyWhenTheySayTheyCan) {
    RegisterServer();
    CoFreeUnusedLibraries();
    ASSERT_FALSE(ServerLoaded());
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    CComPtr<IDispatch> object;
    ASSERT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object)), S_OK);
    EXPECT_TRUE(ServerLoaded());
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ServerLoaded()) << "an object is still alive";
    object.Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ServerLoaded());

    ASSERT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object)), S_OK);
    object.Release();
    CoUninitialize();
    EXPECT_TRUE(ServerLoaded()) << "only the last CoUninitialize frees the libraries";
    CoUninitialize();
    EXPECT_FALSE(ServerLoaded());
}

TEST(ClassIds, RoundTripThroughText) {
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(CLSID_TestCalc, &text), S_OK);
    // Pins the text form itself, with braces and upper-case digits, because a round trip alone
    // would also pass with a format that is consistent but wrong.
    EXPECT_EQ(std::u16string(text), u"{5B0C6A1E-2D47-4E8A-9C31-7A52E014B86D}");
    CLSID back{};
    EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
    EXPECT_EQ(back, CLSID_TestCalc);
    // The text was allocated for the caller, who has to free it with the COM allocator.
    CoTaskMemFree(text);
}

TEST(ModuleFileName, NamesTheModuleThatHoldsAnAddress) {
    char path[4096];
    ASSERT_GT(GetModuleFileNameA(nullptr, path, sizeof path), 0u);
    EXPECT_TRUE(std::string(path).ends_with("/com_test")) << path;
    // Static, so that its address lies in the program's own image; a stack address would belong to
    // no module.
    static int here = 0;
    ASSERT_GT(GetModuleFileNameA(&here, path, sizeof path), 0u);
    EXPECT_TRUE(std::string(path).ends_with("/com_test")) << path;
    // Any address inside a module identifies it, here that of a function exported by the COM
    // library.
    ASSERT_GT(GetModuleFileNameA(reinterpret_cast<HINSTANCE>(&SysAllocString), path, sizeof path), 0u);
    EXPECT_NE(std::string(path).find("libspv_com"), std::string::npos) << path;
    // Five bytes hold four characters and the zero: a path that is too long is cut and still
    // terminated, and the return value counts the characters without the zero.
    char tiny[5];
    EXPECT_EQ(GetModuleFileNameA(nullptr, tiny, sizeof tiny), 4u);
    EXPECT_EQ(tiny[4], '\0');
}

}  // namespace
