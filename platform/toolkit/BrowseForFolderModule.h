#pragma once
// The folder picker: a dialog owned by a window, with the caller's title, opened on a start
// folder, that gives back the chosen folder's full path or "" when the user cancels. Called on
// the user-interface thread.
#include <functional>
#include <string>

class QWidget;

// The chosen folder ("/"-separated, no trailing '/' except for the root itself), or "" on
// cancel, for a choice outside the file system, or when no window system runs. The start folder
// is preselected when it exists.
std::string BrowseForFolder(const std::string& startFolder, QWidget* owner, const std::string& title);

// What BrowseForFolder shows. Tests install a scripted one; an empty one restores the dialog.
using FolderPicker =
    std::function<std::string(const std::string& startFolder, QWidget* owner, const std::string& title)>;
FolderPicker SetFolderPicker(FolderPicker picker);

// A folder path in the form BrowseForFolder returns it.
std::string FolderPathForm(std::string path);
