#include "engine/cdda/CddaStream.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "platform/base/Debug.h"
#include "platform/base/Text.h"

namespace {

constexpr std::size_t kPackSize = 18;
constexpr std::size_t kPackTextBytes = 12;

void PutLe32(BYTE* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
}

void PutLe16(BYTE* at, std::uint16_t value) {
    at[0] = static_cast<BYTE>(value);
    at[1] = static_cast<BYTE>(value >> 8);
}

void MakeWavHeader(LONGLONG dataLength, BYTE* header) {
    std::memcpy(header, "RIFF", 4);
    PutLe32(header + 4, static_cast<std::uint32_t>(dataLength + 36));
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe32(header + 16, 16);
    PutLe16(header + 20, 1);       // PCM
    PutLe16(header + 22, 2);       // channels
    PutLe32(header + 24, 44100);   // samples per second
    PutLe32(header + 28, 176400);  // bytes per second
    PutLe16(header + 32, 4);       // block alignment
    PutLe16(header + 34, 16);      // bits per sample
    std::memcpy(header + 36, "data", 4);
    PutLe32(header + 40, static_cast<std::uint32_t>(dataLength));
}

// Drive letter and track number of a ".cda" path: the letter is the character before the first
// ":\", the number the decimal digits right before the first ".cda" (in any case).
bool ParseTrackPath(const std::string& path, char* drive, int* track) {
    std::size_t colon = path.find(":\\");
    std::string lower = path;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::size_t ext = lower.find(".cda");
    if (colon == std::string::npos || ext == std::string::npos) return false;
    long d = static_cast<long>(colon) - 1;
    long e = static_cast<long>(ext) - 1;
    if (d < 0 || d >= e) return false;
    // The character right before the extension is part of the number whether or not it is a
    // digit, so "Track7a.cda" reads as 7 and "Track.cda" as no number.
    std::size_t start = static_cast<std::size_t>(e);
    while (start > 0 && path[start - 1] >= '0' && path[start - 1] <= '9') --start;
    int number = 0;
    auto [end, error] = std::from_chars(path.data() + start, path.data() + path.size(), number);
    if (error != std::errc() || end == path.data() + start) return false;
    *drive = path[static_cast<std::size_t>(d)];
    *track = number;
    return true;
}

LONGLONG MsfToLba(const TRACK_DATA& entry) {
    return (static_cast<LONGLONG>(entry.Address[1]) * 60 + entry.Address[2]) * kCdFramesPerSecond + entry.Address[3] -
           kCdMsfOffset;
}

std::string Latin1ToUtf8(const BYTE* text, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        BYTE c = text[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// A pack's texts: its 12 text bytes split at each NUL. The first piece continues the text of the
// pack's track, each NUL ends a text and the next piece belongs to the next track; the last piece
// runs on into the next pack. Double-byte packs hold six 16-bit characters, low byte first.
std::vector<std::string> PackPieces(const BYTE* bytes, bool doubleByte) {
    std::vector<std::string> pieces;
    if (!doubleByte) {
        const BYTE* end = bytes + kPackTextBytes;
        for (const BYTE* at = bytes;;) {
            const BYTE* nul = std::find(at, end, BYTE{0});
            pieces.push_back(Latin1ToUtf8(at, static_cast<std::size_t>(nul - at)));
            if (nul == end) break;
            at = nul + 1;
        }
        return pieces;
    }
    std::u16string units;
    for (std::size_t i = 0; i < kPackTextBytes / 2; ++i)
        units.push_back(static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    for (std::size_t at = 0;;) {
        std::size_t nul = units.find(u'\0', at);
        pieces.push_back(Utf16ToUtf8(units.substr(at, nul == std::u16string::npos ? std::u16string::npos : nul - at)));
        if (nul == std::u16string::npos) break;
        at = nul + 1;
    }
    return pieces;
}

}  // namespace

struct CCddaStream::Track {
    std::unique_ptr<CdRomDevice> device;
    CDROM_TOC toc{};
    LONG startLba = 0;
    LONGLONG length = 0;
    std::string discTitle;
    std::string trackTitle;
    std::string discPerformer;
    std::string trackPerformer;
};

CCddaStream::CCddaStream() { MakeWavHeader(0, m_header); }

CCddaStream::~CCddaStream() = default;

bool CCddaStream::OpenTrack(LPCWSTR path) {
    if (!path) return false;
    Track track;
    if (!ReadTrack(Utf16ToUtf8(path), &track)) return false;
    CAutoLock lock(&m_csLock);
    // The new device is open and checked; only now is the old one given up.
    m_device = std::move(track.device);
    m_startLba = track.startLba;
    m_llLength = track.length;
    MakeWavHeader(m_llLength, m_header);
    m_discTitle = std::move(track.discTitle);
    m_trackTitle = std::move(track.trackTitle);
    m_discPerformer = std::move(track.discPerformer);
    m_trackPerformer = std::move(track.trackPerformer);
    return true;
}

bool CCddaStream::ReadTrack(const std::string& path, Track* track) {
    char drive = 0;
    int number = 0;
    if (!ParseTrackPath(path, &drive, &number)) return false;
    std::string deviceName = std::string("\\\\.\\") + drive + ":";
    if (FAILED(OpenCdRomDevice(deviceName, &track->device)) || !track->device) return false;
    // From here on a refusal closes the device with `track`.
    CDROM_TOC& toc = track->toc;
    if (FAILED(track->device->ReadToc(&toc))) return false;

    int first = toc.FirstTrack;
    int last = toc.LastTrack;
    if (first < 1 || last > 99 || first > last || number < first || number > last) return false;
    // The entries are counted from the disc's first track; the table must hold this track's
    // and the next one's (or the lead-out).
    int index = number - first;
    int length = (toc.Length[0] << 8) | toc.Length[1];
    int entries = length >= 2 ? (length - 2) / 8 : 0;
    if (entries < index + 2) return false;

    TRACK_DATA& entry = toc.TrackData[index];
    entry.Control = entry.Control & ~(TRACK_CONTROL_COPY_PERMITTED | TRACK_CONTROL_FOUR_CHANNEL);
    if (entry.Control & TRACK_CONTROL_DATA) return false;

    LONGLONG start = MsfToLba(entry);
    LONGLONG end = MsfToLba(toc.TrackData[index + 1]);
    if (start < 0 || end <= start || end - start > kCddaMaxTrackSectors) return false;
    track->startLba = static_cast<LONG>(start);
    track->length = (end - start) * kCdRawSectorSize;
    ReadCdText(*track->device, number, last, track);
    return true;
}

void CCddaStream::ReadCdText(CdRomDevice& device, int trackNumber, int lastTrack, Track* track) {
    // First the answer's length (its first two bytes), then the whole answer.
    BYTE head[2] = {};
    DWORD returned = 0;
    if (FAILED(device.ReadCdText(head, sizeof(head), &returned)) || returned < sizeof(head)) return;
    DWORD size = ((static_cast<DWORD>(head[0]) << 8) | head[1]) + 2;
    std::vector<BYTE> answer(size, 0);
    returned = 0;
    if (FAILED(device.ReadCdText(answer.data(), size, &returned))) return;
    // Only what came back, never past the buffer; an answer shorter than its header holds nothing.
    DWORD usable = std::min(returned, size);
    if (usable < 4) return;

    // Sixteen tables, one for each pack type 0x80 to 0x8F: entry 0 the disc, entry t track t.
    std::vector<std::vector<std::string>> tables(16, std::vector<std::string>(static_cast<std::size_t>(lastTrack) + 1));
    for (std::size_t at = 4; at + kPackSize <= usable; at += kPackSize) {
        const BYTE* pack = answer.data() + at;
        if (pack[0] < 0x80 || pack[0] > 0x8F) continue;
        int packTrack = pack[1] & 0x7F;
        if (packTrack > lastTrack) continue;
        bool doubleByte = (pack[3] & 0x80) != 0;
        // Characters of the pack track's text that came in earlier packs (15: 15 or more).
        int position = pack[3] & 0x0F;
        std::vector<std::string>& table = tables[pack[0] - 0x80];
        std::vector<std::string> pieces = PackPieces(pack + 4, doubleByte);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            std::size_t entry = static_cast<std::size_t>(packTrack) + i;
            if (entry >= table.size()) break;
            if (i == 0 && position != 0)
                table[entry] += pieces[i];
            else
                table[entry] = pieces[i];
        }
    }
    track->discTitle = tables[0][0];
    track->trackTitle = tables[0][static_cast<std::size_t>(trackNumber)];
    track->discPerformer = tables[1][0];
    track->trackPerformer = tables[1][static_cast<std::size_t>(trackNumber)];
}

std::string CCddaStream::TrackTitle() {
    CAutoLock lock(&m_csLock);
    return m_trackTitle;
}

std::string CCddaStream::DiscTitle() {
    CAutoLock lock(&m_csLock);
    return m_discTitle;
}

std::string CCddaStream::TrackPerformer() {
    CAutoLock lock(&m_csLock);
    return m_trackPerformer;
}

std::string CCddaStream::DiscPerformer() {
    CAutoLock lock(&m_csLock);
    return m_discPerformer;
}

HRESULT CCddaStream::SetPointer(LONGLONG position) {
    CAutoLock lock(&m_csLock);
    if (position < 0 || position > m_llLength + kCddaHeaderSize) return S_FALSE;
    m_llPosition = position;
    return S_OK;
}

LONGLONG CCddaStream::Size(LONGLONG* available) {
    CAutoLock lock(&m_csLock);
    LONGLONG size = m_llLength + kCddaHeaderSize;
    if (available) *available = size;
    return size;
}

void CCddaStream::ReadSector(LONG lba, BYTE* sector) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::memset(sector, 0, kCdRawSectorSize);
        if (SUCCEEDED(m_device->ReadAudioSector(lba, sector))) return;
    }
    std::memset(sector, 0, kCdRawSectorSize);
    OutputDebugString("Tempodeck: CD sector " + std::to_string(lba) + " could not be read; it plays as silence.\n");
}

