#pragma once
// The toolkit's list box: an unsorted list of texts, indexed from 0, holding at most 32,767
// entries (its count is a signed 16-bit number). Texts are UTF-8; bytes that are not come back
// unchanged (they show as replacement characters). User-interface thread only.
#include <QListWidget>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/HResult.h"
#include "platform/base/Types.h"

class ListBox : public QListWidget {
  public:
    static constexpr LONG kMaxEntries = 32767;

    explicit ListBox(QWidget* parent = nullptr);

    LONG ListCount() const { return count(); }
    // Entry `index`; "" outside 0..ListCount()-1.
    std::string List(LONG index) const;
    // Appends `text`, or inserts it at `index` when that is 0..ListCount(); CTL_E_OUTOFMEMORY
    // when the list is full, CTL_E_ILLEGALFUNCTIONCALL for a bad index.
    HRESULT AddItem(std::string_view text, LONG index = -1);
    // Appends every text in one step, or none when they do not all fit.
    HRESULT AddItems(const std::vector<std::string>& texts);
    HRESULT RemoveItem(LONG index);
    void Clear() { clear(); }
    // The selected entry, -1 for none.
    LONG ListIndex() const { return currentRow(); }
    void SetListIndex(LONG index) { setCurrentRow(index); }
};
