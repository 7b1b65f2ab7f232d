#pragma once
// The toolkit's keyed collection: an ordered list of objects, positions counted from 1, each
// optionally under a string key that is unique in the list without regard to letter case.
// Used on the user-interface thread only.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/HResult.h"
#include "platform/base/Types.h"
#include "platform/toolkit/Errors.h"

// Whether two keys are the same key: equal after Unicode case folding.
bool CollectionKeysMatch(std::string_view a, std::string_view b);

template <class T>
class Collection {
  public:
    LONG Count() const { return static_cast<LONG>(m_entries.size()); }

    // Appends `item` when `before` is below 1, else inserts it in front of position `before`.
    // A position beyond the last (Count() + 1 included) or a key in use adds nothing. An empty
    // `key` stores the item without a key.
    HRESULT Add(std::shared_ptr<T> item, std::string_view key = {}, LONG before = 0) {
        if (before > Count()) return CTL_E_ILLEGALFUNCTIONCALL;
        if (!key.empty() && IndexOfKey(key) != 0) return CTL_E_KEYALREADYUSED;
        Entry entry{key.empty() ? std::nullopt : std::optional<std::string>(std::string(key)), std::move(item)};
        if (before < 1)
            m_entries.push_back(std::move(entry));
        else
            m_entries.insert(m_entries.begin() + (before - 1), std::move(entry));
        return S_OK;
    }

    HRESULT Remove(LONG index) {
        if (index < 1 || index > Count()) return CTL_E_ILLEGALFUNCTIONCALL;
        m_entries.erase(m_entries.begin() + (index - 1));
        return S_OK;
    }
    HRESULT Remove(std::string_view key) {
        LONG index = IndexOfKey(key);
        return index == 0 ? CTL_E_ILLEGALFUNCTIONCALL : Remove(index);
    }
    void Clear() { m_entries.clear(); }

    // The item at 1-based `index`, or null.
    std::shared_ptr<T> Item(LONG index) const {
        if (index < 1 || index > Count()) return nullptr;
        return m_entries[static_cast<std::size_t>(index - 1)].item;
    }
    // The item under `key`, or null.
    std::shared_ptr<T> Item(std::string_view key) const { return Item(IndexOfKey(key)); }

    // The position of the item under `key`, 0 when no item has it (an empty key never matches).
    LONG IndexOfKey(std::string_view key) const {
        if (key.empty()) return 0;
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            if (m_entries[i].key && CollectionKeysMatch(*m_entries[i].key, key)) return static_cast<LONG>(i + 1);
        return 0;
    }

  private:
    struct Entry {
        std::optional<std::string> key;
        std::shared_ptr<T> item;
    };
    std::vector<Entry> m_entries;
};
