#pragma once
// The Tempodeck library's module object and its one class factory. The library exports
// DllRegisterServer, DllUnregisterServer, DllGetClassObject and DllCanUnloadNow and nothing
// else. Registration runs on the caller's thread.
#include "platform/olectl/OleControlModule.h"

class CTempodeckApp : public COleControlModule {
  public:
    CTempodeckApp();
    ~CTempodeckApp() override;
    BOOL InitInstance() override;
    int ExitInstance() override;
};

class CTempodeckCtrlFactory : public COleObjectFactory {
  public:
    // CLSID_Tempodeck, CTempodeckCtrl, single-instance, "TEMPODECK.TempodeckCtrl.1".
    CTempodeckCtrlFactory();
    ~CTempodeckCtrlFactory() override;
    // Registers the control class (user type name, toolbox bitmap 1, apartment threading,
    // misc status 0x491, TempodeckLib 1.0) or removes it with its ProgID.
    BOOL UpdateRegistry(BOOL bRegister) override;
};

// The module's resources: TempodeckLib, the string table and the version.
extern const AFX_MODULE_RESOURCES kTempodeckResources;
