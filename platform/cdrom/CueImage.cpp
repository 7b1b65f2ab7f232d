/*
 * Turns a CUE sheet into a disc layout and serves it as a drive would be read. OpenCueImage loads
 * the sheet text, has ParseCueSheet check it and lay it out, opens the data files it names, and
 * hands both to a CueImageDevice. The parser works in two passes: the lines fill pending tracks in
 * file coordinates, then the layout loop adds the silences and produces disc addresses and
 * extents. Sector reads look up an extent; the table of contents and CD-Text come from the same
 * sheet, which does not change once the device exists.
 */
#include "platform/cdrom/CueImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/base/Debug.h"

namespace {

// The last sector an absolute MSF address of 99:59:74 can name.
constexpr LONG kMaxLba = (99 * 60 + 59) * kCdFramesPerSecond + 74 - kCdMsfOffset;
// 1,048,576 bytes. OpenCueImage asks for one byte more, so a sheet of exactly this size passes and
// a longer one shows itself without being read whole.
constexpr std::size_t kMaxSheetBytes = 1 << 20;

// Fills `error` and hands back the result code, so that a failed check in the parser is a single
// return statement. `error` must not be null.
HRESULT BadFormat(std::string* error, int line, const std::string& why) {
    *error = "line " + std::to_string(line) + ": " + why;
    return HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 text pass through as they
// are.
std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Splits a line into words; a double-quoted word may hold blanks. False for an open quote.
bool Tokenize(std::string_view line, std::vector<std::string>* words) {
    words->clear();
    std::size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t') {
            ++i;
        } else if (c == '"') {
            std::size_t end = line.find('"', i + 1);
            if (end == std::string_view::npos) return false;
            words->emplace_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            std::size_t end = line.find_first_of(" \t", i);
            if (end == std::string_view::npos) end = line.size();
            words->emplace_back(line.substr(i, end - i));
            i = end;
        }
    }
    return true;
}

// Takes one to three decimal digits, leading zeros included: "007" gives 7. Three digits cannot
// overflow the int, and `*value` is left alone on failure.
bool ParseNumber(std::string_view text, int maxValue, int* value) {
    if (text.empty() || text.size() > 3) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > maxValue) return false;
    *value = v;
    return true;
}

// "mm:ss:ff" as a count of sectors.
bool ParseMsf(std::string_view text, LONG* frames) {
    std::size_t a = text.find(':');
    // When the first colon is missing, `b` becomes npos too, so the one test below covers both. A
    // third colon falls into the last field and fails there as a non-digit.
    std::size_t b = a == std::string_view::npos ? a : text.find(':', a + 1);
    if (b == std::string_view::npos) return false;
    // At 75 sectors a second, "01:02:10" is (60 + 2) * 75 + 10 = 4660.
    int m = 0, s = 0, f = 0;
    if (!ParseNumber(text.substr(0, a), 99, &m) || !ParseNumber(text.substr(a + 1, b - a - 1), 59, &s) ||
        !ParseNumber(text.substr(b + 1), 74, &f))
        return false;
    *frames = (static_cast<LONG>(m) * 60 + s) * kCdFramesPerSecond + f;
    return true;
}

// The rest of a TITLE or PERFORMER line: one quoted word, or the unquoted words joined.
std::string JoinText(const std::vector<std::string>& words) {
    // Unquoted words are joined by single blanks, so runs of blanks and tabs shrink to one. A line
    // with no text gives an empty string.
    std::string text;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (i > 1) text += ' ';
        text += words[i];
    }
    return text;
}

// A track while the sheet is being read. Its positions leave out the PREGAP and POSTGAP silence,
// so `track.lba` can only be set in the layout loop, when the silence before it is known.
struct PendingTrack {
    CueTrack track;
    bool data = false;
    LONG pregap = 0;
    LONG postgap = 0;
    bool hasIndex0 = false;
    bool hasIndex1 = false;
    LONG start = 0;   // first index, in the files laid end to end
    LONG index1 = 0;  // INDEX 01, same coordinates
    int line = 0;
};

