/*
 * Turns a failure into something a user can read in two steps: HResultFromErrno maps a system
 * error number to a toolkit code, and ErrorDescription maps a code to its text. Both are lookups
 * without state, and a value they do not list gets a general answer.
 */
#include "platform/toolkit/Errors.h"

#include <cerrno>
#include <cstdio>

// Pass the errno of a call that failed, saved before another call can change it, because 0 maps to
// S_OK and reads as success. ENOENT alone cannot tell a missing folder from a missing file; a
// caller that needs the difference checks before coming here.
HRESULT HResultFromErrno(int error) {
    switch (error) {
    case 0:
        return S_OK;
    case ENOENT:
        return CTL_E_FILENOTFOUND;
    case ENOTDIR:
        return CTL_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return CTL_E_PERMISSIONDENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return CTL_E_DISKFULL;
    case EIO:
        return CTL_E_DEVICEIOERROR;
    case ENOMEM:
        return CTL_E_OUTOFMEMORY;
    default:
        return CTL_E_PATHFILEACCESSERROR;
    }
}

std::string ErrorDescription(HRESULT hr) {
    switch (hr) {
    case CTL_E_ILLEGALFUNCTIONCALL:
        return "Invalid procedure call or argument";
    case CTL_E_OVERFLOW:
    case DISP_E_OVERFLOW:
        return "Overflow";
    case CTL_E_OUTOFMEMORY:
    case E_OUTOFMEMORY:
        return "Out of memory";
    case CTL_E_FILENOTFOUND:
        return "File not found";
    case CTL_E_DEVICEIOERROR:
        return "Device I/O error";
    case CTL_E_DISKFULL:
        return "Disk full";
    case CTL_E_INPUTPASTENDOFFILE:
        return "Input past end of file";
    case CTL_E_PERMISSIONDENIED:
    case E_ACCESSDENIED:
        return "Permission denied";
    case CTL_E_PATHFILEACCESSERROR:
        return "Path/File access error";
    case CTL_E_PATHNOTFOUND:
        return "Path not found";
    case CTL_E_INVALIDPROPERTYVALUE:
        return "Invalid property value";
    case CTL_E_KEYALREADYUSED:
        return "This key is already associated with an element of this collection";
    // A code without a text, S_OK included, shows its number: 0 gives "Unexpected error
    // (0x00000000)". %X takes an unsigned argument, hence the cast.
    default: {
        char text[64];
        std::snprintf(text, sizeof text, "Unexpected error (0x%08X)", static_cast<unsigned>(hr));
        return text;
    }
    }
}
