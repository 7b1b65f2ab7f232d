// File Writer: writes each sample at the byte offset its start time gives (an untimed sample
// goes after the last one), and offers IStream on its input pin so the filter in front can
// write over earlier bytes (a header written when streaming stops).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/RegularFile.h"
#include "platform/base/Text.h"
#include "platform/filtergraph/BaseFilter.h"
#include "platform/filtergraph/Builtins.h"
#include "platform/filtergraph/Stream.h"

namespace {

HRESULT FromErrno(int error) {
    switch (error) {
        case ENOENT:
            return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        case EACCES:
        case EPERM:
        case EROFS:
            return E_ACCESSDENIED;
        default:
            return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    }
}

// All of `length` bytes at `offset`, or false (a short write is a failure).
bool WriteAll(int fd, const BYTE* data, size_t length, off_t offset) {
    // pwrite may accept only part of the data, so the loop goes on with the rest: if 1000 of 4096
    // bytes are taken, the next call writes 3096 bytes at offset + 1000. Bytes written before a
    // failure stay in the file.
    while (length > 0) {
        ssize_t n = ::pwrite(fd, data, length, offset);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too; otherwise a call that makes no progress would loop forever.
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

class CFileWriter;

class CFileWriterInputPin : public CBaseInputPin, public IStream {
  public:
    CFileWriterInputPin(CFileWriter* writer, CCritSec* lock, HRESULT* result);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Any format is accepted because the bytes are stored as they come. The upstream filter must
    // use sample times as byte offsets, which cannot be checked here.
    HRESULT CheckMediaType(const CMediaType* mt) override { return S_OK; }
    // Streaming thread; take the writer's file lock.
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;

    // IStream over the same file; any thread, under the file lock. While the graph is
    // stopped the file is opened for each call (never truncated).
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT SetSize(ULARGE_INTEGER size) override;
    HRESULT Commit(DWORD flags) override;

  private:
    // No reference is held: the writer owns the pin and deletes it in its destructor.
    CFileWriter* m_writer;
    // Opening or truncating the file does not reset this, so a stream user should seek before
    // writing at a fixed place.
    ULONGLONG m_streamPosition = 0;  // under the file lock
};

class CFileWriter : public CBaseFilter, public IFileSinkFilter2 {
  public:
    // Base classes are constructed before members, so CBaseFilter receives the address of m_lock
    // before the lock exists and must only store it.
    explicit CFileWriter(IUnknown* outer) : CBaseFilter("CFileWriter", outer, &m_lock, CLSID_FileWriter) {
        HRESULT hr = S_OK;
        m_pin = new CFileWriterInputPin(this, &m_lock, &hr);
    }
    ~CFileWriter() override {
        // Covers a writer released without Stop; after a Stop the descriptor is already -1 and
        // this does nothing.
        CloseFile();
        delete m_pin;
    }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IFileSinkFilter || riid == IID_IFileSinkFilter2)
            return GetInterface(static_cast<IFileSinkFilter2*>(this), ppv);
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }

    // Starting from Stopped truncates the file: each run writes it anew.
    HRESULT Pause() override {
        // Held across the state check, the open and the base call, so no other state change comes
        // between them. The base Pause takes the same lock again, which relies on CCritSec being
        // recursive.
        CAutoLock lock(&m_lock);
        if (m_State == State_Stopped) {
            // Opened before the base class activates the pin, so the first sample finds a
            // descriptor. Pausing from Running skips this and keeps what was written.
            HRESULT hr = OpenFile(true);
            if (FAILED(hr)) return hr;
        }
        return CBaseFilter::Pause();
    }

    HRESULT Stop() override {
        CAutoLock lock(&m_lock);
        // The pin is made inactive before the file closes. CloseFile then waits on the file lock
        // for a Receive in progress, and a later one is refused.
        HRESULT hr = CBaseFilter::Stop();
        CloseFile();
        return hr;
    }

    // A name that exists and is not a regular file (a folder, device, FIFO or socket) is
    // refused with E_NOT_REGULAR_FILE: it is never written.
    HRESULT SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE*) override {
        if (!fileName) return E_POINTER;
        if (!*fileName) return E_INVALIDARG;
        struct stat st {};
        if (::stat(Utf16ToUtf8(fileName).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return E_NOT_REGULAR_FILE;
        CAutoLock lock(&m_lock);
        if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
        m_fileName = fileName;
        return S_OK;
    }

    HRESULT GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* mt) override {
        if (!fileName) return E_POINTER;
        *fileName = nullptr;
        CAutoLock lock(&m_lock);
        if (mt) *mt = AM_MEDIA_TYPE{};
        if (m_fileName.empty()) return E_FAIL;
        const size_t bytes = (m_fileName.size() + 1) * sizeof(OLECHAR);
        *fileName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (!*fileName) return E_OUTOFMEMORY;
        std::memcpy(*fileName, m_fileName.c_str(), bytes);
        return S_OK;
    }

    HRESULT SetMode(DWORD flags) override {
        if (flags & ~AM_FILE_OVERWRITE) return E_INVALIDARG;
        CAutoLock lock(&m_lock);
        m_mode = flags;
        return S_OK;
    }

    HRESULT GetMode(DWORD* flags) override {
        if (!flags) return E_POINTER;
        CAutoLock lock(&m_lock);
        *flags = m_mode;
        return S_OK;
    }

    // File lock: after the filter lock; guards the descriptor and the append offset.
    CCritSec m_fileLock;
    // -1 means closed; Receive and FileForCall both test for this.
    int m_fd = -1;
    // End of the last sample written, where an untimed sample goes. IStream calls leave it alone.
    ULONGLONG m_append = 0;

    // Opens the file, truncated when asked (a descriptor already open is kept otherwise). Only
    // a regular file is opened (without waiting, should the name be a device), and it is cut
    // only once it is known to be one.
    HRESULT OpenFile(bool truncate) {
        CAutoLock lock(&m_fileLock);
        if (m_fd >= 0 && !truncate) return S_OK;
        if (m_fileName.empty()) return E_FAIL;
        if (m_fd >= 0) ::close(m_fd);
        m_fd = ::open(Utf16ToUtf8(m_fileName).c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
        if (m_fd < 0) return errno == EISDIR ? E_NOT_REGULAR_FILE : FromErrno(errno);
        struct stat st {};
        HRESULT hr = S_OK;
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
            hr = E_NOT_REGULAR_FILE;
        else if (truncate && ::ftruncate(m_fd, 0) != 0)
            hr = FromErrno(errno);
        if (FAILED(hr)) {
            ::close(m_fd);
            m_fd = -1;
            return hr;
        }
        if (truncate) m_append = 0;
        return S_OK;
    }

    void CloseFile() {
        CAutoLock lock(&m_fileLock);
        if (m_fd >= 0) ::close(m_fd);
        // Marks the file closed, so a repeated call cannot close a descriptor number that has
        // since been reused.
        m_fd = -1;
    }

  private:
    // Filter lock: first in the writer's lock order.
    CCritSec m_lock;
    CFileWriterInputPin* m_pin = nullptr;
    std::u16string m_fileName;
    DWORD m_mode = 0;
};

CFileWriterInputPin::CFileWriterInputPin(CFileWriter* writer, CCritSec* lock, HRESULT* result)
    : CBaseInputPin("File Writer input", writer, lock, result, u"in"), m_writer(writer) {}

HRESULT CFileWriterInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IStream || riid == IID_ISequentialStream) return GetInterface(static_cast<IStream*>(this), ppv);
    return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CFileWriterInputPin::Receive(IMediaSample* sample) {
    // Taken before the checks, so the file cannot be closed between them and the write.
    CAutoLock lock(&m_writer->m_fileLock);
    HRESULT hr = CBaseInputPin::Receive(sample);
    // Tests for S_OK rather than FAILED because S_FALSE means flushing, and that sample must not
    // be written.
    if (hr != S_OK) return hr;
    if (m_writer->m_fd < 0) return VFW_E_WRONG_STATE;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG length = sample->GetActualDataLength();
    REFERENCE_TIME start = 0, end = 0;
    HRESULT timed = sample->GetTime(&start, &end);
    // The start time is the byte offset in the file.
    ULONGLONG offset = m_writer->m_append;
    // One time unit is one byte, without scaling. A sample with start 0 and 44 bytes fills 0 to
    // 43; an untimed one of 100 bytes then fills 44 to 143.
    if (timed == S_OK || timed == VFW_S_NO_STOP_TIME) {
        if (start < 0) return E_INVALIDARG;
        offset = static_cast<ULONGLONG>(start);
    }
    if (length > 0 && !WriteAll(m_writer->m_fd, data, static_cast<size_t>(length), static_cast<off_t>(offset)))
        return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    // Follows the last sample, not the furthest byte: a timed sample sent back to offset 0 with 44
    // bytes sets this to 44. A failed write leaves it unchanged.
    m_writer->m_append = offset + static_cast<ULONGLONG>(length > 0 ? length : 0);
    return S_OK;
}

HRESULT CFileWriterInputPin::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    // Tells the graph that this renderer has finished. The file stays open until Stop, and no file
    // lock is held during the call.
    return m_writer->NotifyEvent(EC_COMPLETE, S_OK, 0);
}