// Owns the open descriptors and closes them when destroyed. Its members are const and reads use
// pread with an explicit offset, so calls share no file position that one could move under
// another.
class CueImageDevice : public CdRomDevice {
  public:
    CueImageDevice(CueSheet sheet, std::vector<int> fds)
        : m_sheet(std::move(sheet)), m_fds(std::move(fds)), m_cdText(BuildCdTextAnswer(CueCdTextEntries(m_sheet))) {}
    ~CueImageDevice() override {
        for (int fd : m_fds) ::close(fd);
    }

    HRESULT ReadToc(CDROM_TOC* toc) override {
        if (!toc) return E_POINTER;
        BuildCueToc(m_sheet, toc);
        return S_OK;
    }

    HRESULT ReadCdText(BYTE* answer, DWORD size, DWORD* returned) override {
        if (!answer || !returned) return E_POINTER;
        // A buffer smaller than the answer gets its beginning, and `returned` tells how many bytes
        // were copied.
        DWORD n = std::min<DWORD>(size, static_cast<DWORD>(m_cdText.size()));
        std::memcpy(answer, m_cdText.data(), n);
        *returned = n;
        return S_OK;
    }

    HRESULT ReadAudioSector(LONG lba, BYTE* sector) override {
        if (!sector) return E_POINTER;
        // This range test also protects the lookup below: the extents start at 0, so for an
        // accepted address upper_bound never returns begin() and `it - 1` is a real extent.
        if (lba < 0 || lba >= m_sheet.leadOut) return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
        // Finds the first extent that starts after `lba`; the one before it holds the sector. With
        // extents at 0, 150 and 1000, address 150 finds the one at 1000 and steps back to 150.
        auto it = std::upper_bound(m_sheet.extents.begin(), m_sheet.extents.end(), lba,
                                   [](LONG value, const CueExtent& e) { return value < e.lba; });
        const CueExtent& extent = *(it - 1);
        // Clearing first gives both silence and the missing tail of a file's partial last sector
        // their zeros.
        std::memset(sector, 0, kCdRawSectorSize);
        if (extent.file < 0) return S_OK;
        // For an extent at address 150 that begins at file sector 0, address 160 is file sector
        // 10, byte offset 23,520.
        off_t offset = static_cast<off_t>(extent.fileSector + (lba - extent.lba)) * kCdRawSectorSize;
        std::size_t done = 0;
        // pread may deliver less than was asked for, so the loop goes on until the sector is full
        // or the file ends.
        while (done < kCdRawSectorSize) {
            ssize_t n = ::pread(m_fds[static_cast<std::size_t>(extent.file)], sector + done, kCdRawSectorSize - done,
                                offset + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // Wipes what earlier rounds of the loop had read, so a failed call does not leave
                // half a sector behind.
                std::memset(sector, 0, kCdRawSectorSize);
                return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
            }
            if (n == 0) break;  // the partial last sector of a file
            done += static_cast<std::size_t>(n);
        }
        return S_OK;
    }

  private:
    // Must stay declared before m_cdText, whose initialiser reads it: members are initialised in
    // declaration order, not in the order of the constructor's list.
    const CueSheet m_sheet;
    const std::vector<int> m_fds;
    const std::vector<BYTE> m_cdText;
};

}  // namespace

