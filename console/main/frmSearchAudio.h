#pragma once
// The search window: searches a folder and all its subfolders for audio files and appends all
// or the selected ones to the main window's playlist pair. Modeless; hiding keeps it loaded,
// closing it unloads it (it deletes itself). User-interface thread only.
#include <QWidget>
#include <memory>
#include <string>

class ListBox;
class QListWidget;
class SmartNetButton;
class cFileSearch;

class frmSearchAudio : public QWidget {
  public:
    // `lstAudio` and `lstPath` are the main window's playlist pair; they outlive this window.
    frmSearchAudio(ListBox& lstAudio, ListBox& lstPath);
    ~frmSearchAudio() override;

    void Form_Load() { LastSearchFolder.clear(); }
    void cmdSearch_Click();
    void cmdAddAll_Click();
    void cmdAddSelected_Click();

    std::string LastSearchFolder;
    QListWidget* lstFoundAudios = nullptr;

  private:
    // Appends `path` and its display text to the playlist pair.
    void AddToPlaylist(const std::string& path);

    ListBox& m_lstAudio;
    ListBox& m_lstPath;
    std::unique_ptr<cFileSearch> FileSearch;
};
