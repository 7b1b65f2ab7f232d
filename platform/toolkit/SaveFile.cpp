#include "platform/toolkit/SaveFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/toolkit/Errors.h"

namespace {

// A missing file in an existing folder is "file not found"; a missing folder "path not found".
HRESULT OpenFailure(int error, const std::filesystem::path& path) {
    if (error == ENOENT) {
        std::error_code ec;
        std::filesystem::path parent = path.parent_path();
        if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) return CTL_E_PATHNOTFOUND;
        return CTL_E_FILENOTFOUND;
    }
    return HResultFromErrno(error);
}

std::atomic<unsigned> g_temporaryCounter{0};

}  // namespace

SaveFile::~SaveFile() { Cancel(); }

HRESULT SaveFile::Open(const std::string& path) {
    Cancel();
    std::error_code ec;
    std::filesystem::path target(path);
    if (std::filesystem::is_symlink(target, ec)) {
        std::filesystem::path resolved = std::filesystem::canonical(target, ec);
        if (!ec) target = resolved;
    }
    std::filesystem::path folder = target.parent_path();
    // Appended, not prepended to a temporary: GCC 12 at -O3 misreads "." + std::string&& as an
    // overlapping copy (-Wrestrict).
    std::string stem = ".";
    stem += target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path temporary = folder / (stem + std::to_string(g_temporaryCounter++));
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            int error = errno;
            return error == ENOENT ? CTL_E_PATHNOTFOUND : HResultFromErrno(error);
        }
        // A replaced file keeps its permissions.
        struct stat old{};
        if (::stat(target.c_str(), &old) == 0) {
            if (S_ISDIR(old.st_mode)) {
                ::close(fd);
                ::unlink(temporary.c_str());
                return CTL_E_PATHFILEACCESSERROR;
            }
            ::fchmod(fd, old.st_mode & 07777);
        }
        m_fd = fd;
        m_target = target.string();
        m_temporary = temporary.string();
        return S_OK;
    }
    return CTL_E_PATHFILEACCESSERROR;
}

HRESULT SaveFile::Write(std::string_view bytes) {
    if (m_fd < 0) return E_UNEXPECTED;
    while (!bytes.empty()) {
        ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return HResultFromErrno(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return S_OK;
}

HRESULT SaveFile::Commit() {
    if (m_fd < 0) return E_UNEXPECTED;
    int fd = m_fd;
    m_fd = -1;
    HRESULT hr = S_OK;
    if (::fsync(fd) != 0) hr = HResultFromErrno(errno);
    if (::close(fd) != 0 && SUCCEEDED(hr)) hr = HResultFromErrno(errno);
    if (SUCCEEDED(hr) && ::rename(m_temporary.c_str(), m_target.c_str()) != 0) hr = HResultFromErrno(errno);
    if (FAILED(hr)) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
        return hr;
    }
    m_temporary.clear();
    // The rename itself reaches the disk with its folder.
    std::filesystem::path folder = std::filesystem::path(m_target).parent_path();
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return S_OK;
}

void SaveFile::Cancel() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }
}

HRESULT ReadWholeFile(const std::string& path, std::string* bytes) {
    bytes->clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return OpenFailure(errno, path);
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(fd);
            bytes->clear();
            return HResultFromErrno(error);
        }
        bytes->append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return S_OK;
}
