/*
 * Asks the user for a folder, through the installed picker if there is one and a Qt dialog
 * otherwise.
 */
#include "platform/toolkit/BrowseForFolderModule.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QStringList>
#include <utility>

namespace {

FolderPicker& InstalledPicker() {
    // A local static is built at first use, so a picker can be installed even during another
    // file's static construction.
    static FolderPicker picker;
    return picker;
}

std::string ShowFolderDialog(const std::string& startFolder, QWidget* owner, const std::string& title) {
    // A dialog needs a running widget application; without one there is nothing to show.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return {};
    QFileDialog dialog(owner, QString::fromStdString(title), QFile::decodeName(startFolder.c_str()));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted) return {};
    QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return {};
    return FolderPathForm(QFile::encodeName(chosen.front()).toStdString());
}

}  // namespace

// An installed picker's answer is returned as it comes; only the dialog's path goes through
// FolderPathForm.
std::string BrowseForFolder(const std::string& startFolder, QWidget* owner, const std::string& title) {
    const FolderPicker& picker = InstalledPicker();
    return picker ? picker(startFolder, owner, title) : ShowFolderDialog(startFolder, owner, title);
}

FolderPicker SetFolderPicker(FolderPicker picker) {
    // The old picker is moved out before the slot is overwritten, so the caller can put it back
    // later.
    FolderPicker previous = std::move(InstalledPicker());
    InstalledPicker() = std::move(picker);
    return previous;
}

// "/a/b//" becomes "/a/b"; the size test keeps "/" whole and lets an empty path through.
std::string FolderPathForm(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}
