/*
 * Lists one folder in three passes: read the names, sort them, then look up the type of each.
 */
#include "console/support/FolderLister.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/toolkit/CaseFolding.h"

namespace {

class FileSystemLister final : public IFolderLister {
  public:
    std::vector<FolderEntry> List(const std::string& folder) override {
        // All names are read and the listing closed before any entry is looked at, so only
        // one listing is ever open.
        std::vector<std::string> names;
        // A folder that cannot be opened leaves `names` empty, and so the result.
        if (DIR* dir = opendir(folder.c_str())) {
            while (dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name.empty() || name == "." || name == "..") continue;
                names.push_back(std::move(name));
            }
            closedir(dir);
        }
        std::sort(names.begin(), names.end(), FolderNameLess);
        std::vector<FolderEntry> entries;
        for (std::string& name : names) {
            // There is no separator added, so `folder` must end in "/". The path is built before
            // `name` is moved away.
            std::string path = folder + name;
            struct stat info {};
            // lstat describes a link itself; the stat below then overwrites `info` with its
            // target.
            if (lstat(path.c_str(), &info) != 0) continue;
            if (S_ISLNK(info.st_mode)) {
                if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
                entries.push_back({std::move(name), FolderEntry::Kind::File});
            } else if (S_ISDIR(info.st_mode)) {
                entries.push_back({std::move(name), FolderEntry::Kind::Folder});
            } else if (S_ISREG(info.st_mode)) {
                entries.push_back({std::move(name), FolderEntry::Kind::File});
            }
        }
        return entries;
    }
};

}  // namespace

bool FolderNameLess(const std::string& a, const std::string& b) {
    int order = CompareCaseFolded(a, b);
    // "A.mp3" and "a.mp3" fold to the same text; the byte comparison puts "A.mp3" first, so
    // different names never tie and the sorted order is fixed.
    return order != 0 ? order < 0 : a < b;
}

std::shared_ptr<IFolderLister> FileSystemFolderLister() { return std::make_shared<FileSystemLister>(); }
