#pragma once
// Walks a folder, optionally with all its subfolders, collecting the full paths of the files
// whose names match wildcard patterns (see Like.h), or of the subfolders. Searches append to the
// results until a reset. Used on the user-interface thread only; a search runs to its end
// before it returns.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/support/FolderLister.h"
#include "platform/base/HResult.h"
#include "platform/base/Types.h"

class cFileSearch {
  public:
    cFileSearch();
    // Lists folders with `lister` (the file system's when null).
    explicit cFileSearch(std::shared_ptr<IFolderLister> lister);

    // The counts always equal the lengths of the result lists: setting a count cuts a list or
    // pads it with empty paths (a negative count is taken as 0).
    LONG FilesFound() const { return static_cast<LONG>(m_foundFiles.size()); }
    void SetFilesFound(LONG count);
    LONG PathsFound() const { return static_cast<LONG>(m_foundPaths.size()); }
    void SetPathsFound(LONG count);

    const std::vector<std::string>& FoundFiles() const { return m_foundFiles; }
    const std::vector<std::string>& FoundPaths() const { return m_foundPaths; }
    const std::vector<std::string>& FilePatterns() const { return m_filePatterns; }
    const std::vector<std::string>& PathPatterns() const { return m_pathPatterns; }

    // The found file or folder at `index` (from 0); DISP_E_BADINDEX outside the list.
    HRESULT File(LONG index, std::string* path) const;
    HRESULT Path(LONG index, std::string* path) const;
    // The size in bytes of the found file at `index`; 0 for a bad index or a file that cannot
    // be measured.
    std::int64_t FileSize(LONG index) const;
    std::vector<std::string> CopyFiles() const { return m_foundFiles; }
    std::vector<std::string> CopyPaths() const { return m_foundPaths; }

    // Appends the files under `folder` whose names match `pattern` / any of FilePatterns: a
    // folder's own files first, then its subfolders' (with `withSubfolders`), depth first.
    // An empty folder path finds nothing.
    void FindFiles(const std::string& folder, const std::string& pattern, bool withSubfolders);
    void FindFilesWithPatterns(const std::string& folder, bool withSubfolders);
    // Appends every subfolder, each before the folders inside it.
    void FindPaths(const std::string& folder, bool withSubfolders);
    // As FindPaths, keeping the subfolders whose full paths match PathPatterns, once for each
    // pattern they match; every subfolder is searched all the same.
    void FindPathsWithPatterns(const std::string& folder, bool withSubfolders);

    // The patterns are the text split at every ';', each piece kept as it is (blanks and empty
    // pieces included); an empty text gives no patterns.
    void SetFilePatterns(const std::string& text);
    std::string GetFilePatterns() const;
    void SetPathPatterns(const std::string& text);
    std::string GetPathPatterns() const;

    void ResetFileSearch(bool erasePatterns = false);
    void ResetPathSearch(bool erasePatterns = false);
    void ResetSearch(bool erasePatterns = false);

  private:
    void CollectFiles(const std::string& folder, const std::vector<std::string>& patterns, bool withSubfolders);
    void CollectPaths(const std::string& folder, const std::vector<std::string>* patterns, bool withSubfolders);

    std::shared_ptr<IFolderLister> m_lister;
    std::vector<std::string> m_foundFiles;
    std::vector<std::string> m_foundPaths;
    std::vector<std::string> m_filePatterns;
    std::vector<std::string> m_pathPatterns;
};
