// The tests' in-process server. Exports the four server entry points and nothing else.
#include "tests/platform/com/server/TestServer.h"

#include <atomic>
#include <new>
#include <string>

#include "platform/com/Com.h"
#include "platform/com/Registry.h"
#include "platform/com/SimpleObject.h"
#include "platform/com/TypeLib.h"

// C linkage keeps the names unmangled, so a loader can look them up by their plain spelling, and
// default visibility keeps them exported even when the library is built with hidden symbols.
#define SERVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Objects and server locks of this library alone, for DllCanUnloadNow.
std::atomic<LONG> g_objects{0};
// Changed by LockServer alone. Atomic, like the object count, because clients may create, release
// and lock from different threads.
std::atomic<LONG> g_locks{0};

// The one table that name lookup, invocation and the type library all work from, so a member added
// here also needs a case in CTestCalc::Call. Built on first use and then kept, which lets others
// hold its address.
const InterfaceDesc& CalcInterface() {
    static const InterfaceDesc desc{
        DIID_DTestCalc,
        "_DTestCalc",
        "Dispatch interface for the test calculator",
        {
            {kDispAdd, "Add", MemberKind::Method, VT_I4, {{"a", VT_I4}, {"b", VT_I4}}, "Adds two longs"},
            {kDispScale, "Scale", MemberKind::Method, VT_R8, {{"value", VT_R4}, {"factor", VT_R4}}},
            {kDispNegate, "Negate", MemberKind::Method, VT_BOOL, {{"flag", VT_BOOL}}},
            {kDispConcat, "Concat", MemberKind::Method, VT_BSTR, {{"first", VT_BSTR}, {"second", VT_BSTR}}},
            {kDispTwice, "Twice", MemberKind::Method, VT_I2, {{"value", VT_I2}}},
            {kDispFail, "Fail", MemberKind::Method, VT_EMPTY, {{"scode", VT_I4}}},
            {kDispGreeting, "Greeting", MemberKind::Property, VT_BSTR, {}, "The greeting text"},
            {kDispLevel, "Level", MemberKind::Property, VT_R4, {}},
            {kDispCount, "Count", MemberKind::Property, VT_I4, {}},
        }};
    return desc;
}

// Stores pointers to the interface description. Calling CalcInterface during this initialisation
// finishes that table first, so it is also destroyed after this one.
const TypeLibDesc& CalcLibrary() {
    static const TypeLibDesc desc{
        LIBID_TestCalcLib,
        "TestCalcLib",
        "Test calculator module",
        1,
        0,
        0,
        {&CalcInterface()},
        {{CLSID_TestCalc, "TestCalc", "Test calculator", &CalcInterface(), nullptr, TYPEFLAG_FCANCREATE}}};
    return desc;
}

class CTestCalc final : public CUnknown, public IDispatch {
  public:
    // Paired with the decrement in the destructor; the count is what keeps DllCanUnloadNow from
    // agreeing while a calculator is alive.
    CTestCalc() : CUnknown("TestCalc") { ++g_objects; }
    ~CTestCalc() override {
        SysFreeString(m_greeting);
        --g_objects;
    }

