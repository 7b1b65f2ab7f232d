#pragma once
// The toolkit's own failure codes (its error numbers under the control facility) and their
// descriptions, as a message box shows them.
#include <string>

#include "platform/base/HResult.h"

constexpr HRESULT CTL_E_ILLEGALFUNCTIONCALL = MakeHResult(0x800A0005);
constexpr HRESULT CTL_E_OVERFLOW = MakeHResult(0x800A0006);
constexpr HRESULT CTL_E_OUTOFMEMORY = MakeHResult(0x800A0007);
constexpr HRESULT CTL_E_FILENOTFOUND = MakeHResult(0x800A0035);
constexpr HRESULT CTL_E_DEVICEIOERROR = MakeHResult(0x800A0039);
constexpr HRESULT CTL_E_DISKFULL = MakeHResult(0x800A003D);
constexpr HRESULT CTL_E_INPUTPASTENDOFFILE = MakeHResult(0x800A003E);
constexpr HRESULT CTL_E_PERMISSIONDENIED = MakeHResult(0x800A0046);
constexpr HRESULT CTL_E_PATHFILEACCESSERROR = MakeHResult(0x800A004B);
constexpr HRESULT CTL_E_PATHNOTFOUND = MakeHResult(0x800A004C);
constexpr HRESULT CTL_E_INVALIDPROPERTYVALUE = MakeHResult(0x800A017C);
constexpr HRESULT CTL_E_KEYALREADYUSED = MakeHResult(0x800A01C9);

// The code of a failed system call's errno.
HRESULT HResultFromErrno(int error);
// The toolkit's code for a platform file code (RegularFile.h); a name that is not a regular
// file keeps its own code, E_NOT_REGULAR_FILE.
HRESULT ToolkitFileError(HRESULT hr);
// The description of `hr` ("File not found", "Disk full", ...).
std::string ErrorDescription(HRESULT hr);
