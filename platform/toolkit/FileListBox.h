#pragma once
// The toolkit's file list: the names of a folder's files (hidden files left out), sorted, with
// the folder as Path and the selected name as FileName. Raises Click when an entry is chosen.
// User-interface thread only.
#include <QListWidget>
#include <functional>
#include <string>

#include "platform/base/HResult.h"

class FileListBox : public QListWidget {
  public:
    explicit FileListBox(QWidget* parent = nullptr);

    const std::string& Path() const { return m_path; }
    // Shows the files of `folder`; CTL_E_PATHNOTFOUND (and the list unchanged) when it is not
    // a folder.
    HRESULT SetPath(const std::string& folder);
    // The selected file's name, "" when none is selected.
    std::string FileName() const;
    // Brings the list in front of the others at its place.
    void ZOrder() { raise(); }
    void SetClickHandler(std::function<void()> handler) { m_click = std::move(handler); }

  private:
    std::string m_path;
    std::function<void()> m_click;
};
