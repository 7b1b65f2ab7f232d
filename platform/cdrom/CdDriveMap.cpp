/*
 * Turns a device name into an open CdRomDevice. OpenCdRomDevice hands the name to an installed
 * opener if there is one; otherwise it has ResolveCdDrive look up the drive letter's path in
 * CD_DRIVES or among the system's drives, and passes that path to OpenCdRomPath, which picks the
 * back end by file suffix. The installed opener is the state shared between calls, and it is read
 * and replaced under OpenerLock. CD_DRIVES is parsed anew on each open that reaches the drive map,
 * so a malformed value surfaces there as the result of the open.
 */
#include "platform/cdrom/CdDriveMap.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/base/Debug.h"
#include "platform/base/Text.h"
#include "platform/cdrom/CdioDevice.h"
#include "platform/cdrom/CueImage.h"

namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Guards the opener seam.
std::mutex& OpenerLock() {
    // Built on first use, so it is ready even for a call made while another file's globals are
    // being initialized.
    static std::mutex lock;
    return lock;
}

// Returns the shared object itself, so OpenerLock must be held for as long as the reference is
// used.
CdRomOpener& Opener() {
    static CdRomOpener opener;
    return opener;
}

}  // namespace

HRESULT ParseCdDriveMap(std::string_view setting, std::vector<CdDriveMapping>* map, std::string* error) {
    map->clear();
    // Entries gather here and reach `map` only when the whole setting is good, so a late error
    // leaves no half-filled map.
    std::vector<CdDriveMapping> parsed;
    while (!setting.empty()) {
        std::size_t end = setting.find(';');
        std::string_view entry = Trim(setting.substr(0, end));
        // For "D=/dev/sr0;E=/a.cue" `end` is 10 and the next round starts at E. Without a ';' the
        // rest becomes empty, which ends the loop.
        setting = end == std::string_view::npos ? std::string_view() : setting.substr(end + 1);
        if (entry.empty()) continue;
        // The first '=' splits the entry, so a path may hold further '=' signs; it cannot hold a
        // ';'.
        std::size_t eq = entry.find('=');
        std::string_view letter = eq == std::string_view::npos ? entry : Trim(entry.substr(0, eq));
        std::string_view path = eq == std::string_view::npos ? std::string_view() : Trim(entry.substr(eq + 1));
        if (letter.size() != 1 || !IsLetter(letter[0]) || path.empty()) {
            *error = "CD_DRIVES entry \"" + std::string(entry) + "\" is not of the form letter=path";
            return E_INVALIDARG;
        }
        char upper = UpperLetter(letter[0]);
        // Letters are compared in upper case, so "d=" after "D=" counts as the same drive.
        for (const CdDriveMapping& m : parsed) {
            if (m.letter == upper) {
                *error = std::string("CD_DRIVES names drive ") + upper + ": twice";
                return E_INVALIDARG;
            }
        }
        parsed.push_back({upper, std::string(path)});
    }
    *map = std::move(parsed);
    return S_OK;
}

std::string FindFirstCdDrive() {
    // With an error code passed in, a path that cannot be examined throws nothing and counts as
    // not there.
    std::error_code ec;
    if (std::filesystem::exists("/dev/cdrom", ec)) return "/dev/cdrom";
    for (int i = 0; i < 32; ++i) {
        std::string path = "/dev/sr" + std::to_string(i);
        if (std::filesystem::exists(path, ec)) return path;
    }
    return {};
}

HRESULT ResolveCdDrive(char letter, const char* setting, std::string* path, std::string* error) {
    char upper = UpperLetter(letter);
    // A given setting replaces the default altogether: D: is then found only if the setting lists
    // it.
    if (setting) {
        std::vector<CdDriveMapping> map;
        HRESULT hr = ParseCdDriveMap(setting, &map, error);
        if (FAILED(hr)) return hr;
        for (const CdDriveMapping& m : map) {
            if (m.letter == upper) {
                *path = m.path;
                return S_OK;
            }
        }
        *error = std::string("drive ") + upper + ": is not in CD_DRIVES";
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    if (upper == 'D') {
        *path = FindFirstCdDrive();
        if (!path->empty()) return S_OK;
        *error = "no CD drive found for D: (set CD_DRIVES to map a drive or a disc image)";
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    *error = std::string("drive ") + upper + ": is not mapped (set CD_DRIVES)";
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

HRESULT OpenCdRomPath(const std::string& path, std::unique_ptr<CdRomDevice>* device) {
    if (!device) return E_POINTER;
    device->reset();
    std::string_view suffix = path.size() >= 4 ? std::string_view(path).substr(path.size() - 4) : std::string_view();
    bool cue = EqualsNoCase(suffix, ".cue");
    bool toc = EqualsNoCase(suffix, ".toc");
    bool image = cue || toc || EqualsNoCase(suffix, ".nrg");
    // Only what can be read without waiting is opened: an image must be a regular file, a drive
    // a block device.
    struct stat st {};
    // stat follows symbolic links, so a /dev/cdrom that links to the real drive passes the block
    // device test below.
    if (::stat(path.c_str(), &st) != 0) {
        // Saved at once, because building the message may change errno.
        int err = errno;
        OutputDebugString("cdrom: cannot open " + path + ": " + std::strerror(err) + "\n");
        return HRESULT_FROM_WIN32(err == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    }
    if (image && !S_ISREG(st.st_mode)) {
        OutputDebugString("cdrom: " + path + " is not a regular file, so it is no disc image\n");
        return HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
    }
    if (!image && !S_ISBLK(st.st_mode)) {
        OutputDebugString("cdrom: " + path + " is not a CD drive (disc images end in .cue, .toc or .nrg)\n");
        return HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
    }
    if (cue) return OpenCueImage(path, device);
    CdioSource source = toc ? CdioSource::CdrdaoToc : image ? CdioSource::NeroImage : CdioSource::Drive;
    return OpenCdioDevice(path, source, device);
}

HRESULT OpenCdRomDevice(std::string_view deviceName, std::unique_ptr<CdRomDevice>* device) {
    if (!device) return E_POINTER;
    device->reset();
    CdRomOpener opener;
    {
        // The opener is copied under the lock but called after its release, so it may itself call
        // SetCdRomOpener without a deadlock, and a slow open holds up no other thread. A call
        // under way can therefore still be using an opener that has since been replaced.
        std::lock_guard<std::mutex> lock(OpenerLock());
        opener = Opener();
    }
    if (opener) return opener(deviceName, device);
    // The size test comes first because the indexes 4 and 5 rely on it. The prefix takes four
    // characters, the letter and the colon the other two.
    if (deviceName.size() != 6 || deviceName.substr(0, 4) != "\\\\.\\" || !IsLetter(deviceName[4]) ||
        deviceName[5] != ':')
        return E_INVALIDARG;
    std::string path;
    std::string error;
    HRESULT hr = ResolveCdDrive(deviceName[4], std::getenv("CD_DRIVES"), &path, &error);
    if (FAILED(hr)) {
        OutputDebugString("cdrom: " + error + "\n");
        return hr;
    }
    return OpenCdRomPath(path, device);
}

CdRomOpener SetCdRomOpener(CdRomOpener opener) {
    std::lock_guard<std::mutex> lock(OpenerLock());
    CdRomOpener previous = std::move(Opener());
    Opener() = std::move(opener);
    return previous;
}
