/*
 * Answers table-of-contents, CD-Text and audio sector requests with ioctls on one open CD-ROM
 * device. OpenLinuxCdDrive opens the descriptor and hands it to a LinuxCdDrive, which closes it
 * when destroyed. The requests go to the kernel through Ioctl, and a failed one is turned into an
 * HRESULT by FromErrno. ReadToc only gathers the kernel's entries; FillCdromToc lays them out and
 * touches no device.
 */
#include "platform/cdrom/LinuxCdDrive.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/base/Debug.h"

namespace {

// Errors not listed, an empty drive's ENOMEDIUM among them, become a read fault.
HRESULT FromErrno(int err) {
    switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        case EACCES:
        case EPERM:
            return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
        default:
            return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    }
}

// Repeats a call that a signal interrupted. On other failures errno is left as the call set it, so
// callers must read it at once.
int Ioctl(int fd, unsigned long request, void* argument) {
    int r;
    do {
        r = ::ioctl(fd, request, argument);
    } while (r < 0 && errno == EINTR);
    return r;
}

class LinuxCdDrive : public CdRomDevice {
public:
    explicit LinuxCdDrive(int fd) : m_fd(fd) {}
    ~LinuxCdDrive() override { ::close(m_fd); }

    HRESULT ReadToc(CDROM_TOC* toc) override {
        if (!toc) return E_POINTER;
        cdrom_tochdr header{};
        if (Ioctl(m_fd, CDROMREADTOCHDR, &header) < 0) return FromErrno(errno);
        std::vector<cdrom_tocentry> entries;
        // One slot of the table stays for the lead-out.
        for (int t = header.cdth_trk0; t <= header.cdth_trk1 && entries.size() + 1 < MAXIMUM_NUMBER_TRACKS; ++t) {
            cdrom_tocentry entry{};
            entry.cdte_track = static_cast<__u8>(t);
            // FillCdromToc reads the msf member of the address union, so both the tracks and the
            // lead-out must be asked for in this form.
            entry.cdte_format = CDROM_MSF;
            if (Ioctl(m_fd, CDROMREADTOCENTRY, &entry) < 0) return FromErrno(errno);
            entries.push_back(entry);
        }
        cdrom_tocentry leadOut{};
        leadOut.cdte_track = CDROM_LEADOUT;
        leadOut.cdte_format = CDROM_MSF;
        if (Ioctl(m_fd, CDROMREADTOCENTRY, &leadOut) < 0) return FromErrno(errno);
        entries.push_back(leadOut);
        // The count includes the lead-out: a disc with tracks 1 to 3 passes 4 entries.
        FillCdromToc(header, entries.data(), entries.size(), toc);
        return S_OK;
    }

    HRESULT ReadCdText(BYTE* answer, DWORD size, DWORD* returned) override {
        if (!answer || !returned) return E_POINTER;
        *returned = 0;
        // The command's length field has 16 bits; without this limit a size of 0x10000 would be
        // sent as 0.
        if (size > 0xFFFF) size = 0xFFFF;
        // READ TOC/PMA/ATIP, format 5 (CD-Text), allocation length in bytes 7 and 8.
        unsigned char cdb[10] = {0x43, 0, 5, 0, 0, 0, 0, static_cast<unsigned char>(size >> 8),
                                 static_cast<unsigned char>(size), 0};
        unsigned char sense[32] = {};
        sg_io_hdr_t io{};
        io.interface_id = 'S';
        io.dxfer_direction = SG_DXFER_FROM_DEV;
        io.cmd_len = sizeof(cdb);
        io.cmdp = cdb;
        io.mx_sb_len = sizeof(sense);
        io.sbp = sense;
        io.dxfer_len = size;
        io.dxferp = answer;
        io.timeout = 30000;  // ms; a drive may spin up first
        if (Ioctl(m_fd, SG_IO, &io) < 0) return FromErrno(errno);
        // A successful ioctl only means that the request was carried through; a command the drive
        // refused shows up in these fields.
        if (io.status != 0 || io.host_status != 0 || (io.driver_status & ~SG_INFO_OK_MASK) != 0 ||
            (io.info & SG_INFO_OK_MASK) != SG_INFO_OK)
            return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
        // The residue is the part of the buffer that was not filled: size 2048 with a residue of
        // 1900 returns 148 bytes.
        int resid = io.resid < 0 ? 0 : io.resid;
        *returned = size > static_cast<DWORD>(resid) ? size - static_cast<DWORD>(resid) : 0;
        return S_OK;
    }

    HRESULT ReadAudioSector(LONG lba, BYTE* sector) override {
        if (!sector) return E_POINTER;
        if (lba < 0) return E_INVALIDARG;
        cdrom_read_audio request{};
        request.addr.lba = lba;
        request.addr_format = CDROM_LBA;
        // One raw audio frame is 2,352 bytes, so the caller's buffer must hold at least that many.
        request.nframes = 1;
        request.buf = sector;
        if (Ioctl(m_fd, CDROMREADAUDIO, &request) < 0) return FromErrno(errno);
        return S_OK;
    }

private:
    const int m_fd;
};

}  // namespace

void FillCdromToc(const cdrom_tochdr& header, const cdrom_tocentry* entries, std::size_t count, CDROM_TOC* toc) {
    std::memset(toc, 0, sizeof(*toc));
    if (count > MAXIMUM_NUMBER_TRACKS) count = MAXIMUM_NUMBER_TRACKS;
    // The stored length leaves out its own two bytes: 2 for the track numbers and 8 for each
    // entry. Three entries give 26, stored high byte first as 0x00, 0x1A.
    std::size_t length = 2 + 8 * count;
    toc->Length[0] = static_cast<BYTE>(length >> 8);
    toc->Length[1] = static_cast<BYTE>(length);
    toc->FirstTrack = header.cdth_trk0;
    toc->LastTrack = header.cdth_trk1;
    for (std::size_t i = 0; i < count; ++i) {
        const cdrom_tocentry& e = entries[i];
        TRACK_DATA& t = toc->TrackData[i];
        t.Control = e.cdte_ctrl & 0x0F;
        t.Adr = e.cdte_adr & 0x0F;
        t.TrackNumber = e.cdte_track;
        t.Address[1] = e.cdte_addr.msf.minute;
        t.Address[2] = e.cdte_addr.msf.second;
        t.Address[3] = e.cdte_addr.msf.frame;
    }
}

HRESULT OpenLinuxCdDrive(const std::string& path, std::unique_ptr<CdRomDevice>* device) {
    if (!device) return E_POINTER;
    device->reset();
    // O_NONBLOCK lets the open succeed with no disc in the drive, and O_CLOEXEC keeps the
    // descriptor out of programs this process starts.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, because building and writing the message may change errno.
        int err = errno;
        OutputDebugString("cdrom: cannot open " + path + ": " + std::strerror(err) + "\n");
        return FromErrno(err);
    }
    *device = std::make_unique<LinuxCdDrive>(fd);
    return S_OK;
}
