#pragma once
// Files as the toolkit reads and writes them whole, over the platform's regular files: a save
// never leaves a half-written file and never replaces anything but a regular file; a read never
// waits on a FIFO or reads more than its bound. Results are the toolkit's file errors (Errors.h).
// Any thread; one SaveFile per thread at a time.
#include <string>
#include <string_view>

#include "platform/base/HResult.h"
#include "platform/base/RegularFile.h"

class SaveFile {
  public:
    SaveFile() = default;
    // Abandons a write that was not committed; the target stays as it was.
    virtual ~SaveFile() = default;
    SaveFile(const SaveFile&) = delete;
    SaveFile& operator=(const SaveFile&) = delete;

    // Starts a write that will replace `path` (the file a symbolic link names, when it is one).
    virtual HRESULT Open(const std::string& path);
    virtual HRESULT Write(std::string_view bytes);
    // Flushes, closes and puts the new file in place of the old one.
    virtual HRESULT Commit();
    // Drops the temporary file; the target stays as it was.
    void Cancel();

  private:
    AtomicFileWriter m_file;
};

// Reads the whole file at `path` into `bytes`; a file of more than `maxBytes` is refused with
// CTL_E_OUTOFMEMORY and not read.
HRESULT ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string* bytes);
