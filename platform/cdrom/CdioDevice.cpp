/*
 * Serves drives, cdrdao TOC files and Nero images through libcdio behind the CdRomDevice
 * interface. OpenCdioDevice installs the log handler, vets the path, opens it with the libcdio
 * driver for its source and wraps the handle in a CdioDevice, which owns it from then on. The
 * table of contents is gathered track by track and laid out by FillCdRomToc. CD-Text takes two
 * routes: for an image the answer is built once at opening from the texts libcdio parsed, while a
 * drive is asked at each call.
 */
#include "platform/cdrom/CdioDevice.h"

#include <cdio/cdio.h>
#include <cdio/cdtext.h>
#include <cdio/logging.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>

#include "platform/base/Debug.h"
#include "platform/cdrom/CdTables.h"

namespace {

constexpr std::uintmax_t kMaxTocFileBytes = 1 << 20;

// libcdio's messages (warnings and worse, its default threshold) as debug output. Its own
// handler writes them to standard error and ends the program on an internal assertion, which a
// malformed NRG image can trip.
void LogToDebugOutput(cdio_log_level_t, const char message[]) {
    std::string_view text(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    OutputDebugString("cdrom: libcdio: " + std::string(text) + "\n");
}

void InstallLogHandler() {
    static std::once_flag once;
    // The handler is one setting for the whole of libcdio, not one per handle, so it is set once
    // even when several threads open devices at the same time.
    std::call_once(once, [] { cdio_log_set_handler(LogToDebugOutput); });
}

// Returns `hr` unchanged, so a caller can report and fail in a single return statement.
HRESULT Refuse(HRESULT hr, const std::string& text) {
    OutputDebugString("cdrom: " + text + "\n");
    return hr;
}

BYTE TrackControl(const CdIo_t* cdio, track_t track) {
    BYTE control = 0;
    // libcdio may also answer with an error or "unknown". Any format other than audio counts as
    // data, while the copy and pre-emphasis bits are set only on a definite yes.
    if (cdio_get_track_format(cdio, track) != TRACK_FORMAT_AUDIO) control |= TRACK_CONTROL_DATA;
    if (cdio_get_track_copy_permit(cdio, track) == CDIO_TRACK_FLAG_TRUE) control |= TRACK_CONTROL_COPY_PERMITTED;
    if (cdio_get_track_preemphasis(cdio, track) == CDIO_TRACK_FLAG_TRUE) control |= TRACK_CONTROL_PREEMPHASIS;
    if (cdio_get_track_channels(cdio, track) == 4) control |= TRACK_CONTROL_FOUR_CHANNEL;
    return control;
}

// The titles and performers libcdio parsed from an image.
std::vector<CdTextEntry> ImageCdTextEntries(CdIo_t* cdio) {
    std::vector<CdTextEntry> entries;
    cdtext_t* text = cdio_get_cdtext(cdio);
    track_t first = cdio_get_first_track_num(cdio);
    track_t last = cdio_get_last_track_num(cdio);
    // With no parsed text or no track the list stays empty, and BuildCdTextAnswer makes the header
    // alone from it.
    if (!text || first == CDIO_INVALID_TRACK || last == CDIO_INVALID_TRACK) return entries;
    auto field = [&](cdtext_field_t key, track_t track) {
        const char* value = cdtext_get_const(text, key, track);
        return std::string(value ? value : "");
    };
    entries.push_back({0, field(CDTEXT_FIELD_TITLE, 0), field(CDTEXT_FIELD_PERFORMER, 0)});
    // CDIO_INVALID_TRACK (255) was ruled out for `last`, so the 8-bit t can step past it and end
    // the loop.
    for (track_t t = first; t <= last; ++t)
        entries.push_back({t, field(CDTEXT_FIELD_TITLE, t), field(CDTEXT_FIELD_PERFORMER, t)});
    return entries;
}

class CdioDevice : public CdRomDevice {
  public:
    // `imageCdText` is the built answer of an image; a drive has none and asks the disc.
    CdioDevice(CdIo_t* cdio, std::optional<std::vector<BYTE>> imageCdText)
        : m_cdio(cdio), m_imageCdText(std::move(imageCdText)) {}
    // The handle is released here and nowhere else in the class, so no other object may hold it.
    ~CdioDevice() override { cdio_destroy(m_cdio); }

    HRESULT ReadToc(CDROM_TOC* toc) override {
        if (!toc) return E_POINTER;
        track_t first = cdio_get_first_track_num(m_cdio);
        track_t last = cdio_get_last_track_num(m_cdio);
        // An image libcdio opened may still hold no track.
        if (first == CDIO_INVALID_TRACK || last == CDIO_INVALID_TRACK || last < first)
            return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
        std::vector<CdTocEntry> entries;
        // One slot of the table stays for the lead-out.
        for (int t = first; t <= last && entries.size() + 1 < MAXIMUM_NUMBER_TRACKS; ++t) {
            // An LSN counts from 00:02:00, as the lba of CdTocEntry does. libcdio's own LBA is 150
            // higher, and with it FillCdRomToc would add the offset twice.
            lsn_t lsn = cdio_get_track_lsn(m_cdio, static_cast<track_t>(t));
            if (lsn == CDIO_INVALID_LSN) return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
            entries.push_back({static_cast<BYTE>(t), TrackControl(m_cdio, static_cast<track_t>(t)), lsn});
        }
        lsn_t leadOut = cdio_get_track_lsn(m_cdio, CDIO_CDROM_LEADOUT_TRACK);
        if (leadOut == CDIO_INVALID_LSN) return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
        // back() exists because first <= last gave at least one entry. The lead-out takes over
        // only the data bit of the last listed track.
        BYTE leadOutControl = entries.back().control & TRACK_CONTROL_DATA;
        entries.push_back({CDROM_LEADOUT_TRACK, leadOutControl, leadOut});
        FillCdRomToc(first, last, entries, toc);
        return S_OK;
    }

    HRESULT ReadCdText(BYTE* answer, DWORD size, DWORD* returned) override {
        if (!answer || !returned) return E_POINTER;
        *returned = 0;
        // Tests whether an answer is held, not whether it contains text: an image without CD-Text
        // holds the bare header and is answered here too.
        if (m_imageCdText) {
            DWORD n = std::min<DWORD>(size, static_cast<DWORD>(m_imageCdText->size()));
            std::memcpy(answer, m_imageCdText->data(), n);
            *returned = n;
            return S_OK;
        }
        // The drive's answer as it came, its 4-byte header first.
        uint8_t* raw = cdio_get_cdtext_raw(m_cdio);
        if (!raw) return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
        // The count in the first two bytes leaves those two out: two packs give 2 + 36 = 38, so
        // the answer is 40 bytes long.
        DWORD length = ((static_cast<DWORD>(raw[0]) << 8) | raw[1]) + 2;
        DWORD n = std::min(size, length);
        std::memcpy(answer, raw, n);
        // The buffer was allocated for this call, so it is freed once the bytes are copied.
        cdio_free(raw);
        *returned = n;
        return S_OK;
    }

    HRESULT ReadAudioSector(LONG lba, BYTE* sector) override {
        if (!sector) return E_POINTER;
        if (lba < 0) return E_INVALIDARG;
        // libcdio answers a read in the gap between an NRG image's tracks with success and
        // leaves the buffer as it was: the gap is silence.
        std::memset(sector, 0, kCdRawSectorSize);
        // `lba` goes in unchanged, because libcdio also numbers sectors from 00:02:00 here. A
        // failed read can leave silence in the buffer, so only the result tells the two apart.
        if (cdio_read_audio_sector(m_cdio, sector, lba) != DRIVER_OP_SUCCESS)
            return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
        return S_OK;
    }

  private:
    CdIo_t* const m_cdio;
    // Empty for a drive. For an image it holds at least the 4-byte header.
    const std::optional<std::vector<BYTE>> m_imageCdText;
};

// A TOC file libcdio may read: small, and naming only regular files.
HRESULT CheckCdrdaoToc(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Refuse(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "cannot find " + path);
    // Checked before the buffer below is allocated at the file's size.
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxTocFileBytes)
        return Refuse(HRESULT_FROM_WIN32(ERROR_BAD_FORMAT), path + " is too large for a TOC file");
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file that cannot be read leaves gcount at 0 and passes here with no names; the access test
    // in OpenCdioDevice then refuses it.
    text.resize(static_cast<std::size_t>(in.gcount()));
    // The named files are checked before libcdio gets to open them, since opening a FIFO for
    // reading can wait for a writer without end.
    for (const std::string& file : CdrdaoTocDataFiles(text)) {
        if (::stat(file.c_str(), &st) != 0)
            return Refuse(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), path + ": cannot find " + file);
        if (!S_ISREG(st.st_mode))
            return Refuse(HRESULT_FROM_WIN32(ERROR_BAD_FORMAT), path + ": " + file + " is not a regular file");
    }
    return S_OK;
}

}  // namespace

