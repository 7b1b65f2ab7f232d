/*
 * Follows the CD_DRIVES setting from text to open device: parsing it into letter and path pairs,
 * resolving one letter, then opening by device name. The tests that open devices set the real
 * environment variable and capture debug text through scope objects, whose destructors put the
 * former state back for the next test. The last test replaces the process-wide opener and has to
 * remove it by hand.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/base/Debug.h"
#include "platform/cdrom/CdDriveMap.h"
#include "tests/platform/cdrom/DiscImage.h"

namespace {

// Sets CD_DRIVES for one test and restores it after.
class ScopedCdDrives {
public:
    // A null value removes the variable for the scope, which is a different state from an empty
    // one.
    explicit ScopedCdDrives(const char* value) {
        const char* old = std::getenv("CD_DRIVES");
        m_had = old != nullptr;
        // Copied at once, because a later setenv may invalidate the pointer that getenv returned.
        if (old) m_old = old;
        if (value) ::setenv("CD_DRIVES", value, 1);
        else ::unsetenv("CD_DRIVES");
    }
    ~ScopedCdDrives() {
        if (m_had) ::setenv("CD_DRIVES", m_old.c_str(), 1);
        else ::unsetenv("CD_DRIVES");
    }

private:
    // Tells an unset variable from one set to an empty string; m_old is empty in both cases.
    bool m_had = false;
    std::string m_old;
};

// Collects debug output in `texts` while it lives and hands the earlier sink back at the end. The
// installed lambda holds `this`, so the object has to stay where it was built.
class QuietDebug {
public:
    QuietDebug() : m_previous(SetDebugOutputSink([this](std::string_view t) { texts += t; })) {}
    ~QuietDebug() { SetDebugOutputSink(std::move(m_previous)); }
    // Has to be declared before m_previous: members are built in this order, and the sink goes
    // live while m_previous is being initialised.
    std::string texts;

private:
    DebugOutputSink m_previous;
};

// Letters are accepted in either case and stored in upper case. Spaces around letter and path go,
// those inside a path stay, and empty entries are skipped. One bad entry refuses the whole
// setting: "D=/dev/sr0;junk" gives an empty map, not D alone.
TEST(CdDriveMap, ParsesEntriesAndRefusesMalformedOnes) {
    struct Row {
        const char* setting;
        HRESULT result;
        std::vector<CdDriveMapping> map;
    };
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
        // Starts with an entry that no row expects, so a parser that appends or returns early
        // without clearing the map fails the size check.
        std::vector<CdDriveMapping> map = {{'Z', "stale"}};
        std::string error;
        EXPECT_EQ(ParseCdDriveMap(row.setting, &map, &error), row.result) << row.setting;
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
    // A malformed setting is told apart from a letter that is not mapped: the first gives
    // E_INVALIDARG, the second file-not-found.
    EXPECT_EQ(ResolveCdDrive('D', "D=", &path, &error), E_INVALIDARG);
    // With a setting, D: is only what it says, even when a drive exists.
    EXPECT_EQ(ResolveCdDrive('D', "E=/dev/sr0", &path, &error), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

    // Without a setting only D: exists, and only when this machine has a drive.
    EXPECT_EQ(ResolveCdDrive('E', nullptr, &path, &error), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    std::string first = FindFirstCdDrive();
    // Emptied because the calls above left their own state in it; without a drive the result has
    // to equal the empty `first`.
    path.clear();
    HRESULT hr = ResolveCdDrive('D', nullptr, &path, &error);
    EXPECT_EQ(hr, first.empty() ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : S_OK);
    EXPECT_EQ(path, first);
}

TEST(CdDriveMap, OpensDevicesByDriveLetterThroughTheSetting) {
    DiscImageFolder folder;
    folder.Write("a.bin", PatternFile(1, 10));
    folder.Write("disc.cue", "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    // F and G are mapped, so they resolve and the open itself fails on a missing sheet and a
    // missing device. H is not mapped at all. The three cases give the same result code.
    std::string setting = "E=" + folder.File("disc.cue") + ";F=" + folder.File("missing.cue") + ";G=/nonexistent/sr9";
    ScopedCdDrives drives(setting.c_str());
    QuietDebug quiet;

    struct Row {
        const char* name;
        HRESULT result;
    };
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
            CDROM_TOC toc{};
            EXPECT_EQ(device->ReadToc(&toc), S_OK) << row.name;
            EXPECT_EQ(toc.FirstTrack, 1) << row.name;
        }
    }
    EXPECT_NE(quiet.texts.find("H: is not in CD_DRIVES"), std::string::npos) << quiet.texts;
    EXPECT_EQ(OpenCdRomDevice("\\\\.\\E:", nullptr), E_POINTER);
}

// D has a good entry of its own, yet its open fails, because the setting is judged as a whole
// before a letter is looked up.
TEST(CdDriveMap, MalformedSettingFailsEveryOpenWithAText) {
    ScopedCdDrives drives("D=/dev/sr0;nonsense");
    QuietDebug quiet;
    std::unique_ptr<CdRomDevice> device;
    EXPECT_EQ(OpenCdRomDevice("\\\\.\\D:", &device), E_INVALIDARG);
    EXPECT_EQ(device, nullptr);
    EXPECT_NE(quiet.texts.find("\"nonsense\""), std::string::npos) << quiet.texts;
}

// The opener gets the name as the caller gave it, before the setting is consulted: Q is not mapped
// and still arrives. Its result comes back unchanged. The file-not-found for D after removal shows
// that the normal path is in use again.
TEST(CdDriveMap, InstalledOpenerTakesEveryOpenUntilRemoved) {
    ScopedCdDrives drives("D=/nonexistent/sr0");
    QuietDebug quiet;
    std::string seen;
    CdRomOpener previous = SetCdRomOpener([&](std::string_view name, std::unique_ptr<CdRomDevice>*) {
        seen = std::string(name);
        return E_ABORT;
    });
    EXPECT_FALSE(previous);
    std::unique_ptr<CdRomDevice> device;
    EXPECT_EQ(OpenCdRomDevice("\\\\.\\Q:", &device), E_ABORT);
    EXPECT_EQ(seen, "\\\\.\\Q:");
    SetCdRomOpener(nullptr);
    EXPECT_EQ(OpenCdRomDevice("\\\\.\\D:", &device), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

}  // namespace
