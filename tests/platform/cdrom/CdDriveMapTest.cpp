/*
 * Tests how a drive letter becomes an open CD device. CD_DRIVES maps letters to device nodes or
 * image files; ParseCdDriveMap reads it, ResolveCdDrive picks the path for a letter, and
 * OpenCdRomDevice opens what the path names, unless an installed opener takes over. The tests set
 * the variable through a scoped guard and collect debug messages, because several failures share
 * one result code and differ only in their text. The last test makes sure that FIFOs, endless
 * devices and other unsuitable paths are refused without waiting.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>

#include "platform/cdrom/CdDriveMap.h"
#include "tests/platform/cdrom/DiscImage.h"

namespace {

// Sets CD_DRIVES for one test and restores it after.
class ScopedCdDrives {
  public:
    // A null value unsets the variable. The old text is copied before the change, since setenv may
    // invalidate the pointer from getenv.
    explicit ScopedCdDrives(const char* value) {
        const char* old = std::getenv("CD_DRIVES");
        m_had = old != nullptr;
        if (old) m_old = old;
        if (value)
            ::setenv("CD_DRIVES", value, 1);
        else
            ::unsetenv("CD_DRIVES");
    }
    ~ScopedCdDrives() {
        // The flag tells a variable that was unset from one that was set but empty, so each is
        // restored as it was.
        if (m_had)
            ::setenv("CD_DRIVES", m_old.c_str(), 1);
        else
            ::unsetenv("CD_DRIVES");
    }

  private:
    bool m_had = false;
    std::string m_old;
};

TEST(CdDriveMap, ParsesEntriesAndRefusesMalformedOnes) {
    struct Row {
        const char* setting;
        HRESULT result;
        std::vector<CdDriveMapping> map;
    };
    // Letters are folded to upper case and blanks around letter and path are dropped, but blanks
    // inside a path stay. Empty entries are skipped. A letter given twice is refused even in
    // different case, as in "D=...;d=...".
    const Row rows[] = {
        {"D=/dev/sr0", S_OK, {{'D', "/dev/sr0"}}},
        {" d = /dev/sr1 ; E=/home/me/disc.cue;", S_OK, {{'D', "/dev/sr1"}, {'E', "/home/me/disc.cue"}}},
        {"", S_OK, {}},
        {";;", S_OK, {}},
        {"X=/a b/c.cue", S_OK, {{'X', "/a b/c.cue"}}},
        {"D", E_INVALIDARG, {}},
        {"D=", E_INVALIDARG, {}},
        {"DE=/dev/sr0", E_INVALIDARG, {}},
        {"1=/dev/sr0", E_INVALIDARG, {}},
        {"=/dev/sr0", E_INVALIDARG, {}},
        {"D=/dev/sr0;d=/dev/sr1", E_INVALIDARG, {}},
        {"D=/dev/sr0;junk", E_INVALIDARG, {}},
    };
    for (const Row& row : rows) {
        // Starts with a stale entry to show that the map is replaced on success and emptied on
        // failure. "D=/dev/sr0;junk" yields no entry at all, not even the valid first one.
        std::vector<CdDriveMapping> map = {{'Z', "stale"}};
        std::string error;
        EXPECT_EQ(ParseCdDriveMap(row.setting, &map, &error), row.result) << row.setting;
        // Fatal on failure, because the loop below indexes both vectors by the same position.
        ASSERT_EQ(map.size(), row.map.size()) << row.setting;
        for (std::size_t i = 0; i < map.size(); ++i) {
            EXPECT_EQ(map[i].letter, row.map[i].letter) << row.setting;
            EXPECT_EQ(map[i].path, row.map[i].path) << row.setting;
        }
        if (FAILED(row.result)) {
            EXPECT_NE(error.find("CD_DRIVES"), std::string::npos) << row.setting;
        }
    }
}

TEST(CdDriveMap, ResolvesLettersFromTheSettingOrTheFirstDrive) {
    std::string path, error;
    EXPECT_EQ(ResolveCdDrive('e', "D=/dev/sr0;E=/x/disc.cue", &path, &error), S_OK);
    EXPECT_EQ(path, "/x/disc.cue");
    EXPECT_EQ(ResolveCdDrive('F', "D=/dev/sr0", &path, &error), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // A malformed setting is reported as such and not as a letter that was not found.
    EXPECT_EQ(ResolveCdDrive('D', "D=", &path, &error), E_INVALIDARG);
    // With a setting, D: is only what it says, even when a drive exists.
    EXPECT_EQ(ResolveCdDrive('D', "E=/dev/sr0", &path, &error), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

    // Without a setting only D: exists, and only when this machine has a drive.
    EXPECT_EQ(ResolveCdDrive('E', nullptr, &path, &error), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // Whether this machine has a drive is not known beforehand, so the expected result is taken
    // from FindFirstCdDrive.
    std::string first = FindFirstCdDrive();
    // The path still holds the result of the first lookup. It is cleared so that it can equal the
    // empty name on a machine without a drive.
    path.clear();
    HRESULT hr = ResolveCdDrive('D', nullptr, &path, &error);
    EXPECT_EQ(hr, first.empty() ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : S_OK);
    EXPECT_EQ(path, first);
}

TEST(CdDriveMap, OpensDevicesByDriveLetterThroughTheSetting) {
    DiscImageFolder folder;
    folder.Write("a.bin", PatternFile(1, 10));
    folder.Write("disc.cue", "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    std::string setting = "E=" + folder.File("disc.cue") + ";F=" + folder.File("missing.cue") + ";G=/nonexistent/sr9";
    // The variable must be set before the opens below, which look letters up in it.
    ScopedCdDrives drives(setting.c_str());
    QuietDebug quiet;

    struct Row {
        const char* name;
        HRESULT result;
    };
    // F: and G: are mapped to paths that do not exist, while H: is not mapped; all three give the
    // same code. The other failing names lack the device prefix, the single letter or the colon,
    // and are refused as invalid.
    const Row rows[] = {
        {"\\\\.\\E:", S_OK},
        {"\\\\.\\e:", S_OK},
        {"\\\\.\\F:", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"\\\\.\\G:", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"\\\\.\\H:", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"E:", E_INVALIDARG},
        {"\\\\.\\EE:", E_INVALIDARG},
        {"\\\\.\\1:", E_INVALIDARG},
        {"\\\\.\\E", E_INVALIDARG},
        {"", E_INVALIDARG},
    };
    for (const Row& row : rows) {
        std::unique_ptr<CdRomDevice> device;
        EXPECT_EQ(OpenCdRomDevice(row.name, &device), row.result) << row.name;
        EXPECT_EQ(device != nullptr, SUCCEEDED(row.result)) << row.name;
        if (device) {
            // Reading the table of contents shows that the device really works on the image and is
            // not merely non-null.
            CDROM_TOC toc{};
            EXPECT_EQ(device->ReadToc(&toc), S_OK) << row.name;
            EXPECT_EQ(toc.FirstTrack, 1) << row.name;
        }
    }
    // The messages tell apart the cases that the shared result code does not.
    EXPECT_NE(quiet.texts.find("H: is not in CD_DRIVES"), std::string::npos) << quiet.texts;
    EXPECT_NE(quiet.texts.find("cannot open /nonexistent/sr9"), std::string::npos) << quiet.texts;
    EXPECT_EQ(OpenCdRomDevice("\\\\.\\E:", nullptr), E_POINTER);
}

TEST(CdDriveMap, MalformedSettingFailsEveryOpenWithAText) {
    // The entry for D: is well formed, yet opening D: must fail, since one bad entry spoils the
    // whole setting. The message quotes that entry.
    ScopedCdDrives drives("D=/dev/sr0;nonsense");
    QuietDebug quiet;
    std::unique_ptr<CdRomDevice> device;
    EXPECT_EQ(OpenCdRomDevice("\\\\.\\D:", &device), E_INVALIDARG);
    EXPECT_EQ(device, nullptr);
    EXPECT_NE(quiet.texts.find("\"nonsense\""), std::string::npos) << quiet.texts;
}

TEST(CdDriveMap, InstalledOpenerTakesEveryOpenUntilRemoved) {
    ScopedCdDrives drives("D=/nonexistent/sr0");
    QuietDebug quiet;
    std::string seen;
    CdRomOpener previous = SetCdRomOpener([&](std::string_view name, std::unique_ptr<CdRomDevice>*) {
        seen = std::string(name);
        return E_ABORT;
    });
    // The previous opener comes back from the setter; an empty one means that none was installed.
    EXPECT_FALSE(previous);
    std::unique_ptr<CdRomDevice> device;
    // Q: is not in the setting, so E_ABORT shows that the opener is asked before any lookup. It
    // receives the full device name as the caller gave it.
    EXPECT_EQ(OpenCdRomDevice("\\\\.\\Q:", &device), E_ABORT);
    EXPECT_EQ(seen, "\\\\.\\Q:");
    // Removing the opener brings back the normal lookup. It also has to go before the test ends,
    // because the lambda refers to a local string.
    SetCdRomOpener(nullptr);
    EXPECT_EQ(OpenCdRomDevice("\\\\.\\D:", &device), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST(CdDriveMap, RefusesWhatIsNeitherAnImageFileNorADriveAtOnce) {
    DiscImageFolder folder;
    folder.Write("a.bin", PatternFile(1, 10));
    for (const char* fifo : {"fifo.cue", "fifo.toc", "fifo", "fifo.bin"})
        ASSERT_EQ(::mkfifo(folder.File(fifo).c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", folder.File("zero.cue"));
    std::filesystem::create_symlink("/dev/zero", folder.File("zero"));
    std::filesystem::create_directory(folder.File("folder.cue"));
    folder.Write("big.cue", std::vector<std::uint8_t>());
    // One byte more than 1 MiB, the smallest size these rows expect to be refused.
    std::filesystem::resize_file(folder.File("big.cue"), (1u << 20) + 1);  // sparse
    folder.Write("big.toc", std::vector<std::uint8_t>());
    std::filesystem::resize_file(folder.File("big.toc"), (1u << 20) + 1);
    // The .toc file itself is regular; only the data file it names is a FIFO, so that file has to
    // be checked as well.
    folder.Write("pipe.toc", "CD_DA\nTRACK AUDIO\nFILE \"" + folder.File("fifo.bin") + "\" 0\n");
    folder.Write("plain", PatternFile(1, 2));
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string sockPath = folder.File("sock.nrg");
    // Strictly less, because the copy below includes the terminating zero.
    ASSERT_LT(sockPath.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, sockPath.c_str(), sockPath.size() + 1);
    // Binding creates the socket's entry in the folder; nobody needs to listen on it.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    struct Row {
        const char* name;  // in the folder, or a full path
        const char* text;
    };
    // The ending decides the message: .cue, .toc and .nrg are taken as image files and must be
    // regular, while other paths must be a CD drive. So "plain" is refused although it is an
    // ordinary file.
    const Row rows[] = {
        {"fifo.cue", "not a regular file"},
        {"fifo.toc", "not a regular file"},
        {"fifo", "not a CD drive"},
        {"/dev/zero", "not a CD drive"},
        {"zero.cue", "not a regular file"},
        {"zero", "not a CD drive"},
        {"folder.cue", "not a regular file"},
        {"sock.nrg", "not a regular file"},
        {"big.cue", "too large"},
        {"big.toc", "too large"},
        {"pipe.toc", "fifo.bin is not a regular file"},
        {"plain", "not a CD drive"},
    };
    for (const Row& row : rows) {
        std::string path = row.name[0] == '/' ? row.name : folder.File(row.name);
        ScopedCdDrives drives(("D=" + path).c_str());
        QuietDebug quiet;
        std::unique_ptr<CdRomDevice> device;
        // Opened on a second thread so that a call that waits is noticed after a second and does
        // not hang the whole test.
        auto open = std::async(std::launch::async, [&] { return OpenCdRomDevice("\\\\.\\D:", &device); });
        if (open.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
            ADD_FAILURE() << row.name << " is still being opened after a second";
            // Opening the write ends lets a reader waiting on a FIFO go on to its end, as often
            // as it opens one again.
            do {
                for (const char* fifo : {"fifo.cue", "fifo.toc", "fifo", "fifo.bin"}) {
                    // With O_NONBLOCK, opening the write end of a FIFO nobody reads fails at once,
                    // so this loop cannot block either.
                    int fd = ::open(folder.File(fifo).c_str(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0) ::close(fd);
                }
            } while (open.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
        }
        // Fetching the result also marks the end of the other thread's work, so the device may be
        // looked at only after it.
        EXPECT_EQ(open.get(), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)) << row.name;
        EXPECT_EQ(device, nullptr) << row.name;
        EXPECT_NE(quiet.texts.find(row.text), std::string::npos) << row.name << " gave: " << quiet.texts;
    }
    ::close(sock);
}

}  // namespace
