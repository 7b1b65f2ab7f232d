/*
 * Keeps a process-wide table, keyed by load address, that links each loaded module to its module
 * object and its class factories. Both kinds of object enter themselves on construction and leave
 * on destruction, so neither needs to know the other in advance. A class request goes from
 * GetClassObject to a matching registered factory, whose CreateInstance builds the control and
 * attaches it to the module. Live controls and server locks then decide what CanUnloadNow answers.
 * InitInstance must run first, because it registers the factories.
 */
#include "platform/olectl/OleControlModule.h"

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/com/SimpleObject.h"
#include "platform/olectl/OleControl.h"

namespace {

// What the process knows of one module: its module object and its factories. Either may
// register first, since static construction order across source files is unspecified.
struct ModuleState {
    COleControlModule* app = nullptr;
    std::vector<COleObjectFactory*> factories;
};

// Guards the table; a leaf lock (nothing is called while it is held).
std::mutex& TableLock() {
    // Built on first use, so static constructors in other source files can already lock it. As
    // that use lies inside their constructors, it is also destroyed after those static objects.
    static std::mutex lock;
    return lock;
}

std::map<HINSTANCE, ModuleState>& Table() {
    static std::map<HINSTANCE, ModuleState> table;
    return table;
}

// The caller must hold TableLock. The entry stays while either a module object or a factory
// remains, so they may be destroyed in any order.
void DropIfEmpty(HINSTANCE module) {
    auto it = Table().find(module);
    if (it != Table().end() && !it->second.app && it->second.factories.empty()) Table().erase(it);
}

}  // namespace

HINSTANCE AfxModuleOf(const void* address) {
    Dl_info info{};
    // dladdr returns zero on failure, when the address lies in no loaded image.
    if (!dladdr(address, &info)) return nullptr;
    return info.dli_fbase;
}

// The object's own address identifies its module, so it must be a static object inside that
// module; a heap or stack address belongs to no image.
COleControlModule::COleControlModule(AFX_MODULE_RESOURCES resources)
    : m_hInstance(AfxModuleOf(this)), m_resources(std::move(resources)) {
    std::lock_guard<std::mutex> lock(TableLock());
    Table()[m_hInstance].app = this;
}

COleControlModule::~COleControlModule() {
    std::lock_guard<std::mutex> lock(TableLock());
    auto it = Table().find(m_hInstance);
    // Clears the slot only if it still names this object, since a later module object with the
    // same handle would have replaced it.
    if (it != Table().end() && it->second.app == this) it->second.app = nullptr;
    DropIfEmpty(m_hInstance);
}

BOOL COleControlModule::InitInstance() { return COleObjectFactory::RegisterAll(m_hInstance); }

int COleControlModule::ExitInstance() { return 0; }

std::string COleControlModule::GetModulePath() const {
    Dl_info info{};
    if (!dladdr(this, &info) || !info.dli_fname) return {};
    char resolved[PATH_MAX];
    // If the path cannot be resolved, the name the loader recorded is returned as it is, and it
    // may be relative.
    if (!realpath(info.dli_fname, resolved)) return info.dli_fname;
    return resolved;
}

const char* COleControlModule::LoadString(UINT id) const {
    for (const auto& [stringId, text] : m_resources.strings)
        if (stringId == id) return text;
    return nullptr;
}

HRESULT COleControlModule::LoadTypeLibResource(ITypeLib** lib) {
    if (!lib) return E_POINTER;
    *lib = nullptr;
    if (!m_resources.typeLib) return TYPE_E_CANTLOADLIBRARY;
    // The library is built on the first request and shared afterwards; each caller gets a
    // reference of its own.
    if (!m_typeLib) {
        HRESULT hr = CreateTypeLibFromDesc(m_resources.typeLib(), &m_typeLib);
        if (FAILED(hr)) return hr;
    }
    *lib = m_typeLib;
    (*lib)->AddRef();
    return S_OK;
}

