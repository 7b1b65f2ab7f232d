/*
 * Writes and removes the registry entries of a control class and registers its type library. Class
 * registration gathers what it needs from the module, then writes its keys in a chain that stops
 * at the first failure and is undone by the unregister function. SetString and CreateKey first ask
 * an installable filter, which can refuse the key; DeleteTree does not ask it, so the undo also
 * works after a refusal.
 */
#include "platform/olectl/ControlRegistration.h"

#include <mutex>
#include <string>

#include "platform/base/Text.h"
#include "platform/com/Registry.h"

namespace {

// A function-local static is built on first use, so the lock is ready even for a call made during
// another file's static initialisation.
std::mutex& FilterLock() {
    static std::mutex lock;
    return lock;
}

// Read and replaced only while FilterLock is held.
ControlRegistryWriteFilter& Filter() {
    static ControlRegistryWriteFilter filter;
    return filter;
}

// The filter is copied under the lock but runs outside it, so it may itself call
// SetControlRegistryWriteFilter without a deadlock. In return, a filter just replaced may still be
// running on another thread. An empty filter allows every key; the key passed has no root name.
LONG Filtered(const std::string& key) {
    ControlRegistryWriteFilter filter;
    {
        std::lock_guard<std::mutex> lock(FilterLock());
        filter = Filter();
    }
    return filter ? filter(key) : ERROR_SUCCESS;
}

// Sets a string value (null name: the key's default) in HKEY_CLASSES_ROOT\key, creating the key.
bool SetString(const std::string& key, const char* name, const std::string& value) {
    if (Filtered(key) != ERROR_SUCCESS) return false;
    // The size of a REG_SZ value counts its terminating null: "1.0" is stored as 4 bytes.
    return RegSetKeyValueA(HKEY_CLASSES_ROOT, key.c_str(), name, REG_SZ, value.c_str(),
                           static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

// For keys that carry meaning by merely existing, such as Control and Insertable. A key already
// there is opened and counts as success.
bool CreateKey(const std::string& key) {
    if (Filtered(key) != ERROR_SUCCESS) return false;
    HKEY handle = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                        &handle, nullptr) != ERROR_SUCCESS)
        return false;
    RegCloseKey(handle);
    return true;
}

// A key that is already gone counts as removed.
bool DeleteTree(const std::string& key) {
    LONG result = RegDeleteTreeA(HKEY_CLASSES_ROOT, key.c_str());
    return result == ERROR_SUCCESS || result == static_cast<LONG>(ERROR_FILE_NOT_FOUND);
}

}  // namespace

ControlRegistryWriteFilter SetControlRegistryWriteFilter(ControlRegistryWriteFilter filter) {
    std::lock_guard<std::mutex> lock(FilterLock());
    // The moved-from filter has no defined content until the next line assigns it; both steps must
    // stay under the one lock.
    ControlRegistryWriteFilter previous = std::move(Filter());
    Filter() = std::move(filter);
    return previous;
}

BOOL AfxOleRegisterControlClass(HINSTANCE instance, REFCLSID clsid, LPCSTR progId, UINT idTypeName, UINT idBitmap,
                                UINT regFlags, DWORD miscStatus, REFGUID libid, WORD verMajor, WORD verMinor) {
    COleControlModule* module = COleControlModule::FromAddress(instance);
    // Everything taken from the module is checked before the first write, so a bad instance, name
    // or path leaves the registry untouched.
    if (!module || !progId) return FALSE;
    const char* typeName = module->LoadString(idTypeName);
    std::string path = module->GetModulePath();
    if (!typeName || path.empty()) return FALSE;

    const std::string classKey = "CLSID\\" + GuidToString(clsid);
    // Free threading wins when both flags are set. With neither, no ThreadingModel is written,
    // which COM takes to mean the main single-threaded apartment.
    const char* threading = (regFlags & afxRegFreeThreading)        ? "Both"
                            : (regFlags & afxRegApartmentThreading) ? "Apartment"
                                                                    : nullptr;
    // The entries link both ways, from class to ProgID and back. MiscStatus\1 holds the flags for
    // aspect 1 (DVASPECT_CONTENT), while the plain MiscStatus value 0 serves the other aspects.
    bool ok = SetString(classKey, nullptr, typeName) && SetString(classKey + "\\InprocServer32", nullptr, path) &&
              (!threading || SetString(classKey + "\\InprocServer32", "ThreadingModel", threading)) &&
              SetString(classKey + "\\ProgID", nullptr, progId) && CreateKey(classKey + "\\Control") &&
              (!(regFlags & afxRegInsertable) || CreateKey(classKey + "\\Insertable")) &&
              SetString(classKey + "\\ToolboxBitmap32", nullptr, path + ", " + std::to_string(idBitmap)) &&
              SetString(classKey + "\\MiscStatus", nullptr, "0") &&
              SetString(classKey + "\\MiscStatus\\1", nullptr, std::to_string(miscStatus)) &&
              SetString(classKey + "\\TypeLib", nullptr, GuidToString(libid)) &&
              SetString(classKey + "\\Version", nullptr, std::to_string(verMajor) + "." + std::to_string(verMinor)) &&
              SetString(progId, nullptr, typeName) &&
              SetString(std::string(progId) + "\\CLSID", nullptr, GuidToString(clsid));
    if (!ok) {
        // A class half registered would be found by CoCreateInstance with pieces missing.
        AfxOleUnregisterClass(clsid, progId);
        return FALSE;
    }
    return TRUE;
}

// Deletes both trees whole, whoever wrote the entries in them. Missing keys are no failure, so it
// can follow a registration that stopped at any point.
BOOL AfxOleUnregisterClass(REFCLSID clsid, LPCSTR progId) {
    bool ok = DeleteTree("CLSID\\" + GuidToString(clsid));
    // DeleteTree stands before ok so that the ProgID is removed even when deleting the class key
    // failed.
    if (progId) ok = DeleteTree(progId) && ok;
    return ok;
}

BOOL AfxOleRegisterTypeLib(HINSTANCE instance, REFGUID libid) {
    COleControlModule* module = COleControlModule::FromAddress(instance);
    if (!module) return FALSE;
    CComPtr<ITypeLib> lib;
    if (FAILED(module->LoadTypeLibResource(&lib))) return FALSE;
    TLIBATTR* attr = nullptr;
    if (FAILED(lib->GetLibAttr(&attr))) return FALSE;
    // Compared before the release, since attr belongs to the library and is invalid afterwards. A
    // module whose library has another GUID is not registered.
    bool matches = attr->guid == libid;
    lib->ReleaseTLibAttr(attr);
    if (!matches) return FALSE;
    std::u16string path = Utf8ToUtf16(module->GetModulePath());
    return SUCCEEDED(RegisterTypeLib(lib, path.c_str(), nullptr));
}

// Removes only the 64-bit registration of this exact version and language.
BOOL AfxOleUnregisterTypeLib(REFGUID libid, WORD verMajor, WORD verMinor, LCID lcid) {
    return SUCCEEDED(UnRegisterTypeLib(libid, verMajor, verMinor, lcid, SYS_WIN64));
}
