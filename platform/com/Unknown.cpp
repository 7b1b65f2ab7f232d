/*
 * Keeps the process-wide object count and gives the base object its lifetime. The count starts at
 * zero, so a creator must take a reference before releasing one; the release that returns it to
 * zero deletes the object.
 */
#include "platform/com/Unknown.h"

namespace {
std::atomic<LONG> g_objects{0};
}

LONG ComObjectCount() { return g_objects.load(); }
void ComObjectCreated() { ++g_objects; }
void ComObjectDestroyed() { --g_objects; }

CUnknown::CUnknown(const char* name, IUnknown* outer) : m_name(name), m_self(this), m_owner(outer ? outer : &m_self) {
    ComObjectCreated();
}

CUnknown::~CUnknown() { ComObjectDestroyed(); }

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // Answers m_self, not the owner, so an aggregating outer object can hold it.
    if (riid == IID_IUnknown) return GetInterface(&m_self, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(++m_ref); }

ULONG CUnknown::NonDelegatingRelease() {
    LONG ref = --m_ref;
    if (ref == 0) {
        // Guards against a release from inside the destructor deleting twice.
        m_ref = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(ref);
}
