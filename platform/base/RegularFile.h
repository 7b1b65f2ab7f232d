#pragma once
// Files read and replaced whole, by every layer that keeps a file of its own (lists, the
// registry). Only regular files are read or replaced: a FIFO, a device, a socket or a folder is
// refused at once, so nothing waits on a pipe without a writer or reads a device without end.
// Results are the platform's file codes (HRESULT_FROM_WIN32 of ERROR_FILE_NOT_FOUND and its
// kin, E_ACCESSDENIED, E_OUTOFMEMORY). Any thread; each object serves one thread at a time.
#include <string>
#include <string_view>

#include "platform/base/HResult.h"

constexpr std::uint32_t ERROR_DISK_FULL = 112;
constexpr std::uint32_t ERROR_IO_DEVICE = 1117;
// The name is a folder, device, FIFO or socket where a regular file is needed.
constexpr std::uint32_t ERROR_BAD_FILE_TYPE = 222;
constexpr HRESULT E_NOT_REGULAR_FILE = HRESULT_FROM_WIN32(ERROR_BAD_FILE_TYPE);

// The file code of a failed system call's errno.
HRESULT HResultFromFileErrno(int error);

// Replaces a file atomically: the bytes go to a temporary file beside the target, which is
// flushed and renamed over the target only when all of it was written; the folder is flushed
// after the rename. A reader sees the old file or the new one, never a part.
class AtomicFileWriter {
  public:
    AtomicFileWriter() = default;
    // Abandons a write that was not committed; the target stays as it was.
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Starts a write that will replace `path`. Through a symbolic link the file the link names
    // is replaced and the link kept. An existing target that is not a regular file is refused
    // with E_NOT_REGULAR_FILE. Temporary files that an interrupted save of the same target
    // left behind (their process is gone) are removed.
    HRESULT Open(const std::string& path);
    HRESULT Write(std::string_view bytes);
    // Flushes, closes and puts the new file in place of the old one; a replaced file keeps its
    // permissions.
    HRESULT Commit();
    // Drops the temporary file; the target stays as it was.
    void Cancel();

  private:
    int m_fd = -1;
    std::string m_target;
    std::string m_temporary;
};

// Opens `path` for reading when it is a regular file (following links), without blocking on
// a FIFO.
HRESULT OpenRegularFile(const std::string& path, int* fd);

// Reads the whole regular file at `path` into `bytes`. A file of more than `maxBytes` is not
// read (E_OUTOFMEMORY), and memory that cannot be had is E_OUTOFMEMORY too.
HRESULT ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* bytes);

// True when both names exist and name the same file (the same device and inode), however
// each is spelt: through links, hard links or relative parts.
bool IsSameFile(const std::string& a, const std::string& b);
