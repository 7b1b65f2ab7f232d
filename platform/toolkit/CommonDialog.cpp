/*
 * Runs the open and save dialogs and turns the chosen paths into FileName and FileTitle. ShowOpen
 * and ShowSave differ only in the flag they pass to Show, which asks the installed chooser or,
 * without one, a Qt dialog prepared by SetUpFileDialog. Both sources answer with a list of paths,
 * and an empty list means cancelled.
 */
#include "platform/toolkit/CommonDialog.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QStringList>

namespace {

CommonDialog::Chooser& InstalledChooser() {
    static CommonDialog::Chooser chooser;
    return chooser;
}

// "description|pattern;pattern|..." as the window system's filter list ("description (pattern
// pattern)"). The window system's "*.*" wants a dot in the name; the dialogs' "*.*" means every
// file, so it becomes "*".
QStringList QtFilters(const std::string& filter) {
    QStringList parts = QString::fromStdString(filter).split('|');
    QStringList filters;
    // Parts are taken in pairs, so a last description without a pattern is dropped and an empty
    // filter gives no entries. "Text|*.txt;*.log|All|*.*" gives "Text (*.txt *.log)" and "All
    // (*)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(';');
        for (QString& pattern : patterns)
            if (pattern == "*.*") pattern = "*";
        filters << parts[i] + " (" + patterns.join(' ') + ")";
    }
    return filters;
}

std::vector<std::string> WindowSystemChooser(const CommonDialog& dialog, bool save, QWidget* owner) {
    QString platform = QGuiApplication::platformName();
    // These platforms show no window a user could answer, so exec would wait for ever; the empty
    // list counts as a cancel.
    if (platform == "offscreen" || platform == "minimal") return {};
    QFileDialog box(owner);
    SetUpFileDialog(box, dialog, save);
    std::vector<std::string> chosen;
    if (box.exec() != QDialog::Accepted) return chosen;
    for (const QString& file : box.selectedFiles()) chosen.push_back(file.toStdString());
    return chosen;
}

// "/a/x" gives "/a", "/x" gives "/", and a bare name gives "".
std::string FolderPart(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A path without a "/" is a name of its own (npos + 1 is 0).
std::string NamePart(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

void SetUpFileDialog(QFileDialog& box, const CommonDialog& dialog, bool save) {
    box.setWindowTitle(QString::fromStdString(dialog.DialogTitle));
    box.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    box.setFileMode(save                                      ? QFileDialog::AnyFile
                    : (dialog.Flags & cdlOFNAllowMultiselect) ? QFileDialog::ExistingFiles
                                                              : QFileDialog::ExistingFile);
    // An existing file is accepted without a question, so asking before it is overwritten is left
    // to the caller.
    box.setOption(QFileDialog::DontConfirmOverwrite);
    QStringList filters = QtFilters(dialog.Filter);
    box.setNameFilters(filters);
    // FilterIndex counts from 1; a value outside the list leaves Qt's own selection.
    if (dialog.FilterIndex >= 1 && dialog.FilterIndex <= filters.size())
        box.selectNameFilter(filters[dialog.FilterIndex - 1]);
    // A choice of several files (names after NULs) is not offered again.
    if (!dialog.FileName().empty() && dialog.FileName().find('\0') == std::string::npos)
        box.selectFile(QString::fromStdString(dialog.FileName()));
}

CommonDialog::Chooser CommonDialog::SetChooser(Chooser chooser) {
    return std::exchange(InstalledChooser(), std::move(chooser));
}

HRESULT CommonDialog::ShowOpen() { return Show(false); }
HRESULT CommonDialog::ShowSave() { return Show(true); }

HRESULT CommonDialog::Show(bool save) {
    std::vector<std::string> chosen =
        InstalledChooser() ? InstalledChooser()(*this, save) : WindowSystemChooser(*this, save, m_owner);
    if (chosen.empty()) {
        // This path leaves the previous FileName and FileTitle in place, while the S_FALSE path
        // clears them.
        if (CancelError) return cdlCancel;
        m_fileName.clear();
        m_fileTitle.clear();
        return S_FALSE;
    }
    std::string name;
    if (chosen.size() == 1 || !(Flags & cdlOFNAllowMultiselect)) {
        name = chosen.front();
    } else {
        // The folder is taken from the first path alone, so the chosen files must share one.
        // "/a/x" and "/a/y" give "/a", NUL, "x", NUL, "y": six characters, as the NULs count
        // towards MaxFileSize.
        name = FolderPart(chosen.front());
        for (const std::string& path : chosen) name += '\0' + NamePart(path);
    }
    // Checked before the members are assigned, so a selection that is too long keeps the earlier
    // name.
    if (static_cast<LONG>(name.size()) > MaxFileSize) return E_OUTOFMEMORY;
    m_fileName = name;
    m_fileTitle = chosen.size() == 1 ? NamePart(chosen.front()) : std::string();
    return S_OK;
}
