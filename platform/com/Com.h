#pragma once
// Class creation for in-process servers, in the order CoCreateInstance resolves a class:
// class objects registered at run time (the test seam), the platform's built-in classes, then
// the registry (CLSID -> InprocServer32 -> dlopen -> DllGetClassObject).
// Every function is callable from any thread. The class table and the table of loaded servers
// each have a leaf lock; no factory, creator or server code runs under them (DllCanUnloadNow
// excepted), so a constructor may create further objects. CoCreateInstance does not require
// CoInitialize: tests and built-in classes create objects without it.
#include <functional>

#include "platform/com/Automation.h"

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC | CLSCTX_LOCAL_SERVER;
constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;

HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD flags);
void CoUninitialize();

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID riid, void** ppv);

// Run-time registration of a class object; overrides built-in and registered classes alike, and
// the newest registration of a class wins. The table holds a reference until the revoke.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD flags, DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);

// A platform layer's built-in class: `create` makes an instance (aggregated when `outer` is
// not null) and returns its `riid` interface. Layers register theirs when they load.
// A second registration replaces the first; an empty `create` removes the class.
using BuiltinClassCreator = std::function<HRESULT(IUnknown* outer, REFIID riid, void** ppv)>;
void CoRegisterBuiltinClass(REFCLSID clsid, BuiltinClassCreator create);

// Unloads registry-loaded servers whose DllCanUnloadNow answers S_OK (also done by the last
// CoUninitialize of the process). A server without DllCanUnloadNow stays loaded.
void CoFreeUnusedLibraries();

// The exports of an in-process server, looked up by these names (declare them extern "C").
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID riid, void** ppv);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

// The absolute path of the loaded module that contains the address `module` (a server passes
// the address of one of its own functions; null names the program). Copies at most size - 1
// characters and a zero; returns the number copied, 0 on failure.
DWORD GetModuleFileNameA(HINSTANCE module, LPSTR name, DWORD size);

// Reads HKEY_CLASSES_ROOT\<progId>\CLSID; CO_E_CLASSSTRING when the ProgID is not registered.
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
// The caller frees the text with CoTaskMemFree.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
