/*
 * Replaces files by way of a temporary file and a rename, and reads regular files whole under a
 * size limit. A save runs Open, any number of Writes, then Commit. Open resolves links first, so
 * that the temporary file lies in the folder of the real target and the rename stays within one
 * directory. The writer's state is its descriptor and the temporary name: Cancel undoes whichever
 * of them is still set. Reading goes through OpenRegularFile, which checks the file type both
 * before and after opening.
 */
#include "platform/base/RegularFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>

namespace {

// Symbolic links followed before a name counts as a loop, as the kernel counts them.
constexpr int kMaxLinkHops = 40;

// Shared by all writers in the process, so two that save the same target at once get different
// temporary names; atomic because they may run on different threads.
std::atomic<unsigned> g_temporaryCounter{0};

// "list.txt" gives ".", "/list.txt" gives "/" and "/a/list.txt" gives "/a", so the result can
// always be opened as a folder.
std::string FolderOf(const std::string& path) {
    std::size_t cut = path.rfind('/');
    if (cut == std::string::npos) return ".";
    if (cut == 0) return "/";
    return path.substr(0, cut);
}

std::string NameOf(const std::string& path) {
    std::size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The name the chain of links at `path` ends in (the name itself when it is no link); the
// file there may not exist yet.
HRESULT FollowLinks(const std::string& path, std::string* target) {
    std::string name = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        // A failed lstat ends the chain too, which is how a new file, or a link to a name not yet
        // created, is accepted; other errors surface when the temporary file is created.
        if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = name;
            return S_OK;
        }
        char link[PATH_MAX];
        ssize_t n = ::readlink(name.c_str(), link, sizeof link - 1);
        if (n < 0) return HResultFromFileErrno(errno);
        // readlink adds no terminating null, so the length has to come from its result.
        std::string next(link, static_cast<std::size_t>(n));
        if (next.empty()) return HResultFromFileErrno(ENOENT);
        // A relative link counts from the folder of the link, not the working directory: "/a/b"
        // pointing to "c/d" leads to "/a/c/d".
        name = next.front() == '/' ? next : FolderOf(name) + "/" + next;
    }
    return HResultFromFileErrno(ELOOP);
}

// The temporary files of `target` are named ".<name>.tmp-<pid>-<n>" in its folder.
// Built by appending: GCC 12 at -O3 misreads `"." + std::string&&` as an overlapping copy.
std::string TemporaryStem(const std::string& target) {
    std::string stem = ".";
    stem += NameOf(target) + ".tmp-";
    return stem;
}

// Removes the temporary files of `target` whose writing process no longer runs: a save that
// was killed before its rename left them.
void RemoveAbandonedTemporaries(const std::string& target) {
    const std::string folder = FolderOf(target);
    const std::string stem = TemporaryStem(target);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name.substr(0, stem.size()) != stem) continue;
        // The rest is "<pid>-<n>" and nothing else.
        std::string_view rest = name.substr(stem.size());
        std::size_t dash = rest.find('-');
        auto digits = [](std::string_view text) {
            return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
        };
        // For target "list", ".list.tmp-812-3" leaves "812-3" and passes, while ".list.tmp-812" or
        // ".list.tmp-812-3x" is some other file and stays.
        if (dash == std::string_view::npos || !digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) continue;
        long pid = std::strtol(std::string(rest.substr(0, dash)).c_str(), nullptr, 10);
        if (pid <= 0) continue;
        // Signal 0 only tests whether the process exists. Only ESRCH proves it gone; EPERM means
        // it runs under another user. This process's own files are kept as well, since another
        // writer may be using them.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        std::string file = folder + "/" + std::string(name);
        struct stat st {};
        if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(file.c_str());
    }
    ::closedir(dir);
}

}  // namespace

// Several errno values share one code, and one without a case becomes E_FAIL. ENXIO stands with
// EISDIR because opening a socket by name reports it.
HRESULT HResultFromFileErrno(int error) {
    switch (error) {
        case 0:
            return S_OK;
        case ENOENT:
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        case EACCES:
        case EPERM:
        case EROFS:
            return E_ACCESSDENIED;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
        case EISDIR:
        case ENXIO:
            return E_NOT_REGULAR_FILE;
        case ENOMEM:
            return E_OUTOFMEMORY;
        case EIO:
            return HRESULT_FROM_WIN32(ERROR_IO_DEVICE);
        default:
            return E_FAIL;
    }
}

AtomicFileWriter::~AtomicFileWriter() { Cancel(); }

