#pragma once
// The object model's root: IUnknown, the smart pointer, and the aggregation-ready base that
// every object of ours derives from (an inner object answers its outer unknown's calls).
#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/base/Guid.h"
#include "platform/base/HResult.h"
#include "platform/base/Types.h"

#define STDMETHODCALLTYPE
#define STDMETHOD(method) virtual HRESULT method
#define STDMETHOD_(type, method) virtual type method
#define STDMETHODIMP HRESULT
#define STDMETHODIMP_(type) type

inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

  protected:
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;
};

// The identifier of an interface type. Each interface declares its own with DECLARE_INTERFACE_IID
// beside its declaration; using an interface that has none does not compile.
template <class Interface>
struct InterfaceIid;

// Declares `IID_<Interface>` as the identifier of `Interface`.
#define DECLARE_INTERFACE_IID(Interface)                     \
    template <>                                              \
    struct InterfaceIid<Interface> {                         \
        static constexpr const IID& value = IID_##Interface; \
    }

DECLARE_INTERFACE_IID(IUnknown);
DECLARE_INTERFACE_IID(IClassFactory);

// The untyped out-parameter of an interface pointer, for a call that takes (REFIID, void**)
// with an identifier other than the pointer's own (a dispatch interface, an identifier in a table).
template <class Interface>
void** PpvArg(Interface** pp) {
    static_assert(std::is_base_of_v<IUnknown, Interface>, "not an interface pointer");
    return reinterpret_cast<void**>(pp);
}

// The (REFIID, void**) pair of an interface pointer's address: the identifier comes from the
// pointer's type, so the two cannot disagree. `&p` of a CComPtr gives its slot.
#define IID_PPV_ARGS(pp) InterfaceIid<std::remove_pointer_t<std::remove_pointer_t<decltype(pp)>>>::value, PpvArg(pp)

// Owns one reference. `&p` releases what it holds and hands out the slot for an out-parameter.
template <class T>
class CComPtr {
  public:
    CComPtr() = default;
    CComPtr(std::nullptr_t) {}
    CComPtr(T* p) : m_p(p) {
        if (m_p) m_p->AddRef();
    }
    CComPtr(const CComPtr& other) : CComPtr(other.m_p) {}
    CComPtr(CComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ~CComPtr() { Release(); }

    CComPtr& operator=(T* p) {
        if (p) p->AddRef();
        Release();
        m_p = p;
        return *this;
    }
    CComPtr& operator=(const CComPtr& other) { return *this = other.m_p; }
    CComPtr& operator=(CComPtr&& other) noexcept {
        if (this != std::addressof(other)) {
            Release();
            m_p = std::exchange(other.m_p, nullptr);
        }
        return *this;
    }

    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    operator T*() const { return m_p; }
    T* get() const { return m_p; }
    T** operator&() {
        Release();
        return &m_p;
    }
    explicit operator bool() const { return m_p != nullptr; }

    void Release() {
        if (T* p = std::exchange(m_p, nullptr)) p->Release();
    }
    // Takes over a reference the caller already owns.
    void Attach(T* p) {
        Release();
        m_p = p;
    }
    T* Detach() { return std::exchange(m_p, nullptr); }

    // QueryInterface into another smart pointer.
    template <class Q>
    HRESULT QueryInterface(REFIID riid, CComPtr<Q>& out) const {
        if (!m_p) return E_POINTER;
        return m_p->QueryInterface(riid, PpvArg(&out));
    }

  private:
    T* m_p = nullptr;
};

// The inner, non-delegating unknown of an object that may be aggregated.
struct INonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;

  protected:
    ~INonDelegatingUnknown() = default;
};

// Counts live objects and server locks of the process's servers, for DllCanUnloadNow.
// Every CUnknown counts itself from construction to destruction.
LONG ComObjectCount();
void ComObjectCreated();
void ComObjectDestroyed();

// Base of every object: reference count, aggregation, the object count. A derived class
// answers its own interfaces in NonDelegatingQueryInterface and forwards the rest here.
class CUnknown : public INonDelegatingUnknown {
  public:
    // `outer` is the controlling unknown when aggregated, else null (the object is its own).
    explicit CUnknown(const char* name, IUnknown* outer = nullptr);
    virtual ~CUnknown();
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    // The unknown that every delegated call goes to: the outer one, or this object's own.
    IUnknown* GetOwner() const { return m_owner; }
    // The non-delegating IUnknown: what an aggregating outer object holds and what
    // QueryInterface(IID_IUnknown) of this object answers.
    IUnknown* GetInner() { return &m_self; }
    const char* Name() const { return m_name; }

  private:
    // Adapts the non-delegating unknown to IUnknown for an object that is not aggregated.
    struct Self : IUnknown {
        explicit Self(CUnknown* o) : owner(o) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            return owner->NonDelegatingQueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return owner->NonDelegatingAddRef(); }
        ULONG Release() override { return owner->NonDelegatingRelease(); }
        CUnknown* owner;
    };

    const char* m_name;
    Self m_self;
    IUnknown* m_owner;
    std::atomic<LONG> m_ref{0};
};

// The IUnknown of a class derived from CUnknown and from interfaces: every call goes to the owner.
#define DECLARE_IUNKNOWN                                                                                       \
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); } \
    ULONG AddRef() override { return GetOwner()->AddRef(); }                                                   \
    ULONG Release() override { return GetOwner()->Release(); }

// Hands out `p` (already cast to the asked interface) with a reference added.
inline HRESULT GetInterface(IUnknown* p, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = p;
    p->AddRef();
    return S_OK;
}
