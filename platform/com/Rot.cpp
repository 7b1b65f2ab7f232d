/*
 * Keeps a process-wide table of published objects that can be found again by display name, and
 * supplies the monikers that carry those names. Register reads a moniker's name once and stores it
 * with a reference to the object and to the moniker; lookups compare that stored text, not moniker
 * identity. ItemMoniker closes the circle: binding one asks the table for an object under its own
 * name. One mutex guards the entries and the cookie counter, and the calls that read names from
 * monikers are made before it is taken.
 */
#include "platform/com/Rot.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/base/Text.h"
#include "platform/com/SimpleObject.h"

namespace {

// The extra element carries the terminating zero. The caller owns the block and frees it with
// CoTaskMemFree; null means the allocation failed.
LPOLESTR CopyToTaskMem(const std::u16string& text) {
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (out) std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
    return out;
}

// Turns the moniker's task-memory name into a string and frees the original. A null name that
// comes with success counts as empty, and on failure `out` is left as it was.
HRESULT DisplayNameOf(IMoniker* moniker, std::u16string& out) {
    if (!moniker) return E_INVALIDARG;
    LPOLESTR name = nullptr;
    HRESULT hr = moniker->GetDisplayName(nullptr, nullptr, &name);
    if (FAILED(hr)) return hr;
    out = name ? name : u"";
    CoTaskMemFree(name);
    return S_OK;
}

// Holds nothing but its name, so two separately created monikers with equal text find the same
// table entry.
class ItemMoniker final : public CSimpleObject<IMoniker> {
  public:
    explicit ItemMoniker(std::u16string name) : m_name(std::move(name)) {}

    HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        CComPtr<IRunningObjectTable> table;
        HRESULT hr = GetRunningObjectTable(0, &table);
        if (FAILED(hr)) return hr;
        CComPtr<IUnknown> object;
        // The table calls back into GetDisplayName of this moniker, so the lookup goes by text.
        // When nothing is registered under the name, MK_E_UNAVAILABLE reaches the caller
        // unchanged.
        hr = table->GetObject(this, &object);
        if (FAILED(hr)) return hr;
        // QueryInterface takes the caller's reference; the one from GetObject is dropped when
        // `object` leaves scope.
        return object->QueryInterface(riid, ppv);
    }
    HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return MK_E_NOSTORAGE;
    }
    HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
        if (!name) return E_POINTER;
        *name = CopyToTaskMem(m_name);
        return *name ? S_OK : E_OUTOFMEMORY;
    }

  private:
    std::u16string m_name;
};

// Walks a list it owns, so entries registered or revoked after EnumRunning do not change what it
// returns.
class MonikerList final : public CSimpleObject<IEnumMoniker> {
  public:
    explicit MonikerList(std::vector<CComPtr<IMoniker>> monikers) : m_monikers(std::move(monikers)) {}

    HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) override {
        // Without `fetched` a caller could not tell how many pointers were filled in, so it may be
        // null just for a request of one.
        if (!monikers || (!fetched && count != 1)) return E_POINTER;
        ULONG n = 0;
        while (n < count && m_pos < m_monikers.size()) {
            monikers[n] = m_monikers[m_pos++];
            // The assignment above copies a bare pointer; this reference is the caller's to
            // release, while the list keeps its own.
            monikers[n]->AddRef();
            ++n;
        }
        if (fetched) *fetched = n;
        // With three monikers, Next(2) gives two and S_OK, and a second Next(2) gives one and
        // S_FALSE.
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        // Clamping to what is left keeps m_pos within the list: at position 1 of 3, Skip(5) moves
        // to 3 and answers S_FALSE.
        std::size_t left = m_monikers.size() - m_pos;
        m_pos += std::min<std::size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        m_pos = 0;
        return S_OK;
    }

  private:
    std::vector<CComPtr<IMoniker>> m_monikers;
    std::size_t m_pos = 0;
};

