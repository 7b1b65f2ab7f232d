#pragma once
// The module object and the class factories of an in-process control server.
//
// A module (the server library, or a program that serves classes itself) has one
// COleControlModule and one static COleObjectFactory per class. Both find their module by
// the address they live at, so they join the module's state whatever order static
// construction takes between source files. The module's exports forward to its module
// object: GetClassObject hands out the factories, CanUnloadNow reports whether no control
// and no server lock remains; AfxOleRegisterTypeLib (ControlRegistration.h) and
// COleObjectFactory::UpdateRegistryAll do self-registration.
//
// Define, in one source file and in this order: the module object, the factories, then a
// CLibraryEntry: it runs InitInstance after static construction and ExitInstance before
// static destruction.
//
// Every function may be called from any thread. The process-wide table of modules has a leaf
// lock of its own, never held while a factory, a control or the registry is called.
#include <atomic>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/TypeLib.h"

class COleControl;

// The run-time class of a control: its name and how to make one (a new control holding one
// reference, or the failure).
struct CRuntimeClass {
    const char* m_lpszClassName;
    HRESULT (*m_pfnCreateObject)(COleControl** object);
};

// Makes a T (a COleControl) for a run-time class. When the construction fails, the memory is
// freed and the failure is E_OUTOFMEMORY.
template <class T>
HRESULT CreateOleControlObject(COleControl** object) {
    try {
        T* control = new T;
        control->NonDelegatingAddRef();
        *object = control;
        return S_OK;
    } catch (const std::bad_alloc&) {
        *object = nullptr;
        return E_OUTOFMEMORY;
    }
}

// The module's version resource.
struct AFX_VERSION_INFO {
    const char* fileVersion;  // "1.0.0.1"
    const char* productVersion;
    WORD language;  // 0x0409
    WORD codePage;  // 0x04E4
    const char* internalName;
    const char* originalFilename;
    bool selfRegister;  // the "OLESelfRegister" entry
};

// The module's resources: its type library (TYPELIB 1), its string table and its version.
struct AFX_MODULE_RESOURCES {
    const TypeLibDesc& (*typeLib)();  // a function, so the table may live in another file
    std::vector<std::pair<UINT, const char*>> strings;
    AFX_VERSION_INFO version;
};

class COleControlModule {
  public:
    explicit COleControlModule(AFX_MODULE_RESOURCES resources);
    virtual ~COleControlModule();
    COleControlModule(const COleControlModule&) = delete;
    COleControlModule& operator=(const COleControlModule&) = delete;

    // The base marks every factory of the module registered; TRUE.
    virtual BOOL InitInstance();
    // The base does nothing; 0.
    virtual int ExitInstance();

    // The module's load address (its instance handle) and its file's absolute path.
    HINSTANCE GetInstanceHandle() const { return m_hInstance; }
    std::string GetModulePath() const;
    // A string of the string table; null when there is none with that id.
    const char* LoadString(UINT id) const;
    const AFX_MODULE_RESOURCES& Resources() const { return m_resources; }
    // The type library of the module's resources, made once and kept for the process, so that
    // LoadRegTypeLib can serve it once it is registered.
    HRESULT LoadTypeLibResource(ITypeLib** lib);

    // DllGetClassObject: the registered factory of `clsid`; CLASS_E_CLASSNOTAVAILABLE (and
    // *ppv null) for a class the module does not serve.
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
    // DllCanUnloadNow: S_OK when no object of the module's factories is alive and no server
    // lock is held, else S_FALSE.
    HRESULT CanUnloadNow() const;

    // Live objects and server locks; any thread.
    void ObjectCreated() { ++m_objects; }
    void ObjectDestroyed() { --m_objects; }
    void Lock() { ++m_locks; }
    void Unlock() { --m_locks; }
    LONG ObjectCount() const { return m_objects.load(); }
    LONG LockCount() const { return m_locks.load(); }

    // The module object of the module that holds `address`; null when it has none.
    static COleControlModule* FromAddress(const void* address);

  private:
    HINSTANCE m_hInstance;
    AFX_MODULE_RESOURCES m_resources;
    std::atomic<LONG> m_objects{0};
    std::atomic<LONG> m_locks{0};
    CComPtr<ITypeLib> m_typeLib;
};

// A class factory: one static object per class, made with the class identifier, its
// run-time class and its ProgID. It is a static object, so AddRef and Release do not count.
class COleObjectFactory : public IClassFactory {
  public:
    // `multiInstance` only matters to a class object served by a separate process: a factory
    // of an in-process server makes any number of objects either way.
    COleObjectFactory(REFCLSID clsid, const CRuntimeClass* runtimeClass, BOOL multiInstance, LPCSTR progId);
    virtual ~COleObjectFactory();
    COleObjectFactory(const COleObjectFactory&) = delete;
    COleObjectFactory& operator=(const COleObjectFactory&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    // A new object of the run-time class; CLASS_E_NOAGGREGATION with an outer unknown.
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    // Counts a server lock in the module.
    HRESULT LockServer(BOOL lock) override;

    // Writes (TRUE) or removes (FALSE) the class's registration; FALSE on failure.
    virtual BOOL UpdateRegistry(BOOL bRegister) = 0;

    REFCLSID GetClassID() const { return m_clsid; }
    LPCSTR GetProgID() const { return m_lpszProgID; }
    BOOL IsMultiInstance() const { return m_bMultiInstance; }
    BOOL IsRegistered() const { return m_bRegistered; }
    void Register() { m_bRegistered = TRUE; }
    // The module this factory belongs to (null when the module has no module object).
    COleControlModule* GetModule() const;

    // Every factory of `module`, in construction order.
    static std::vector<COleObjectFactory*> FactoriesOf(HINSTANCE module);
    // UpdateRegistry of every factory of `module`; FALSE at the first failure.
    static BOOL UpdateRegistryAll(HINSTANCE module, BOOL bRegister);
    // Marks every factory of `module` registered (the module's InitInstance).
    static BOOL RegisterAll(HINSTANCE module);

  private:
    CLSID m_clsid;
    const CRuntimeClass* m_pRuntimeClass;
    BOOL m_bMultiInstance;
    LPCSTR m_lpszProgID;
    BOOL m_bRegistered = FALSE;
    HINSTANCE m_hModule;
};

// The library entry: constructed after the module object and its factories, it runs
// InitInstance; destroyed before them, it runs ExitInstance.
class CLibraryEntry {
  public:
    explicit CLibraryEntry(COleControlModule& module) : m_module(module) { m_module.InitInstance(); }
    ~CLibraryEntry() { m_module.ExitInstance(); }
    CLibraryEntry(const CLibraryEntry&) = delete;
    CLibraryEntry& operator=(const CLibraryEntry&) = delete;

  private:
    COleControlModule& m_module;
};

// The load address of the module (shared library or program) that holds `address`.
HINSTANCE AfxModuleOf(const void* address);
