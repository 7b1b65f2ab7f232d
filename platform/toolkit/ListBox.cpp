/*
 * Adapts QListWidget's rows to the toolkit's conventions: each entry point checks the entry limit
 * or the index itself and answers with a toolkit error, so a refused call leaves the list as it
 * was.
 */
#include "platform/toolkit/ListBox.h"

#include <QStringList>

#include "platform/toolkit/Errors.h"
#include "platform/toolkit/Text.h"

ListBox::ListBox(QWidget* parent) : QListWidget(parent) {}

std::string ListBox::List(LONG index) const {
    // item() gives null for a row outside the list, which is how a bad index becomes "".
    const QListWidgetItem* entry = item(index);
    return entry ? FromQString(entry->text()) : std::string();
}

HRESULT ListBox::AddItem(std::string_view text, LONG index) {
    if (count() >= kMaxEntries) return CTL_E_OUTOFMEMORY;
    if (index < 0) {
        addItem(ToQString(text));
        return S_OK;
    }
    if (index > count()) return CTL_E_ILLEGALFUNCTIONCALL;
    insertItem(index, ToQString(text));
    return S_OK;
}

HRESULT ListBox::AddItems(const std::vector<std::string>& texts) {
    // Subtracting first gives the room left: at 32,765 entries two texts fit, and three are
    // refused before the first is added.
    if (static_cast<std::size_t>(kMaxEntries - count()) < texts.size()) return CTL_E_OUTOFMEMORY;
    QStringList list;
    list.reserve(static_cast<qsizetype>(texts.size()));
    for (const auto& t : texts) list.push_back(ToQString(t));
    addItems(list);
    return S_OK;
}

HRESULT ListBox::RemoveItem(LONG index) {
    if (index < 0 || index >= count()) return CTL_E_ILLEGALFUNCTIONCALL;
    // takeItem() hands the entry's ownership to the caller, so it must be deleted here.
    delete takeItem(index);
    return S_OK;
}