// Opens the writer's file for one stream call when streaming has not opened it.
class FileForCall {
  public:
    // The caller must hold the file lock for this object's whole life. Declaring it after the
    // CAutoLock ensures that, since it is then destroyed first.
    explicit FileForCall(CFileWriter* writer) : m_writer(writer), m_opened(writer->m_fd < 0) {
        m_result = m_opened ? writer->OpenFile(false) : S_OK;
    }
    ~FileForCall() {
        // Closes only what this object opened; a descriptor opened by Pause must survive for the
        // next sample.
        if (m_opened && SUCCEEDED(m_result)) m_writer->CloseFile();
    }
    HRESULT Result() const { return m_result; }

  private:
    CFileWriter* m_writer;
    bool m_opened;
    HRESULT m_result;
};

HRESULT CFileWriterInputPin::Read(void* buffer, ULONG count, ULONG* read) {
    if (!buffer) return E_POINTER;
    CAutoLock lock(&m_writer->m_fileLock);
    FileForCall file(m_writer);
    if (FAILED(file.Result())) return file.Result();
    ULONG done = 0;
    while (done < count) {
        ssize_t n = ::pread(m_writer->m_fd, static_cast<BYTE*>(buffer) + done, count - done,
                            static_cast<off_t>(m_streamPosition + done));
        if (n < 0 && errno == EINTR) continue;
        // The position is left unmoved, even if earlier rounds of the loop read some bytes.
        if (n < 0) return STG_E_READFAULT;
        // End of file: with 100 bytes in the file, reading 20 from position 90 gives 10, moves to
        // 100 and returns S_FALSE.
        if (n == 0) break;
        done += static_cast<ULONG>(n);
    }
    m_streamPosition += done;
    if (read) *read = done;
    return done == count ? S_OK : S_FALSE;
}

