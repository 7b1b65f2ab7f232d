#pragma once
// Lists one folder for the file search. Called on the user-interface thread; no locks.
#include <memory>
#include <string>
#include <vector>

struct FolderEntry {
    enum class Kind { File, Folder };
    std::string name;
    Kind kind = Kind::File;
};

class IFolderLister {
  public:
    virtual ~IFolderLister() = default;
    // The entries of `folder` (a path ending in '/'), without "." and "..", in the order a
    // search takes them; nothing when the folder cannot be listed.
    virtual std::vector<FolderEntry> List(const std::string& folder) = 0;
};

// The file system's lister. A regular file, or a link to one, is a file; a real folder is a
// folder. Links to folders are not followed (a link back to an ancestor would never end), and
// entries whose type cannot be read (dangling links, vanished files) or that are neither files
// nor folders (pipes, devices, sockets) are left out. Entries come in name order without regard
// to case, so a folder's files keep one order on every file system.
std::shared_ptr<IFolderLister> FileSystemFolderLister();

// Orders names as the file-system lister does: case-folded, then byte by byte.
bool FolderNameLess(const std::string& a, const std::string& b);
