/*
 * Finds class objects and creates instances from three sources, tried in this order: factories
 * registered at run time, built-in creators, and server libraries named in the registry. Two
 * tables hold the state, each behind its own lock: lookups copy or reference what they need under
 * the lock and use it afterwards. A loaded server is counted busy during a call into it, which
 * keeps CoFreeUnusedLibraries from closing it; that clean-up also runs when the last initialized
 * thread leaves. Conversions between class ids, ProgIDs and text complete the set.
 */
#include "platform/com/Com.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/Debug.h"
#include "platform/base/Text.h"
#include "platform/com/Registry.h"
#include "platform/com/SimpleObject.h"

namespace {

// ---- Apartments ----------------------------------------------------------------------------

thread_local int t_initCount = 0;
// Threads whose own t_initCount is above zero; nested calls on one thread count once.
std::atomic<int> g_initializedThreads{0};

// ---- Class objects registered at run time and built-in classes -----------------------------

struct RuntimeClass {
    DWORD cookie;
    CLSID clsid;
    // The table holds one reference, taken by CoRegisterClassObject and given up by
    // CoRevokeClassObject.
    IUnknown* factory;
};

// The class table's lock: a leaf lock. Factories are called, and released, only after it is
// let go, since creating an object may create others.
// The tables are never destroyed, so layers may still register and revoke from static
// destructors at exit.
std::mutex& ClassLock() {
    static auto* const lock = new std::mutex;
    return *lock;
}
std::vector<RuntimeClass>& RuntimeClasses() {
    static auto* const classes = new std::vector<RuntimeClass>;
    return *classes;
}
std::unordered_map<CLSID, BuiltinClassCreator>& BuiltinClasses() {
    static auto* const classes = new std::unordered_map<CLSID, BuiltinClassCreator>;
    return *classes;
}
DWORD g_nextCookie = 0;  // guarded by ClassLock

// The newest run-time registration of `clsid`, with a reference for the caller.
IUnknown* FindRuntimeFactory(REFCLSID clsid) {
    std::lock_guard<std::mutex> lock(ClassLock());
    auto& classes = RuntimeClasses();
    // Searches from the back, so a later registration hides an earlier one of the same class until
    // it is revoked.
    for (auto it = classes.rbegin(); it != classes.rend(); ++it) {
        if (it->clsid == clsid) {
            // Taken while the lock is held; otherwise another thread could revoke the class and
            // release the last reference before the caller uses the pointer.
            it->factory->AddRef();
            return it->factory;
        }
    }
    return nullptr;
}

bool FindBuiltin(REFCLSID clsid, BuiltinClassCreator& create) {
    std::lock_guard<std::mutex> lock(ClassLock());
    auto it = BuiltinClasses().find(clsid);
    if (it == BuiltinClasses().end()) return false;
    // Hands out a copy, so the creator can run without the lock even if the class is replaced or
    // removed meanwhile.
    create = it->second;
    return true;
}

// Turns exceptions into result codes, since callers of a COM method look only at its HRESULT.
HRESULT RunCreator(const BuiltinClassCreator& create, IUnknown* outer, REFIID riid, void** ppv) {
    try {
        return create(outer, riid, ppv);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// The class factory CoGetClassObject hands out for a built-in class.
class BuiltinFactory final : public CSimpleObject<IClassFactory> {
  public:
    explicit BuiltinFactory(BuiltinClassCreator create) : m_create(std::move(create)) {}

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        return RunCreator(m_create, outer, riid, ppv);
    }
    // Built-in classes have no entry in the server table, so there is nothing to keep loaded.
    HRESULT LockServer(BOOL) override { return S_OK; }

  private:
    ~BuiltinFactory() override = default;
    BuiltinClassCreator m_create;
};

// ---- Servers loaded from the registry ------------------------------------------------------

struct Server {
    std::string path;
    void* handle;
    DllGetClassObjectFn getClassObject;
    // Null when the library does not export it; such a server stays loaded.
    DllCanUnloadNowFn canUnloadNow;
    int busy;  // calls into the server under way; such a server is never unloaded
};

// The server table's lock: a leaf lock. No server code runs while it is held except the
// DllCanUnloadNow answer; libraries are opened and closed outside it.
std::mutex& ServerLock() {
    static auto* const lock = new std::mutex;
    return *lock;
}
std::vector<Server>& Servers() {
    static auto* const servers = new std::vector<Server>;
    return *servers;
}

std::string ClassText(REFCLSID clsid) { return GuidToString(clsid); }

// Reads a REG_SZ value (without its zero bytes); false when it is missing or not text.
bool ReadText(HKEY root, const std::string& subKey, const char* valueName, std::string& out) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = 0;
    // The first query only asks for the type and size, the second fetches the text. REG_EXPAND_SZ
    // text is taken as it stands, with no variables expanded.
    bool ok = RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
              (type == REG_SZ || type == REG_EXPAND_SZ);
    std::string text(size, '\0');
    ok = ok &&
         RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (!ok) return false;
    // The second query may report a smaller size than the first, so the text is cut to what was
    // written before its closing zeros are dropped.
    text.resize(std::min<std::size_t>(size, text.size()));
    while (!text.empty() && text.back() == '\0') text.pop_back();
    out = std::move(text);
    return true;
}

// Finds or loads the server at `path` and marks it busy; pair with Done().
HRESULT LoadServer(const std::string& path, REFCLSID clsid, Server& out) {
    {
        std::lock_guard<std::mutex> lock(ServerLock());
        for (auto& s : Servers()) {
            if (s.path == path) {
                // Raised under the lock that CoFreeUnusedLibraries also takes, so the library
                // cannot be closed between this lookup and the call. `out` is a copy because the
                // vector's elements may move.
                ++s.busy;
                out = s;
                return S_OK;
            }
        }
    }
    struct stat st;
    // Checked ahead of dlopen so that a missing file gets its own result code, apart from a
    // library that exists but does not load.
    if (::stat(path.c_str(), &st) != 0) {
        OutputDebugString("COM: the server " + path + " of class " + ClassText(clsid) + " does not exist");
        return CO_E_DLLNOTFOUND;
    }
    // RTLD_NOW makes unresolved symbols fail here and not in the middle of a later call.
    // RTLD_LOCAL keeps the servers' symbols, which share names, from serving one another.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        OutputDebugString("COM: cannot load the server " + path + " of class " + ClassText(clsid) + ": " +
                          (why ? why : "unknown error"));
        return CO_E_ERRORINDLL;
    }
    auto get = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"));
    if (!get) {
        OutputDebugString("COM: the server " + path + " has no DllGetClassObject");
        ::dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    // The lock was open while the library loaded, so the table has to be searched again before an
    // entry is added.
    std::lock_guard<std::mutex> lock(ServerLock());
    for (auto& s : Servers()) {
        if (s.path == path) {
            // Another thread loaded it meanwhile; drop this thread's extra reference to the library.
            ::dlclose(handle);
            ++s.busy;
            out = s;
            return S_OK;
        }
    }
    // Enters with a busy count of 1, this caller's own, which Done() takes back.
    Servers().push_back(Server{path, handle, get, canUnload, 1});
    out = Servers().back();
    return S_OK;
}