// Scans the text as comments, quoted strings, blanks or braces, and words. A string counts as a
// file name only if the last word before it was one of the three keywords: FILE "a.wav" 0 "x"
// yields a.wav alone, because the 0 clears nameNext. Quoted text is consumed whole, so a keyword
// or "//" inside it has no effect.
std::vector<std::string> CdrdaoTocDataFiles(std::string_view text) {
    std::vector<std::string> files;
    bool nameNext = false;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            // Without a further line end `i` becomes npos, which is beyond any size and ends the
            // loop; the other branches rely on this too.
            i = text.find('\n', i);
        } else if (c == '"') {
            std::size_t end = text.find('"', i + 1);
            // A string with no closing quote runs to the end of the text and is still listed.
            if (nameNext) files.emplace_back(text.substr(i + 1, end == std::string_view::npos ? end : end - i - 1));
            nameNext = false;
            i = end == std::string_view::npos ? end : end + 1;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '{' || c == '}') {
            ++i;
        } else {
            std::size_t end = text.find_first_of(" \t\r\n\"{}", i);
            std::string_view word = text.substr(i, end == std::string_view::npos ? end : end - i);
            // Any other word clears the flag, while blanks, braces and comments leave it as it is.
            nameNext = word == "FILE" || word == "AUDIOFILE" || word == "DATAFILE";
            i = end;
        }
    }
    return files;
}

