#pragma once
// Files as the toolkit reads and writes them whole. A save never leaves a half-written file:
// the bytes go to a temporary file beside the target, which replaces the target only when all
// of it was written and flushed to disk. Any thread; one SaveFile per thread at a time.
#include <string>
#include <string_view>

#include "platform/base/HResult.h"

class SaveFile {
public:
    SaveFile() = default;
    // Abandons a write that was not committed; the target stays as it was.
    virtual ~SaveFile();
    SaveFile(const SaveFile&) = delete;
    SaveFile& operator=(const SaveFile&) = delete;

    // Starts a write that will replace `path` (a symbolic link's target, when it is one).
    virtual HRESULT Open(const std::string& path);
    virtual HRESULT Write(std::string_view bytes);
    // Flushes, closes and puts the new file in place of the old one.
    virtual HRESULT Commit();
    // Drops the temporary file; the target stays as it was.
    void Cancel();

private:
    int m_fd = -1;
    std::string m_target;
    std::string m_temporary;
};

// Reads the whole file at `path` into `bytes`.
HRESULT ReadWholeFile(const std::string& path, std::string* bytes);