// Looks the entry up again, as its place in the vector may have changed. It is still there, since
// a busy server is not erased.
void Done(const Server& server) {
    std::lock_guard<std::mutex> lock(ServerLock());
    for (auto& s : Servers())
        if (s.handle == server.handle) --s.busy;
}

HRESULT GetRegisteredClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    std::string path;
    // The path is the default value of the key, hence the null value name.
    if (!ReadText(HKEY_CLASSES_ROOT, "CLSID\\" + ClassText(clsid) + "\\InprocServer32", nullptr, path) || path.empty())
        return REGDB_E_CLASSNOTREG;
    Server server;
    HRESULT hr = LoadServer(path, clsid, server);
    if (FAILED(hr)) return hr;
    // Runs with no lock held, so the server may itself create objects. After Done(), only its own
    // DllCanUnloadNow answer keeps it loaded for the objects it gave out.
    hr = server.getClassObject(clsid, riid, ppv);
    Done(server);
    return hr;
}

}  // namespace

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, 0); }

HRESULT CoInitializeEx(void*, DWORD) {
    // S_FALSE counts as a success that needs its own CoUninitialize: two calls on a thread take
    // two to undo.
    if (t_initCount++ > 0) return S_FALSE;
    ++g_initializedThreads;
    return S_OK;
}