HRESULT OpenCdioDevice(const std::string& path, CdioSource source, std::unique_ptr<CdRomDevice>* device) {
    if (!device) return E_POINTER;
    device->reset();
    // Comes before the other libcdio calls here, so that messages from opening a malformed image
    // already reach the debug output.
    InstallLogHandler();
    if (source == CdioSource::CdrdaoToc) {
        HRESULT hr = CheckCdrdaoToc(path);
        if (FAILED(hr)) return hr;
    }
    // On failure libcdio's open functions return only a null pointer, so this test supplies the
    // reason for the message and the result.
    if (::access(path.c_str(), R_OK) != 0) {
        int err = errno;
        return Refuse(HRESULT_FROM_WIN32(err == EACCES || err == EPERM ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND),
                      "cannot open " + path + ": " + std::strerror(err));
    }
    // Naming the driver makes libcdio treat the path as the kind the caller chose instead of
    // detecting one.
    CdIo_t* cdio = source == CdioSource::Drive       ? cdio_open_linux(path.c_str())
                   : source == CdioSource::CdrdaoToc ? cdio_open_cdrdao(path.c_str())
                                                     : cdio_open_nrg(path.c_str());
    if (!cdio) return Refuse(HRESULT_FROM_WIN32(ERROR_BAD_FORMAT), "libcdio cannot open " + path);
    std::optional<std::vector<BYTE>> imageCdText;
    // Left unset for a drive, which is how ReadCdText knows to ask the disc.
    if (source != CdioSource::Drive) imageCdText = BuildCdTextAnswer(ImageCdTextEntries(cdio));
    *device = std::make_unique<CdioDevice>(cdio, std::move(imageCdText));
    return S_OK;
}
