#pragma once
// List files: a display list and a path list side by side, kept in a text file of two lines
// per entry (display text, then path), UTF-8, every line ended by CR LF, no header or quoting.
// The procedures report their own failures in a message box titled "Error" and return
// normally. User-interface thread only; none yields to the window system.
#include <climits>
#include <cstddef>
#include <string>

#include "platform/toolkit/ListBox.h"
#include "platform/toolkit/SaveFile.h"

// The most bytes a list file can take up within the list boxes' 32,767 entries: two lines an
// entry, each at most a path's length and its line end. A larger file is not read.
constexpr std::size_t kMaxListFileBytes = static_cast<std::size_t>(ListBox::kMaxEntries) * 2 * (PATH_MAX + 2);

// Replaces `file` with the pair's entries, display list count many. The old file is replaced
// only when everything was written; an entry whose text or path holds a line break cannot be
// stored and is left out (and reported). Without the memory to build the file's text the
// save is reported as out of memory and the old file stays.
void SaveList(ListBox& display, ListBox& paths, const std::string& file);
// The same through `out` (tests substitute a failing writer).
void SaveList(ListBox& display, ListBox& paths, const std::string& file, SaveFile& out);

// Appends the entries of `file` to the pair and returns S_OK, or reports the failure and
// returns it. Only a regular file is read (a FIFO, device or folder is refused at once), and
// none larger than 32,767 entries can fill; the file is read and split first, then its pairs
// are appended in one step, so the lists keep equal lengths. Pairs past the lists' room are
// left out and reported as out of memory; a last display line without its path line is dropped
// and reported. Memory that cannot be had is reported as out of memory too.
HRESULT LoadList(ListBox& display, ListBox& paths, const std::string& file);

// Replaces the pair's entries by those of `file` when the whole file reads as a list; on any
// failure (reported as LoadList reports it) the pair keeps what it held.
HRESULT ReplaceList(ListBox& display, ListBox& paths, const std::string& file);
