#pragma once
// A small object that is not aggregated and not counted for DllCanUnloadNow: enumerators,
// monikers, property bags, clocks, class factories of built-in classes.
#include <atomic>

#include "platform/com/Unknown.h"

// Implements IUnknown over `First` and `Rest`: QueryInterface answers IUnknown (as `First`) and
// each listed interface by its InterfaceIid; the count is atomic, so references may be added and
// released on any thread, and the last Release deletes the object. An object starts with one
// reference, its creator's.
template <class First, class... Rest>
class CSimpleObject : public First, public Rest... {
public:
    CSimpleObject(const CSimpleObject&) = delete;
    CSimpleObject& operator=(const CSimpleObject&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown) return GetInterface(static_cast<First*>(this), ppv);
        IUnknown* found = nullptr;
        static_cast<void>((Answers<First>(riid, found) || ... || Answers<Rest>(riid, found)));
        if (found) return GetInterface(found, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++m_ref); }
    ULONG Release() override {
        const LONG ref = --m_ref;
        if (ref == 0) delete this;
        return static_cast<ULONG>(ref);
    }

protected:
    CSimpleObject() = default;
    virtual ~CSimpleObject() = default;

private:
    template <class Interface>
    bool Answers(REFIID riid, IUnknown*& found) {
        if (riid != InterfaceIid<Interface>::value) return false;
        found = static_cast<Interface*>(this);
        return true;
    }

    std::atomic<LONG> m_ref{1};
};
