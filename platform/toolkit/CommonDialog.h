#pragma once
// The file open and save dialog: title, filter ("description|pattern|..."), flags, and the
// chosen file. With multiple selection (flag 0x200) and several files chosen, FileName is the
// folder followed by every name, each after a NUL character; otherwise it is the chosen path,
// and FileTitle its name. The dialog keeps the name chosen last and offers it again.
// User-interface thread only.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/HResult.h"
#include "platform/base/Types.h"

class QFileDialog;
class QWidget;

// The result of ShowOpen and ShowSave when the user cancels and CancelError is set.
constexpr HRESULT cdlCancel = MakeHResult(0x800A7FF3);

constexpr LONG cdlOFNAllowMultiselect = 0x200;

class CommonDialog {
  public:
    explicit CommonDialog(QWidget* owner = nullptr) : m_owner(owner) {}

    bool CancelError = false;
    std::string DialogTitle;
    std::string Filter;
    LONG FilterIndex = 1;
    LONG Flags = 0;
    LONG MaxFileSize = 260;

    const std::string& FileName() const { return m_fileName; }
    const std::string& FileTitle() const { return m_fileTitle; }
    void SetFileName(std::string name) { m_fileName = std::move(name); }

    // S_OK with the choice in FileName; on cancel cdlCancel when CancelError is set, else S_FALSE
    // with FileName "". A selection whose names do not fit MaxFileSize characters fails with
    // E_OUTOFMEMORY.
    HRESULT ShowOpen();
    HRESULT ShowSave();

    // What the dialog shows: the full paths chosen (empty when cancelled). Tests install a
    // scripted one; an empty one restores the window system's dialog.
    using Chooser = std::function<std::vector<std::string>(const CommonDialog& dialog, bool save)>;
    static Chooser SetChooser(Chooser chooser);

  private:
    HRESULT Show(bool save);

    QWidget* m_owner;
    std::string m_fileName;
    std::string m_fileTitle;
};

// Sets the window system's dialog up as ShowOpen (or ShowSave) shows it: title, mode, the
// filter list with FilterIndex chosen, and the name chosen last. A "*.*" in the filter matches
// every file, a name without a dot too.
void SetUpFileDialog(QFileDialog& box, const CommonDialog& dialog, bool save);
