/*
 * Makes the library a COM server for one control class. Static objects hold the module, the class
 * factory and the library entry, and the exported functions work through them. Registration writes
 * the type library first and then the classes, undoing the first step when the second fails;
 * removal stops at the first failure. Requests for a class object and the question whether the
 * library may unload go to the module object.
 */
#include "engine/control/TempodeckApp.h"

#include "engine/control/TempodeckCtrl.h"
#include "engine/control/TempodeckIds.h"
#include "platform/olectl/ControlRegistration.h"

#define TEMPODECK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr UINT IDS_TEMPODECK = 1;
constexpr UINT IDB_TEMPODECK = 1;
// The four OLEMISC flags of CTempodeckCtrl::GetMiscStatus added up: 0x400 + 0x80 + 0x10 + 0x1 =
// 0x491. Change both together, or the registry and the running control disagree.
constexpr DWORD kMiscStatus = 0x491;
// Must equal the locale in TempodeckTypeLib(), since removal names the library by id, version and
// locale.
constexpr LCID kTypeLibLocale = 0x0409;

}  // namespace

const AFX_MODULE_RESOURCES kTempodeckResources{
    &TempodeckTypeLib,
    {{IDS_TEMPODECK, "Tempodeck Control"}},
    {"1.0.0.1", "1.0.0.1", 0x0409, 0x04E4, "Tempodeck.ocx", "Tempodeck.ocx", true}};

CTempodeckApp::CTempodeckApp() : COleControlModule(kTempodeckResources) {}

CTempodeckApp::~CTempodeckApp() = default;

BOOL CTempodeckApp::InitInstance() { return COleControlModule::InitInstance(); }

int CTempodeckApp::ExitInstance() { return COleControlModule::ExitInstance(); }

CTempodeckCtrlFactory::CTempodeckCtrlFactory()
    : COleObjectFactory(CLSID_Tempodeck, &CTempodeckCtrl::kRuntimeClass, FALSE, kTempodeckProgId) {}

CTempodeckCtrlFactory::~CTempodeckCtrlFactory() = default;

// The module object first, then the factory, then the library entry (static construction
// order within this file).
CTempodeckApp theApp;
CTempodeckCtrlFactory theFactory;
CLibraryEntry theLibraryEntry(theApp);

BOOL CTempodeckCtrlFactory::UpdateRegistry(BOOL bRegister) {
    if (bRegister)
        return AfxOleRegisterControlClass(theApp.GetInstanceHandle(), CLSID_Tempodeck, kTempodeckProgId, IDS_TEMPODECK,
                                          IDB_TEMPODECK, afxRegApartmentThreading, kMiscStatus, LIBID_TempodeckLib,
                                          kTempodeckLibMajor, kTempodeckLibMinor);
    return AfxOleUnregisterClass(CLSID_Tempodeck, kTempodeckProgId);
}

TEMPODECK_EXPORT HRESULT DllRegisterServer() {
    HINSTANCE instance = theApp.GetInstanceHandle();
    if (!AfxOleRegisterTypeLib(instance, LIBID_TempodeckLib)) return SELFREG_E_TYPELIB;
    if (!COleObjectFactory::UpdateRegistryAll(instance, TRUE)) {
        // A type library without its class would stay registered for nothing.
        AfxOleUnregisterTypeLib(LIBID_TempodeckLib, kTempodeckLibMajor, kTempodeckLibMinor, kTypeLibLocale);
        return SELFREG_E_CLASS;
    }
    return S_OK;
}

TEMPODECK_EXPORT HRESULT DllUnregisterServer() {
    // A failure here leaves the class entries untouched, because UpdateRegistryAll has not run
    // yet.
    if (!AfxOleUnregisterTypeLib(LIBID_TempodeckLib, kTempodeckLibMajor, kTempodeckLibMinor, kTypeLibLocale))
        return SELFREG_E_TYPELIB;
    if (!COleObjectFactory::UpdateRegistryAll(theApp.GetInstanceHandle(), FALSE)) return SELFREG_E_CLASS;
    return S_OK;
}

TEMPODECK_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return theApp.GetClassObject(clsid, riid, ppv);
}

TEMPODECK_EXPORT HRESULT DllCanUnloadNow() { return theApp.CanUnloadNow(); }
