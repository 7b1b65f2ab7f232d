/*
 * Fills a list widget with a folder's file names and passes clicks to a handler, which is looked
 * up at each click and may be empty.
 */
#include "platform/toolkit/FileListBox.h"

#include <QDir>

#include "platform/toolkit/Errors.h"

FileListBox::FileListBox(QWidget* parent) : QListWidget(parent) {
    connect(this, &QListWidget::itemClicked, this, [this] {
        if (m_click) m_click();
    });
}

HRESULT FileListBox::SetPath(const std::string& folder) {
    QDir dir(QString::fromStdString(folder));
    // Tested before clear(), so a failure keeps the old list and path. QDir takes an empty name as
    // the current directory, hence the separate test.
    if (folder.empty() || !dir.exists()) return CTL_E_PATHNOTFOUND;
    clear();
    for (const QString& name : dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) addItem(name);
    m_path = folder;
    // The path is kept without a trailing separator, as the folder's own name.
    while (m_path.size() > 1 && m_path.back() == '/') m_path.pop_back();
    return S_OK;
}

std::string FileListBox::FileName() const {
    QListWidgetItem* item = currentItem();
    return item ? item->text().toStdString() : std::string();
}