HRESULT CFileWriterInputPin::Write(const void* buffer, ULONG count, ULONG* written) {
    if (!buffer) return E_POINTER;
    CAutoLock lock(&m_writer->m_fileLock);
    if (written) *written = 0;
    FileForCall file(m_writer);
    if (FAILED(file.Result())) return file.Result();
    if (!WriteAll(m_writer->m_fd, static_cast<const BYTE*>(buffer), count, static_cast<off_t>(m_streamPosition)))
        return STG_E_WRITEFAULT;
    // Moves only after every byte is written, so a caller can retry a failed write at the same
    // place.
    m_streamPosition += count;
    if (written) *written = count;
    return S_OK;
}

HRESULT CFileWriterInputPin::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
    CAutoLock lock(&m_writer->m_fileLock);
    LONGLONG base = 0;
    switch (origin) {
        case STREAM_SEEK_SET:
            base = 0;
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<LONGLONG>(m_streamPosition);
            break;
        case STREAM_SEEK_END: {
            FileForCall file(m_writer);
            if (FAILED(file.Result())) return file.Result();
            struct stat st {};
            if (::fstat(m_writer->m_fd, &st) != 0) return STG_E_SEEKERROR;
            base = st.st_size;
            break;
        }
        default:
            return STG_E_INVALIDFUNCTION;
    }
    LONGLONG target = 0;
    if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
    m_streamPosition = static_cast<ULONGLONG>(target);
    if (newPosition) newPosition->QuadPart = m_streamPosition;
    return S_OK;
}

HRESULT CFileWriterInputPin::SetSize(ULARGE_INTEGER size) {
    CAutoLock lock(&m_writer->m_fileLock);
    FileForCall file(m_writer);
    if (FAILED(file.Result())) return file.Result();
    // Cuts the file or extends it with zeros. Neither m_streamPosition nor m_append follows the
    // new size.
    return ::ftruncate(m_writer->m_fd, static_cast<off_t>(size.QuadPart)) == 0 ? S_OK : STG_E_WRITEFAULT;
}

HRESULT CFileWriterInputPin::Commit(DWORD) {
    CAutoLock lock(&m_writer->m_fileLock);
    // With no descriptor open, as when the graph is stopped, this does nothing and reports
    // success.
    if (m_writer->m_fd >= 0 && ::fsync(m_writer->m_fd) != 0) return STG_E_WRITEFAULT;
    return S_OK;
}

}  // namespace

HRESULT CreateFileWriter(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    auto* writer = new CFileWriter(outer);
    // CUnknown counts from 0, so this reference keeps the writer alive through the query; the
    // Release below deletes it if the query failed.
    writer->NonDelegatingAddRef();
    HRESULT hr = writer->NonDelegatingQueryInterface(riid, ppv);
    writer->NonDelegatingRelease();
    return hr;
}