HRESULT CCddaStream::Read(BYTE* buffer, DWORD bytesToRead, BOOL aligned, DWORD* bytesRead) {
    if (!buffer && bytesToRead > 0) return E_POINTER;
    CAutoLock lock(&m_csLock);
    DWORD copied = 0;
    if (m_llPosition < kCddaHeaderSize) {
        DWORD n = std::min<DWORD>(bytesToRead, static_cast<DWORD>(kCddaHeaderSize - m_llPosition));
        std::memcpy(buffer, m_header + m_llPosition, n);
        m_llPosition += n;
        copied += n;
    }
    BYTE sector[kCdRawSectorSize];
    while (copied < bytesToRead) {
        LONGLONG v = m_llPosition - kCddaHeaderSize;
        if (v < 0 || v >= m_llLength) break;
        LONGLONG s = v / kCdRawSectorSize;
        DWORD offset = static_cast<DWORD>(v % kCdRawSectorSize);
        ReadSector(static_cast<LONG>(m_startLba + s), sector);
        DWORD n = std::min<DWORD>(bytesToRead - copied, kCdRawSectorSize - offset);
        n = static_cast<DWORD>(std::min<LONGLONG>(n, m_llLength - v));
        std::memcpy(buffer + copied, sector + offset, n);
        m_llPosition += n;
        copied += n;
    }
    if (bytesRead) *bytesRead = copied;
    return S_OK;
}