HRESULT ParseCueSheet(std::string_view text, const std::string& folder, CueSheet* sheet, std::string* error) {
    *sheet = CueSheet();
    // Drops a UTF-8 byte order mark, which would otherwise stick to the first command and make it
    // unknown.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    // The result is built here and moved to `*sheet` only at the end, so a failure leaves the
    // caller an empty sheet.
    CueSheet out;
    // fileSectors and fileBase run parallel to out.files: one index names the same file in all
    // three.
    std::vector<LONG> fileSectors;
    std::vector<LONG> fileBase;  // first sector of each file, files laid end to end
    LONG filesEnd = 0;
    std::vector<PendingTrack> tracks;
    // Starts true so that the first FILE line passes the test on the file before it.
    bool fileHasIndex = true;
    LONG lastIndex = -1;  // the last index position in the current file
    int lineNo = 0;
    std::vector<std::string> words;

    while (!text.empty()) {
        std::size_t end = text.find('\n');
        // For a last line without a newline `end` is npos, and substr then takes the rest of the
        // text.
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!Tokenize(line, &words)) return BadFormat(error, lineNo, "unterminated quotation");
        if (words.empty()) continue;
        std::string command = Upper(words[0]);
        // Taken anew for each line, since adding a track may move the vector's elements.
        PendingTrack* current = tracks.empty() ? nullptr : &tracks.back();

        if (command == "FILE") {
            if (words.size() != 3) return BadFormat(error, lineNo, "FILE needs a name and a type");
            if (Upper(words[2]) != "BINARY")
                return BadFormat(error, lineNo, "file type " + words[2] + " is not supported (only BINARY)");
            if (!fileHasIndex) return BadFormat(error, lineNo, "the previous FILE has no INDEX");
            std::string path = (!words[1].empty() && words[1][0] == '/') ? words[1] : folder + "/" + words[1];
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                *error = "line " + std::to_string(lineNo) + ": cannot find " + path;
                return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
            }
            // Rounds up to whole sectors: 2,352 bytes are one sector, 2,353 are two.
            long long sectors = (static_cast<long long>(st.st_size) + kCdRawSectorSize - 1) / kCdRawSectorSize;
            // Compares with the room left instead of adding first, so a huge file can neither
            // overflow the sum nor be cut by the casts to LONG below.
            if (sectors > kMaxLba - filesEnd) return BadFormat(error, lineNo, "the files are longer than a disc");
            out.files.push_back(path);
            fileSectors.push_back(static_cast<LONG>(sectors));
            fileBase.push_back(filesEnd);
            filesEnd += static_cast<LONG>(sectors);
            fileHasIndex = false;
            lastIndex = -1;
        } else if (command == "TRACK") {
            if (out.files.empty()) return BadFormat(error, lineNo, "TRACK before FILE");
            int number = 0;
            if (words.size() != 3 || !ParseNumber(words[1], 99, &number) || number < 1)
                return BadFormat(error, lineNo, "TRACK needs a number from 1 to 99 and a mode");
            // Numbers must be consecutive, but the first track may have any number from 1 to 99.
            if (current && number != current->track.number + 1)
                return BadFormat(
                    error, lineNo,
                    "track " + words[1] + " does not follow track " + std::to_string(current->track.number));
            if (current && !current->hasIndex1) return BadFormat(error, lineNo, "the previous track has no INDEX 01");
            std::string mode = Upper(words[2]);
            if (mode != "AUDIO" && mode != "MODE1/2352" && mode != "MODE2/2352")
                return BadFormat(error, lineNo, "track mode " + words[2] + " is not supported");
            PendingTrack t;
            t.track.number = number;
            t.data = mode != "AUDIO";
            t.line = lineNo;
            tracks.push_back(t);
        } else if (command == "INDEX") {
            if (!current) return BadFormat(error, lineNo, "INDEX before TRACK");
            int number = 0;
            LONG position = 0;
            if (words.size() != 3 || !ParseNumber(words[1], 99, &number) || !ParseMsf(words[2], &position))
                return BadFormat(error, lineNo, "INDEX needs a number and mm:ss:ff");
            // An equal position is accepted, so INDEX 00 and INDEX 01 may coincide. The test
            // starts over with each FILE.
            if (position < lastIndex) return BadFormat(error, lineNo, "INDEX goes back in the file");
            // Positions count from 0: a file of 10 sectors takes 0 to 9, and an empty file takes
            // none. A track exists only after a FILE, so back() has an element.
            if (position >= fileSectors.back()) return BadFormat(error, lineNo, "INDEX lies past the file's end");
            lastIndex = position;
            fileHasIndex = true;
            // The position belongs to the latest FILE, so INDEX 00 may lie in one file and INDEX
            // 01 in the next. After a first file of 1,000 sectors, 00:02:00 in the second is 1000
            // + 150 = 1150.
            LONG global = fileBase.back() + position;
            if (number == 0) {
                if (current->hasIndex0 || current->hasIndex1)
                    return BadFormat(error, lineNo, "INDEX 00 comes twice or after INDEX 01");
                current->start = global;
                current->hasIndex0 = true;
            } else if (number == 1) {
                if (current->hasIndex1) return BadFormat(error, lineNo, "INDEX 01 comes twice");
                if (!current->hasIndex0) current->start = global;
                current->index1 = global;
                current->hasIndex1 = true;
            } else if (!current->hasIndex1) {
                // INDEX 02 and higher are checked for order and place but not stored.
                return BadFormat(error, lineNo, "INDEX " + words[1] + " comes before INDEX 01");
            }
        } else if (command == "PREGAP" || command == "POSTGAP") {
            // A repeated line replaces the earlier length. The silence moves nothing until the
            // layout loop.
            LONG frames = 0;
            if (!current) return BadFormat(error, lineNo, command + " before TRACK");
            if (words.size() != 2 || !ParseMsf(words[1], &frames))
                return BadFormat(error, lineNo, command + " needs mm:ss:ff");
            (command == "PREGAP" ? current->pregap : current->postgap) = frames;
        } else if (command == "FLAGS") {
            if (!current) return BadFormat(error, lineNo, "FLAGS before TRACK");
            // Flags add up over several FLAGS lines. SCMS is accepted without setting a bit.
            for (std::size_t i = 1; i < words.size(); ++i) {
                std::string flag = Upper(words[i]);
                if (flag == "DCP")
                    current->track.control |= TRACK_CONTROL_COPY_PERMITTED;
                else if (flag == "4CH")
                    current->track.control |= TRACK_CONTROL_FOUR_CHANNEL;
                else if (flag == "PRE")
                    current->track.control |= TRACK_CONTROL_PREEMPHASIS;
                else if (flag != "SCMS")
                    return BadFormat(error, lineNo, "unknown flag " + words[i]);
            }
        } else if (command == "TITLE" || command == "PERFORMER") {
            std::string value = JoinText(words);
            std::string& target = current ? (command == "TITLE" ? current->track.title : current->track.performer)
                                          : (command == "TITLE" ? out.title : out.performer);
            target = value;
        } else if (command != "REM" && command != "CATALOG" && command != "ISRC" && command != "SONGWRITER" &&
                   command != "COMPOSER" && command != "ARRANGER" && command != "MESSAGE" && command != "CDTEXTFILE") {
            return BadFormat(error, lineNo, "unknown command " + words[0]);
        }
    }

    if (tracks.empty()) return BadFormat(error, lineNo, "the sheet has no TRACK");
    // Earlier tracks were tested when the next TRACK line came; the last one has no such line.
    if (!tracks.back().hasIndex1) return BadFormat(error, tracks.back().line, "the track has no INDEX 01");
    if (!fileHasIndex) return BadFormat(error, lineNo, "the last FILE has no INDEX");

    // Lay the disc out: the files end to end, each track's pregap silence before its first
    // index and its postgap silence before the next track's first index (or the lead-out).
    LONG gaps = 0;
    // The disc address of a file position is that position plus `gaps`, the silence laid so far.
    LONG cursor = 0;  // in the files' coordinates
    // Splits a run where one file ends and the next begins. With files of 100 and 50 sectors and
    // no gaps, 80 to 120 becomes 20 sectors from sector 80 of the first file and 20 from sector 0
    // of the second.
    auto addData = [&](LONG from, LONG to) {
        while (from < to) {
            // Picks the last file that starts at or before `from`. No file is empty at this point,
            // as each has had an INDEX accepted, so every round moves `from` forward.
            std::size_t f = static_cast<std::size_t>(std::upper_bound(fileBase.begin(), fileBase.end(), from) -
                                                     fileBase.begin() - 1);
            LONG fileEnd = fileBase[f] + fileSectors[f];
            LONG runEnd = std::min(to, fileEnd);
            out.extents.push_back({from + gaps, runEnd - from, static_cast<int>(f), from - fileBase[f]});
            from = runEnd;
        }
    };
    auto addGap = [&](LONG frames) {
        // An empty extent would share its address with the next one, and the lookup by address
        // relies on distinct starts.
        if (frames == 0) return;
        out.extents.push_back({cursor + gaps, frames, -1, 0});
        // Raised after the extent is stored: the silence starts at the old offset, and what
        // follows is shifted by its length.
        gaps += frames;
    };
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        PendingTrack& t = tracks[i];
        // Sectors before the first track's first index are its pregap.
        if (i == 0) t.start = 0;
        addData(cursor, t.start);
        cursor = t.start;
        addGap(t.pregap);
        // Must follow addGap, so that INDEX 01 lands behind the silence: a first track with PREGAP
        // 00:02:00 and INDEX 01 at 00:00:00 gets address 150.
        t.track.lba = t.index1 + gaps;
        LONG next = i + 1 < tracks.size() ? tracks[i + 1].start : filesEnd;
        // Catches two tracks that share a position. For the last track `next` is filesEnd, which
        // lies past every INDEX, so the test cannot hold there and tracks[i + 1] exists when it
        // does.
        if (next <= t.index1)
            return BadFormat(error, tracks[i + 1].line, "the track starts before the previous one ends");
        addData(cursor, next);
        cursor = next;
        addGap(t.postgap);
        if (t.data) t.track.control |= TRACK_CONTROL_DATA;
        // Tested after each track, so the sums stay far from LONG's limit however many gaps the
        // sheet asks for.
        if (static_cast<long long>(cursor) + gaps > kMaxLba)
            return BadFormat(error, t.line, "the disc is longer than 99:59:74");
        out.tracks.push_back(t.track);
    }
    // After the last track `cursor` equals filesEnd, so this sum has already passed the length
    // test.
    out.leadOut = filesEnd + gaps;
    *sheet = std::move(out);
    return S_OK;
}