HRESULT COleControlModule::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (COleObjectFactory* factory : COleObjectFactory::FactoriesOf(m_hInstance)) {
        // A factory that is not registered is passed over, so its class is reported as
        // unavailable.
        if (factory->GetClassID() == clsid && factory->IsRegistered()) return factory->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// One live control or one outstanding LockServer is enough to give S_FALSE.
HRESULT COleControlModule::CanUnloadNow() const { return m_objects == 0 && m_locks == 0 ? S_OK : S_FALSE; }

COleControlModule* COleControlModule::FromAddress(const void* address) {
    std::lock_guard<std::mutex> lock(TableLock());
    auto it = Table().find(AfxModuleOf(address));
    // Also null when the module has entered factories but no module object yet.
    return it == Table().end() ? nullptr : it->second.app;
}

COleObjectFactory::COleObjectFactory(REFCLSID clsid, const CRuntimeClass* runtimeClass, BOOL multiInstance,
                                     LPCSTR progId)
    : m_clsid(clsid),
      m_pRuntimeClass(runtimeClass),
      m_bMultiInstance(multiInstance),
      m_lpszProgID(progId),
      m_hModule(AfxModuleOf(this)) {
    std::lock_guard<std::mutex> lock(TableLock());
    Table()[m_hModule].factories.push_back(this);
}

COleObjectFactory::~COleObjectFactory() {
    std::lock_guard<std::mutex> lock(TableLock());
    auto it = Table().find(m_hModule);
    if (it == Table().end()) return;
    auto& list = it->second.factories;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    DropIfEmpty(m_hModule);
}

// The factory is static, so the reference the answer adds does not count.
HRESULT COleObjectFactory::QueryInterface(REFIID riid, void** ppv) {
    return AnswerInterfaces<IClassFactory>(this, riid, ppv);
}

// Looked up on each call, because the module object may be constructed after the factory.
COleControlModule* COleObjectFactory::GetModule() const {
    std::lock_guard<std::mutex> lock(TableLock());
    auto it = Table().find(m_hModule);
    return it == Table().end() ? nullptr : it->second.app;
}

HRESULT COleObjectFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!m_pRuntimeClass || !m_pRuntimeClass->m_pfnCreateObject) return E_UNEXPECTED;
    COleControl* control = nullptr;
    HRESULT hr = m_pRuntimeClass->m_pfnCreateObject(&control);
    if (FAILED(hr)) return hr;
    // The control counts itself in the module from here to its destruction.
    if (COleControlModule* module = GetModule()) control->AttachModule(module);
    hr = control->NonDelegatingQueryInterface(riid, ppv);
    // Drops the creation reference. After a successful query the caller's reference keeps the
    // control alive; after a failed one nothing does, and the control is destroyed.
    control->NonDelegatingRelease();
    return hr;
}

HRESULT COleObjectFactory::LockServer(BOOL lock) {
    COleControlModule* module = GetModule();
    // Without a module object there is no count to hold the lock.
    if (!module) return E_UNEXPECTED;
    if (lock)
        module->Lock();
    else
        module->Unlock();
    return S_OK;
}

std::vector<COleObjectFactory*> COleObjectFactory::FactoriesOf(HINSTANCE module) {
    std::lock_guard<std::mutex> lock(TableLock());
    auto it = Table().find(module);
    // Returns a copy, so callers can run the factories after the lock is released. A factory may
    // lock the table again, as GetModule does, and the mutex is not recursive.
    return it == Table().end() ? std::vector<COleObjectFactory*>{} : it->second.factories;
}

BOOL COleObjectFactory::UpdateRegistryAll(HINSTANCE module, BOOL bRegister) {
    for (COleObjectFactory* factory : FactoriesOf(module))
        if (!factory->UpdateRegistry(bRegister)) return FALSE;
    return TRUE;
}

BOOL COleObjectFactory::RegisterAll(HINSTANCE module) {
    for (COleObjectFactory* factory : FactoriesOf(module)) factory->Register();
    return TRUE;
}
