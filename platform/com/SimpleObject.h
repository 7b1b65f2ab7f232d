#pragma once
// A small object that is not aggregated and not counted for DllCanUnloadNow: enumerators,
// monikers, property bags, clocks, class factories of built-in classes. AnswerInterfaces also
// serves objects that count their references otherwise (static objects, pooled samples).
#include <atomic>

#include "platform/com/Unknown.h"

// Sets `found` to `object` as `Interface` when `riid` names that interface.
template <class Interface, class Object>
bool AnswersAs(Object* object, REFIID riid, IUnknown*& found) {
    if (riid != InterfaceIid<Interface>::value) return false;
    found = static_cast<Interface*>(object);
    return true;
}

// QueryInterface of an object that implements `First` and `Rest`: IUnknown (as `First`) and each
// listed interface by its InterfaceIid, with a reference added; E_NOINTERFACE for anything else.
template <class First, class... Rest, class Object>
HRESULT AnswerInterfaces(Object* object, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    IUnknown* found = nullptr;
    if (riid == IID_IUnknown)
        found = static_cast<First*>(object);
    else if (!AnswersAs<First>(object, riid, found))
        static_cast<void>((AnswersAs<Rest>(object, riid, found) || ...));
    if (found) return GetInterface(found, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// Implements IUnknown over `First` and `Rest` with AnswerInterfaces; the count is atomic, so
// references may be added and released on any thread, and the last Release deletes the object.
// An object starts with one reference, its creator's.
template <class First, class... Rest>
class CSimpleObject : public First, public Rest... {
  public:
    CSimpleObject(const CSimpleObject&) = delete;
    CSimpleObject& operator=(const CSimpleObject&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return AnswerInterfaces<First, Rest...>(this, riid, ppv);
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
    std::atomic<LONG> m_ref{1};
};