// Needs at least one track, which a successful ParseCueSheet guarantees. The lead-out goes last
// and takes over only the data bit of the last track's control bits.
void BuildCueToc(const CueSheet& sheet, CDROM_TOC* toc) {
    std::vector<CdTocEntry> entries;
    for (const CueTrack& t : sheet.tracks) entries.push_back({static_cast<BYTE>(t.number), t.control, t.lba});
    BYTE leadOutControl = sheet.tracks.back().control & TRACK_CONTROL_DATA;
    entries.push_back({CDROM_LEADOUT_TRACK, leadOutControl, sheet.leadOut});
    FillCdRomToc(static_cast<BYTE>(sheet.tracks.front().number), static_cast<BYTE>(sheet.tracks.back().number), entries,
                 toc);
}

std::vector<CdTextEntry> CueCdTextEntries(const CueSheet& sheet) {
    // Entry 0 stands for the disc as a whole; the tracks follow under their own numbers.
    std::vector<CdTextEntry> entries = {{0, sheet.title, sheet.performer}};
    for (const CueTrack& t : sheet.tracks) entries.push_back({static_cast<BYTE>(t.number), t.title, t.performer});
    return entries;
}

HRESULT OpenCueImage(const std::string& cuePath, std::unique_ptr<CdRomDevice>* device) {
    if (!device) return E_POINTER;
    // The caller's pointer is emptied first and set only when the whole image is open.
    device->reset();
    std::ifstream in(cuePath, std::ios::binary);
    if (!in) {
        OutputDebugString("cdrom: cannot open " + cuePath + "\n");
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    std::string text(kMaxSheetBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxSheetBytes) {
        OutputDebugString("cdrom: " + cuePath + " is too large for a CUE sheet\n");
        return HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
    }
    std::size_t slash = cuePath.rfind('/');
    // "/x/a.cue" gives "/x", "/a.cue" gives "/", and a bare "a.cue" gives the working folder.
    std::string folder = slash == std::string::npos ? "." : cuePath.substr(0, slash == 0 ? 1 : slash);
    CueSheet sheet;
    std::string error;
    HRESULT hr = ParseCueSheet(text, folder, &sheet, &error);
    if (FAILED(hr)) {
        OutputDebugString("cdrom: " + cuePath + ": " + error + "\n");
        return hr;
    }
    std::vector<int> fds;
    // Opened in the order of sheet.files, because CueExtent::file is the index into both lists.
    for (const std::string& file : sheet.files) {
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // Saved before the close calls, which may change errno. The descriptors opened so far
            // have no owner yet and must be closed here.
            int err = errno;
            for (int f : fds) ::close(f);
            OutputDebugString("cdrom: cannot open " + file + ": " + std::strerror(err) + "\n");
            return HRESULT_FROM_WIN32(err == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
        }
        fds.push_back(fd);
    }
    *device = std::make_unique<CueImageDevice>(std::move(sheet), std::move(fds));
    return S_OK;
}
