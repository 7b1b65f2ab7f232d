#pragma once
// Monikers and property bags, as far as device enumeration and the running-object table use them.
#include "platform/com/Automation.h"

struct IBindCtx;
struct IErrorLog;

inline constexpr IID IID_IMoniker{0x0000000F, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPropertyBag{0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
inline constexpr IID IID_IEnumMoniker{0x00000102, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IMoniker : IUnknown {
    // Creates (or finds) the object the moniker names and returns its `riid` interface.
    virtual HRESULT BindToObject(IBindCtx* ctx, IMoniker* left, REFIID riid, void** ppv) = 0;
    // Returns storage about the object, such as its IPropertyBag.
    virtual HRESULT BindToStorage(IBindCtx* ctx, IMoniker* left, REFIID riid, void** ppv) = 0;
    // The caller frees the name with CoTaskMemFree.
    virtual HRESULT GetDisplayName(IBindCtx* ctx, IMoniker* left, LPOLESTR* name) = 0;
};
DECLARE_INTERFACE_IID(IMoniker);

struct IEnumMoniker : IUnknown {
    // S_OK when `count` monikers were returned, S_FALSE when fewer.
    virtual HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
};
DECLARE_INTERFACE_IID(IEnumMoniker);

struct IPropertyBag : IUnknown {
    virtual HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog* log) = 0;
    virtual HRESULT Write(LPCOLESTR name, VARIANT* value) = 0;
};
DECLARE_INTERFACE_IID(IPropertyBag);
