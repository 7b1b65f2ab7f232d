#pragma once
// The running-object table: objects this process publishes under a moniker, so that a test or
// a debugging tool can find them by display name (the engine publishes its filter graph).
// In-process only. Callable from any thread; the table's lock is a leaf lock, and no object is
// released or called while it is held.
#include "platform/com/Moniker.h"

constexpr DWORD ROTFLAGS_REGISTRATIONKEEPSALIVE = 0x1;
constexpr DWORD ROTFLAGS_ALLOWANYCLIENT = 0x2;
constexpr HRESULT MK_S_MONIKERALREADYREGISTERED = MakeHResult(0x000401E7);
constexpr HRESULT MK_E_NOSTORAGE = MakeHResult(0x800401ED);

inline constexpr IID IID_IRunningObjectTable{0x00000010, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IRunningObjectTable : IUnknown {
    // Publishes `object` under `name` and returns the entry's cookie (never 0). The table holds a
    // reference to the object until Revoke, with or without ROTFLAGS_REGISTRATIONKEEPSALIVE: an
    // in-process table cannot notice a weakly held object going away. A second entry for an
    // equal name is added too and answered with MK_S_MONIKERALREADYREGISTERED.
    virtual HRESULT Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) = 0;
    // Removes the entry and releases the table's reference; E_INVALIDARG for an unknown cookie.
    virtual HRESULT Revoke(DWORD cookie) = 0;
    // S_OK when an entry's display name equals `name`'s (ignoring ASCII case), else S_FALSE.
    virtual HRESULT IsRunning(IMoniker* name) = 0;
    // The object of the first entry whose name equals `name`'s; MK_E_UNAVAILABLE when none.
    virtual HRESULT GetObject(IMoniker* name, IUnknown** object) = 0;
    // A snapshot of the entries' monikers, in registration order.
    virtual HRESULT EnumRunning(IEnumMoniker** monikers) = 0;
};
DECLARE_INTERFACE_IID(IRunningObjectTable);

HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** table);
// An item moniker: its display name is `delimiter` followed by `item` ("!" and "name" give
// "!name"); BindToObject finds that name in the running-object table.
HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** moniker);