class RunningObjectTable final : public IRunningObjectTable {
  public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return AnswerInterfaces<IRunningObjectTable>(this, riid, ppv);
    }
    // The table lives as long as the process.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT Register(DWORD, IUnknown* object, IMoniker* name, DWORD* cookie) override {
        if (!object || !name || !cookie) return E_INVALIDARG;
        *cookie = 0;
        std::u16string display;
        // Read before the lock is taken, because this calls into the moniker's own code, which
        // could use the table again.
        HRESULT hr = DisplayNameOf(name, display);
        if (FAILED(hr)) return hr;
        object->AddRef();
        name->AddRef();
        std::lock_guard<std::mutex> lock(m_lock);
        bool duplicate = false;
        for (const auto& e : m_entries) duplicate = duplicate || EqualsNoCase(e.name, display);
        // Zero is kept free as the "no registration" value, so after 0xFFFFFFFF the counter wraps
        // to 0 and is stepped on to 1.
        if (++m_nextCookie == 0) ++m_nextCookie;
        *cookie = m_nextCookie;
        m_entries.push_back(Entry{*cookie, object, name, std::move(display)});
        return duplicate ? MK_S_MONIKERALREADYREGISTERED : S_OK;
    }

    HRESULT Revoke(DWORD cookie) override {
        // Stays null when no cookie matches, which is how the test after the loop recognises an
        // unknown cookie.
        Entry gone{};
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
                if (it->cookie == cookie) {
                    // Entry holds bare pointers, so moving it changes no count; the table's two
                    // references pass to `gone`.
                    gone = std::move(*it);
                    m_entries.erase(it);
                    break;
                }
            }
        }
        if (!gone.object) return E_INVALIDARG;
        // Released outside the lock: the object's destructor may use the table again.
        gone.object->Release();
        gone.moniker->Release();
        return S_OK;
    }

    HRESULT IsRunning(IMoniker* name) override {
        CComPtr<IUnknown> object;
        HRESULT hr = GetObject(name, &object);
        if (hr == MK_E_UNAVAILABLE) return S_FALSE;
        return FAILED(hr) ? hr : S_OK;
    }

    HRESULT GetObject(IMoniker* name, IUnknown** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        std::u16string display;
        HRESULT hr = DisplayNameOf(name, display);
        if (FAILED(hr)) return hr;
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& e : m_entries) {
            if (EqualsNoCase(e.name, display)) {
                *object = e.object;
                // The reference is added while the lock is held. Otherwise a Revoke on another
                // thread could release the last one between the lookup and this call.
                e.object->AddRef();
                return S_OK;
            }
        }
        return MK_E_UNAVAILABLE;
    }

    HRESULT EnumRunning(IEnumMoniker** monikers) override {
        if (!monikers) return E_POINTER;
        *monikers = nullptr;
        std::vector<CComPtr<IMoniker>> snapshot;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (const auto& e : m_entries) snapshot.emplace_back(e.moniker);
        }
        *monikers = new (std::nothrow) MonikerList(std::move(snapshot));
        return *monikers ? S_OK : E_OUTOFMEMORY;
    }

  private:
    // Both pointers own a reference, added in Register and released in Revoke. Copying an Entry
    // does not count again.
    struct Entry {
        DWORD cookie;
        IUnknown* object;
        IMoniker* moniker;
        std::u16string name;
    };

    // The table's lock: a leaf lock; entries are released only after it is let go.
    std::mutex m_lock;
    std::vector<Entry> m_entries;
    DWORD m_nextCookie = 0;
};

}  // namespace

HRESULT GetRunningObjectTable(DWORD, IRunningObjectTable** table) {
    if (!table) return E_INVALIDARG;
    // Never destroyed: objects still registered at exit are not released into a dying process.
    static RunningObjectTable* const instance = new RunningObjectTable;
    *table = instance;
    // Handed out without AddRef, since the table's AddRef and Release return constants and count
    // nothing.
    return S_OK;
}

HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** moniker) {
    if (!moniker) return E_INVALIDARG;
    *moniker = nullptr;
    // A null part counts as empty, so an item alone gives a name with no delimiter.
    std::u16string name = delimiter ? delimiter : u"";
    name += item ? item : u"";
    *moniker = new (std::nothrow) ItemMoniker(std::move(name));
    return *moniker ? S_OK : E_OUTOFMEMORY;
}