void CoUninitialize() {
    // A surplus call is ignored, so the count cannot go negative.
    if (t_initCount == 0) return;
    if (--t_initCount > 0) return;
    if (--g_initializedThreads == 0) CoFreeUnusedLibraries();
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Only in-process servers exist here; any context without such a bit finds no class.
    if (!(context & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;
    if (IUnknown* factory = FindRuntimeFactory(clsid)) {
        HRESULT hr = factory->QueryInterface(riid, ppv);
        // Gives back the reference FindRuntimeFactory took; the caller's pointer has its own from
        // QueryInterface.
        factory->Release();
        return hr;
    }
    BuiltinClassCreator create;
    if (FindBuiltin(clsid, create)) {
        BuiltinFactory* factory = new (std::nothrow) BuiltinFactory(std::move(create));
        if (!factory) return E_OUTOFMEMORY;
        HRESULT hr = factory->QueryInterface(riid, ppv);
        // Drops this function's reference. If QueryInterface gave out no pointer, that was the
        // last one and the factory goes away.
        factory->Release();
        return hr;
    }
    return GetRegisteredClassObject(clsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!(context & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;
    if (IUnknown* runtime = FindRuntimeFactory(clsid)) {
        CComPtr<IClassFactory> factory;
        HRESULT hr = runtime->QueryInterface(IID_PPV_ARGS(&factory));
        runtime->Release();
        if (FAILED(hr)) return hr;
        return factory->CreateInstance(outer, riid, ppv);
    }
    BuiltinClassCreator create;
    // Calls the creator directly, without building a factory object for a single use.
    if (FindBuiltin(clsid, create)) return RunCreator(create, outer, riid, ppv);
    CComPtr<IClassFactory> factory;
    HRESULT hr = GetRegisteredClassObject(clsid, IID_PPV_ARGS(&factory));
    if (FAILED(hr)) return hr;
    // Covers a server that reports success but leaves the pointer null.
    if (!factory) return E_NOINTERFACE;
    return factory->CreateInstance(outer, riid, ppv);
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD, DWORD, DWORD* cookie) {
    if (!factory || !cookie) return E_INVALIDARG;
    factory->AddRef();
    std::lock_guard<std::mutex> lock(ClassLock());
    // Skips 0 when the counter wraps round, so 0 is never a valid cookie.
    if (++g_nextCookie == 0) ++g_nextCookie;
    *cookie = g_nextCookie;
    RuntimeClasses().push_back(RuntimeClass{*cookie, clsid, factory});
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
    IUnknown* factory = nullptr;
    {
        std::lock_guard<std::mutex> lock(ClassLock());
        auto& classes = RuntimeClasses();
        for (auto it = classes.begin(); it != classes.end(); ++it) {
            if (it->cookie == cookie) {
                factory = it->factory;
                classes.erase(it);
                break;
            }
        }
    }
    if (!factory) return E_INVALIDARG;
    // Released after the lock is gone: the factory's destructor may register or revoke classes,
    // and the mutex cannot be locked twice by one thread.
    factory->Release();
    return S_OK;
}

void CoRegisterBuiltinClass(REFCLSID clsid, BuiltinClassCreator create) {
    std::lock_guard<std::mutex> lock(ClassLock());
    // An empty creator removes the class; any other replaces what was registered for it before.
    if (create)
        BuiltinClasses()[clsid] = std::move(create);
    else
        BuiltinClasses().erase(clsid);
}

void CoFreeUnusedLibraries() {
    std::vector<void*> unload;
    {
        std::lock_guard<std::mutex> lock(ServerLock());
        auto& servers = Servers();
        for (auto it = servers.begin(); it != servers.end();) {
            // A busy server is not even asked, and one without DllCanUnloadNow is kept.
            if (it->busy == 0 && it->canUnloadNow && it->canUnloadNow() == S_OK) {
                unload.push_back(it->handle);
                // The entry goes before the library is closed. A thread that wants the server in
                // between finds no entry and opens the library again, with a reference of its own.
                it = servers.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Closing may run the library's static destructors, which may call back into this code, so it
    // happens after the lock is released.
    for (void* handle : unload) ::dlclose(handle);
}

DWORD GetModuleFileNameA(HINSTANCE module, LPSTR name, DWORD size) {
    if (!name || size == 0) return 0;
    std::string path;
    if (!module) {
        char buf[PATH_MAX];
        // readlink adds no terminating zero, so the path is built from the returned length.
        ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0) return 0;
        path.assign(buf, static_cast<std::size_t>(n));
    } else {
        Dl_info info{};
        // The module handle is used as an address inside the library, from which dladdr finds the
        // file.
        if (!::dladdr(module, &info) || !info.dli_fname) return 0;
        char* full = ::realpath(info.dli_fname, nullptr);
        // Falls back to the loader's name when the path cannot be resolved; free then gets a null
        // pointer, which it accepts.
        path = full ? full : info.dli_fname;
        std::free(full);
    }
    // A path that does not fit is cut and still terminated: "/usr/bin" with size 5 gives "/usr"
    // and returns 4.
    std::size_t n = std::min<std::size_t>(path.size(), size - 1);
    std::memcpy(name, path.data(), n);
    name[n] = '\0';
    return static_cast<DWORD>(n);
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
    if (!clsid) return E_INVALIDARG;
    // Null text is not an error: it yields the null id.
    if (!text) {
        *clsid = GUID_NULL;
        return S_OK;
    }
    auto guid = GuidFromString(Utf16ToUtf8(text));
    if (!guid) return CO_E_CLASSSTRING;
    *clsid = *guid;
    return S_OK;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
    if (!progId || !clsid) return E_INVALIDARG;
    std::string name = Utf16ToUtf8(progId);
    std::string text;
    // A ProgID is one key name; a "\" would reach into other keys.
    if (name.empty() || name.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
    // The class id is text in the default value of the ProgID's CLSID subkey. A missing key and
    // malformed text give the same result code.
    if (!ReadText(HKEY_CLASSES_ROOT, name + "\\CLSID", nullptr, text)) return CO_E_CLASSSTRING;
    auto guid = GuidFromString(text);
    if (!guid) return CO_E_CLASSSTRING;
    *clsid = *guid;
    return S_OK;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
    if (!text) return E_INVALIDARG;
    std::u16string wide = Utf8ToUtf16(GuidToString(clsid));
    // The caller owns the block and frees it with CoTaskMemFree. The extra character is for the
    // terminating zero, which c_str() supplies to the copy.
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (!out) return E_OUTOFMEMORY;
    std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
    *text = out;
    return S_OK;
}