    DECLARE_IUNKNOWN

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // The cast picks the IDispatch base, since the class has more than one. Any other
        // identifier, DIID_DTestCalc included, is left to the base class.
        if (riid == IID_IDispatch) return GetInterface(static_cast<IDispatch*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
        if (!info) return E_POINTER;
        *info = nullptr;
        // Index 0 is the only one, matching the count of 1 above. The out pointer is already null
        // at this point, so a failing caller finds no stale value.
        if (index != 0) return DISP_E_BADINDEX;
        CComPtr<ITypeLib> lib;
        // A new library object is made for each call. It is local, so the returned type
        // information must keep alive whatever it needs of it.
        HRESULT hr = CreateTypeLibFromDesc(CalcLibrary(), &lib);
        return FAILED(hr) ? hr : lib->GetTypeInfoOfGuid(DIID_DTestCalc, info);
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        return DispatchGetIDsOfNames(CalcInterface(), names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                   UINT* argErr) override {
        return DispatchInvoke(CalcInterface(), id, riid, flags, params, result, excep, argErr,
                              [this](DispatchCall& call) { return Call(call); });
    }

  private:
    HRESULT Call(DispatchCall& call) {
        // Counts before the switch, so property reads and failing calls are included. Reading
        // Count first on a new object gives 1, not 0.
        ++m_count;
        switch (call.member->dispid) {
            case kDispAdd:
                call.ReturnLong(call.Long(0) + call.Long(1));
                return S_OK;
            case kDispScale:
                // Widening the first factor makes the product a double: 1e30 times 1e30 gives
                // about 1e60, where a float product would be infinite.
                call.ReturnDouble(static_cast<double>(call.Float(0)) * call.Float(1));
                return S_OK;
            case kDispNegate:
                call.ReturnBool(!call.Bool(0));
                return S_OK;
            case kDispConcat: {
                // A null BSTR means an empty string: its length is 0, and the literal supplies a
                // valid pointer. Taking the lengths from the BSTRs keeps embedded zeros.
                std::u16string text(call.Bstr(0) ? call.Bstr(0) : u"", SysStringLen(call.Bstr(0)));
                text.append(call.Bstr(1) ? call.Bstr(1) : u"", SysStringLen(call.Bstr(1)));
                call.ReturnBstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
                return S_OK;
            }
            case kDispTwice:
                call.result->vt = VT_I2;
                // The product is computed as int and then narrowed, so 20000 gives 40000, stored
                // as -25536.
                call.result->iVal = static_cast<SHORT>(call.Short(0) * 2);
                return S_OK;
            case kDispFail:
                return call.Raise(call.Long(0), "the test calculator failed on purpose");
            case kDispGreeting:
                if (call.kind == DISPATCH_PROPERTYPUT)
                    return SysReAllocString(&m_greeting, call.Bstr(0)) ? S_OK : E_OUTOFMEMORY;
                call.ReturnBstr(SysAllocString(m_greeting));
                return S_OK;
            case kDispLevel:
                if (call.kind == DISPATCH_PROPERTYPUT)
                    m_level = call.Float(0);
                else
                    call.ReturnFloat(m_level);
                return S_OK;
            case kDispCount:
                // The table describes Count as a plain property like the others, so the refusal of
                // a write happens here.
                if (call.kind == DISPATCH_PROPERTYPUT) return call.Raise(CTL_E_SETNOTSUPPORTED, "Count is read-only");
                call.ReturnLong(m_count);
                return S_OK;
            default:
                return DISP_E_MEMBERNOTFOUND;
        }
    }

    // Owned by the object: replaced through SysReAllocString on a put and freed in the destructor.
    // Readers get their own copy.
    BSTR m_greeting = SysAllocString(u"hello");
    float m_level = 1.0f;
    LONG m_count = 0;
};

class CTestCalcFactory final : public IClassFactory {
  public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return AnswerInterfaces<IClassFactory>(this, riid, ppv);
    }
    // The factory is static: it lives as long as the library.
    ULONG AddRef() override { return 2; }
    // Constant counts, with nothing deleted. References to the factory therefore do not hold the
    // library; a client that needs that calls LockServer.
    ULONG Release() override { return 1; }

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* calc = new (std::nothrow) CTestCalc;
        if (!calc) return E_OUTOFMEMORY;
        // Holds a reference across the query, so the object survives it whatever the outcome.
        // After the release, a successful query's reference is the caller's; after a failed one,
        // none is left from here.
        calc->NonDelegatingAddRef();
        HRESULT hr = calc->NonDelegatingQueryInterface(riid, ppv);
        calc->NonDelegatingRelease();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override {
        lock ? ++g_locks : --g_locks;
        return S_OK;
    }
};

CTestCalcFactory g_factory;

// A null `valueName` writes the key's default value. The size passed includes the terminator, as
// REG_SZ expects: "Apartment" is stored as 10 bytes.
bool SetText(const std::string& key, const char* valueName, const std::string& text) {
    return RegSetKeyValueA(HKEY_CLASSES_ROOT, key.c_str(), valueName, REG_SZ, text.c_str(),
                           static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

}  // namespace

SERVER_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (clsid != CLSID_TestCalc) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

SERVER_EXPORT HRESULT DllCanUnloadNow() { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }

SERVER_EXPORT HRESULT DllRegisterServer() {
    char path[4096];
    // The address of a static object in this library identifies the module whose path is wanted.
    if (!GetModuleFileNameA(static_cast<HINSTANCE>(&g_factory), path, sizeof path)) return SELFREG_E_CLASS;
    CComPtr<ITypeLib> lib;
    std::u16string widePath(path, path + std::char_traits<char>::length(path));
    // The type library goes first, so if that fails no class keys have been written.
    if (FAILED(CreateTypeLibFromDesc(CalcLibrary(), &lib)) || FAILED(RegisterTypeLib(lib, widePath.c_str(), nullptr)))
        return SELFREG_E_TYPELIB;
    std::string clsid = GuidToString(CLSID_TestCalc);
    std::string progId = "SPINVALE.TestCalc.1";
    std::string key = "CLSID\\" + clsid;
    // The chain stops at the first failed write and leaves the earlier keys in place. The ProgID
    // and the class key point at each other, so lookup works in both directions.
    bool ok = SetText(key, nullptr, "Test calculator") && SetText(key + "\\InprocServer32", nullptr, path) &&
              SetText(key + "\\InprocServer32", "ThreadingModel", "Apartment") &&
              SetText(key + "\\ProgID", nullptr, progId) &&
              SetText(key + "\\TypeLib", nullptr, GuidToString(LIBID_TestCalcLib)) &&
              SetText(progId, nullptr, "Test calculator") && SetText(progId + "\\CLSID", nullptr, clsid);
    return ok ? S_OK : SELFREG_E_CLASS;
}

SERVER_EXPORT HRESULT DllUnregisterServer() {
    // Identifier, version 1.0, locale and platform together name the registration to remove. On
    // failure the class keys stay as they are.
    if (FAILED(UnRegisterTypeLib(LIBID_TestCalcLib, 1, 0, 0, SYS_WIN64))) return SELFREG_E_TYPELIB;
    std::string key = "CLSID\\" + GuidToString(CLSID_TestCalc);
    bool ok = RegDeleteTreeA(HKEY_CLASSES_ROOT, key.c_str()) == ERROR_SUCCESS;
    // The call stands before `&& ok`, so the ProgID key is deleted even when deleting the class
    // key failed.
    ok = RegDeleteTreeA(HKEY_CLASSES_ROOT, "SPINVALE.TestCalc.1") == ERROR_SUCCESS && ok;
    return ok ? S_OK : SELFREG_E_CLASS;
}
