#pragma once
// Registration of a control class in the registry, as its factory's UpdateRegistry writes and
// removes it. Under HKEY_CLASSES_ROOT:
//   CLSID\{clsid}                  = the user type name
//     InprocServer32               = the module's absolute path; ThreadingModel = "Apartment" ...
//     ProgID                       = the ProgID
//     Control                      (present: the class is a control)
//     Insertable                   (only for an insertable class)
//     ToolboxBitmap32              = "<module path>, <bitmap id>"
//     MiscStatus                   = "0"; MiscStatus\1 = the misc status (content aspect), decimal
//     TypeLib                      = {libid}
//     Version                      = "<major>.<minor>"
//   <ProgID>                       = the user type name; <ProgID>\CLSID = {clsid}
// A registration that fails part way removes what it wrote. Run on the caller's thread.
#include <functional>
#include <string_view>

#include "platform/olectl/OleControlModule.h"

// Registration flags of a control class.
constexpr UINT afxRegInsertable = 0x1;
constexpr UINT afxRegApartmentThreading = 0x2;
constexpr UINT afxRegFreeThreading = 0x4;

BOOL AfxOleRegisterControlClass(HINSTANCE instance, REFCLSID clsid, LPCSTR progId, UINT idTypeName, UINT idBitmap,
                                UINT regFlags, DWORD miscStatus, REFGUID libid, WORD verMajor, WORD verMinor);
// Removes the class's keys and its ProgID's.
BOOL AfxOleUnregisterClass(REFCLSID clsid, LPCSTR progId);

// The type library of `instance`'s resources, registered for the module's path; `libid`
// must be the library's. FALSE when it cannot be registered.
BOOL AfxOleRegisterTypeLib(HINSTANCE instance, REFGUID libid);
BOOL AfxOleUnregisterTypeLib(REFGUID libid, WORD verMajor, WORD verMinor, LCID lcid);

// Test seam: called with each key path (below HKEY_CLASSES_ROOT) before the control-class
// registration writes it; a result other than ERROR_SUCCESS fails that write. Returns the
// previous filter; an empty one removes it.
using ControlRegistryWriteFilter = std::function<LONG(std::string_view key)>;
ControlRegistryWriteFilter SetControlRegistryWriteFilter(ControlRegistryWriteFilter filter);
