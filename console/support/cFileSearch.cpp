/*
 * Collects file and folder paths from a folder tree into two result lists that grow with each
 * search until reset. The Find methods pick the patterns and hand over to CollectFiles or
 * CollectPaths, which get the entries from m_lister and test them with LikeText. File patterns are
 * matched against the bare name, path patterns against the full path. The two kinds of search keep
 * separate results and patterns, so resetting one leaves the other alone.
 */
#include "console/support/cFileSearch.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <utility>

#include "console/support/Like.h"

namespace {

// A folder already ending in a slash is left alone, so names can be appended without doubling it;
// an empty folder stays empty instead of turning into the root.
std::string WithSeparator(const std::string& folder) {
    return folder.empty() || folder.back() == '/' ? folder : folder + '/';
}

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> pieces;
    // The loop below would give one empty piece for an empty text, hence the early return. The
    // text "*.mp3;;*.wav" gives three pieces, the middle one empty, and Join turns them back into
    // the same text.
    if (text.empty()) return pieces;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(';', start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return pieces;
}

std::string Join(const std::vector<std::string>& pieces) {
    std::string text;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) text += ';';
        text += pieces[i];
    }
    return text;
}

// A negative count is raised to 0 before the cast, which would otherwise turn it into an enormous
// size.
void Resize(std::vector<std::string>& list, LONG count) { list.resize(static_cast<size_t>(std::max<LONG>(count, 0))); }

HRESULT At(const std::vector<std::string>& list, LONG index, std::string* path) {
    if (!path) return E_POINTER;
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return DISP_E_BADINDEX;
    *path = list[static_cast<size_t>(index)];
    return S_OK;
}

}  // namespace

cFileSearch::cFileSearch() : cFileSearch(FileSystemFolderLister()) {}

// A null lister is replaced here, which is why the collecting methods use m_lister without testing
// it.
cFileSearch::cFileSearch(std::shared_ptr<IFolderLister> lister)
    : m_lister(lister ? std::move(lister) : FileSystemFolderLister()) {}

void cFileSearch::SetFilesFound(LONG count) { Resize(m_foundFiles, count); }
void cFileSearch::SetPathsFound(LONG count) { Resize(m_foundPaths, count); }

HRESULT cFileSearch::File(LONG index, std::string* path) const { return At(m_foundFiles, index, path); }
HRESULT cFileSearch::Path(LONG index, std::string* path) const { return At(m_foundPaths, index, path); }

std::int64_t cFileSearch::FileSize(LONG index) const {
    if (index < 0 || static_cast<size_t>(index) >= m_foundFiles.size()) return 0;
    std::error_code error;
    std::uintmax_t size = std::filesystem::file_size(m_foundFiles[static_cast<size_t>(index)], error);
    // On failure file_size returns the largest uintmax_t, so without this test the cap below would
    // report a huge size. An entry padded in by SetFilesFound has an empty path and ends here too.
    if (error) return 0;
    return static_cast<std::int64_t>(std::min<std::uintmax_t>(size, std::numeric_limits<std::int64_t>::max()));
}

// The pattern is taken whole: a ';' in it does not separate patterns as it does in
// SetFilePatterns, and the stored patterns are neither used nor changed.
void cFileSearch::FindFiles(const std::string& folder, const std::string& pattern, bool withSubfolders) {
    CollectFiles(folder, {pattern}, withSubfolders);
}

void cFileSearch::FindFilesWithPatterns(const std::string& folder, bool withSubfolders) {
    CollectFiles(folder, m_filePatterns, withSubfolders);
}

// The null pattern list asks for every subfolder, whereas an empty list, which
// FindPathsWithPatterns may pass, matches none.
void cFileSearch::FindPaths(const std::string& folder, bool withSubfolders) {
    CollectPaths(folder, nullptr, withSubfolders);
}

void cFileSearch::FindPathsWithPatterns(const std::string& folder, bool withSubfolders) {
    CollectPaths(folder, &m_pathPatterns, withSubfolders);
}

// Folders waiting to be listed sit on an explicit stack, so a deep tree cannot overflow the
// call stack: a folder's subfolders are pushed last to first and so come off in listing order,
// each one's whole subtree before the next.
void cFileSearch::CollectFiles(const std::string& folder, const std::vector<std::string>& patterns,
                               bool withSubfolders) {
    if (folder.empty()) return;
    std::vector<std::string> pending{WithSeparator(folder)};
    while (!pending.empty()) {
        std::string current = std::move(pending.back());
        pending.pop_back();
        std::vector<std::string> subfolders;
        for (const FolderEntry& entry : m_lister->List(current)) {
            if (entry.kind == FolderEntry::Kind::Folder) {
                if (withSubfolders) subfolders.push_back(current + entry.name + '/');
                continue;
            }
            // any_of stops at the first match, so a file that fits several patterns is listed
            // once; with no patterns no file is listed.
            bool matches = std::any_of(patterns.begin(), patterns.end(),
                                       [&](const std::string& pattern) { return LikeText(entry.name, pattern); });
            if (matches) m_foundFiles.push_back(current + entry.name);
        }
        pending.insert(pending.end(), std::make_move_iterator(subfolders.rbegin()),
                       std::make_move_iterator(subfolders.rend()));
    }
}

// Each folder on the stack is already found; it is reported when it comes off, then listed, so
// every folder precedes the folders inside it.
void cFileSearch::CollectPaths(const std::string& folder, const std::vector<std::string>* patterns,
                               bool withSubfolders) {
    if (folder.empty()) return;
    auto subfoldersOf = [this](const std::string& parent) {
        std::vector<std::string> subfolders;
        for (const FolderEntry& entry : m_lister->List(parent)) {
            if (entry.kind == FolderEntry::Kind::Folder) subfolders.push_back(parent + entry.name);
        }
        return subfolders;
    };
    std::vector<std::string> pending;
    auto push = [&pending](std::vector<std::string> subfolders) {
        pending.insert(pending.end(), std::make_move_iterator(subfolders.rbegin()),
                       std::make_move_iterator(subfolders.rend()));
    };
    // Starting from the subfolders keeps the starting folder itself out of the results.
    push(subfoldersOf(WithSeparator(folder)));
    while (!pending.empty()) {
        std::string found = std::move(pending.back());
        pending.pop_back();
        if (!patterns) {
            m_foundPaths.push_back(found);
        } else {
            for (const std::string& pattern : *patterns) {
                if (LikeText(found, pattern)) m_foundPaths.push_back(found);
            }
        }
        // Paths on this stack have no trailing slash, because they are reported and matched in
        // that form; the slash is added only for listing.
        if (withSubfolders) push(subfoldersOf(found + '/'));
    }
}

void cFileSearch::SetFilePatterns(const std::string& text) { m_filePatterns = Split(text); }
std::string cFileSearch::GetFilePatterns() const { return Join(m_filePatterns); }
void cFileSearch::SetPathPatterns(const std::string& text) { m_pathPatterns = Split(text); }
std::string cFileSearch::GetPathPatterns() const { return Join(m_pathPatterns); }

// Patterns are kept unless asked otherwise, so the same search can be run again on another folder.
void cFileSearch::ResetFileSearch(bool erasePatterns) {
    m_foundFiles.clear();
    if (erasePatterns) m_filePatterns.clear();
}

void cFileSearch::ResetPathSearch(bool erasePatterns) {
    m_foundPaths.clear();
    if (erasePatterns) m_pathPatterns.clear();
}

void cFileSearch::ResetSearch(bool erasePatterns) {
    ResetFileSearch(erasePatterns);
    ResetPathSearch(erasePatterns);
}