HRESULT AtomicFileWriter::Open(const std::string& path) {
    // Reusing a writer drops its uncommitted save first, so neither descriptor nor temporary file
    // leaks.
    Cancel();
    if (path.empty()) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    std::string target;
    HRESULT hr = FollowLinks(path, &target);
    if (FAILED(hr)) return hr;
    struct stat old {};
    bool replacing = ::stat(target.c_str(), &old) == 0;
    if (replacing && !S_ISREG(old.st_mode)) return E_NOT_REGULAR_FILE;
    RemoveAbandonedTemporaries(target);
    const std::string stem = FolderOf(target) + "/" + TemporaryStem(target) + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = stem + std::to_string(g_temporaryCounter++);
        // O_EXCL refuses any name that already exists, even a dangling link, so no other file is
        // written through; a taken name just moves on to the next number.
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            int error = errno;
            // With O_CREAT, ENOENT means that the folder is missing, hence the path code rather
            // than the file code.
            return error == ENOENT ? HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) : HResultFromFileErrno(error);
        }
        // The mode given to open is cut by the umask, so the old permissions are set explicitly.
        // The mask removes the file type bits: 0100640 becomes 0640.
        if (replacing) ::fchmod(fd, old.st_mode & 07777);
        // The members are set only on success; after a failed Open, Write and Commit return
        // E_UNEXPECTED.
        m_fd = fd;
        m_target = target;
        m_temporary = temporary;
        return S_OK;
    }
    return E_FAIL;
}

HRESULT AtomicFileWriter::Write(std::string_view bytes) {
    if (m_fd < 0) return E_UNEXPECTED;
    while (!bytes.empty()) {
        ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return HResultFromFileErrno(errno);
        }
        // write may take fewer bytes than asked, so the loop goes on with the remainder.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return S_OK;
}

HRESULT AtomicFileWriter::Commit() {
    if (m_fd < 0) return E_UNEXPECTED;
    int fd = m_fd;
    // Cleared before the close, so a later Cancel cannot close a descriptor number that may have
    // been reused by then.
    m_fd = -1;
    HRESULT hr = S_OK;
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file. The first error is the one returned, and any error prevents the rename.
    if (::fsync(fd) != 0) hr = HResultFromFileErrno(errno);
    if (::close(fd) != 0 && SUCCEEDED(hr)) hr = HResultFromFileErrno(errno);
    if (SUCCEEDED(hr) && ::rename(m_temporary.c_str(), m_target.c_str()) != 0) hr = HResultFromFileErrno(errno);
    if (FAILED(hr)) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
        return hr;
    }
    // The temporary name no longer exists; forgetting it keeps the destructor's Cancel from
    // unlinking anything.
    m_temporary.clear();
    // The rename itself reaches the disk with its folder.
    int dir = ::open(FolderOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return S_OK;
}

// Harmless when nothing is open or after a Commit, so it may be called repeatedly.
void AtomicFileWriter::Cancel() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }
}

HRESULT OpenRegularFile(const std::string& path, int* fd) {
    *fd = -1;
    if (path.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return HResultFromFileErrno(errno);
    if (!S_ISREG(st.st_mode)) return E_NOT_REGULAR_FILE;
    // Non-blocking, since the name may have been replaced by a FIFO since the test above.
    int opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) return HResultFromFileErrno(errno);
    // Tested on the descriptor itself, which can no longer be swapped for another file, unlike the
    // name.
    if (::fstat(opened, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(opened);
        return E_NOT_REGULAR_FILE;
    }
    ::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK);
    *fd = opened;
    return S_OK;
}

HRESULT ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* bytes) {
    bytes->clear();
    int fd = -1;
    HRESULT hr = OpenRegularFile(path, &fd);
    if (FAILED(hr)) return hr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return E_OUTOFMEMORY;
    }
    // Both reserve and append can throw; catching here lets the descriptor be closed below.
    try {
        bytes->reserve(static_cast<std::size_t>(st.st_size));
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                hr = HResultFromFileErrno(errno);
                break;
            }
            // A file that grows while it is read is bounded all the same.
            if (bytes->size() + static_cast<std::size_t>(n) > maxBytes) {
                hr = E_OUTOFMEMORY;
                break;
            }
            bytes->append(buffer, static_cast<std::size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    ::close(fd);
    // Swapping with an empty string gives back the memory, which clear() need not do; a failed
    // read thus leaves no partial content.
    if (FAILED(hr)) std::string().swap(*bytes);
    return hr;
}

bool IsSameFile(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    // Inode numbers are unique only within one device, so both must match. If either name cannot
    // be examined, the answer is false.
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}
