/*
 * Turns errno values and platform file codes into the toolkit's error codes, and codes into the
 * text a user reads. An errno goes first to a platform code and then through ToolkitFileError, so
 * both sources end in the same set.
 */
#include "platform/toolkit/Errors.h"

#include <cstdio>

#include "platform/base/RegularFile.h"

HRESULT HResultFromErrno(int error) { return ToolkitFileError(HResultFromFileErrno(error)); }

// Expects a platform code, not one already translated: CTL_E_FILENOTFOUND has no case here and
// would come back as CTL_E_PATHFILEACCESSERROR.
HRESULT ToolkitFileError(HRESULT hr) {
    switch (hr) {
        case HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND):
            return CTL_E_FILENOTFOUND;
        case HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND):
            return CTL_E_PATHNOTFOUND;
        case E_ACCESSDENIED:
            return CTL_E_PERMISSIONDENIED;
        case HRESULT_FROM_WIN32(ERROR_DISK_FULL):
            return CTL_E_DISKFULL;
        case HRESULT_FROM_WIN32(ERROR_IO_DEVICE):
            return CTL_E_DEVICEIOERROR;
        case E_OUTOFMEMORY:
            return CTL_E_OUTOFMEMORY;
        case E_NOT_REGULAR_FILE:
            return E_NOT_REGULAR_FILE;
        default:
            // Success codes pass through untouched; a failure without a case of its own becomes
            // the general access error.
            return SUCCEEDED(hr) ? hr : CTL_E_PATHFILEACCESSERROR;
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
        case E_NOT_REGULAR_FILE:
            return "Path/File access error: not a regular file (a folder, device, pipe or socket)";
        case CTL_E_INVALIDPROPERTYVALUE:
            return "Invalid property value";
        case CTL_E_KEYALREADYUSED:
            return "This key is already associated with an element of this collection";
        // Codes without a text are shown in hexadecimal: DISP_E_TYPEMISMATCH gives "Unexpected
        // error (0x80020005)". That is 29 characters, well within the buffer, and the returned
        // string is a copy of it.
        default: {
            char text[64];
            std::snprintf(text, sizeof text, "Unexpected error (0x%08X)", static_cast<unsigned>(hr));
            return text;
        }
    }
}
