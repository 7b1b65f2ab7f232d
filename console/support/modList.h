#pragma once
// List files: a display list and a path list side by side, kept in a text file of two lines
// per entry (display text, then path), UTF-8, every line ended by CR LF, no header or quoting.
// Both procedures report their own failures in a message box titled "Error" and return
// normally. User-interface thread only; neither yields to the window system.
#include <string>

#include "platform/toolkit/ListBox.h"
#include "platform/toolkit/SaveFile.h"

// Replaces `file` with the pair's entries, display list count many. The old file is replaced
// only when everything was written; an entry whose text or path holds a line break cannot be
// stored and is left out (and reported).
void SaveList(ListBox& display, ListBox& paths, const std::string& file);
// The same through `out` (tests substitute a failing writer).
void SaveList(ListBox& display, ListBox& paths, const std::string& file, SaveFile& out);

// Appends the entries of `file` to the pair. The whole file is read and split first; then all
// its pairs are appended in one step, so the lists keep equal lengths. A last display line
// without its path line is dropped and reported. S_OK when every entry of the file was appended;
// otherwise the failure that was reported (CTL_E_FILENOTFOUND for a file that is not there).
HRESULT LoadList(ListBox& display, ListBox& paths, const std::string& file);
