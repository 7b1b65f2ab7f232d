// The search window and the about box.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLabel>
#include <QListWidget>

#include "RecordingMessageBox.h"
#include "console/main/frmAbout.h"
#include "console/main/frmSearchAudio.h"
#include "platform/com/Registry.h"
#include "platform/toolkit/BrowseForFolderModule.h"
#include "platform/toolkit/ListBox.h"
#include "platform/toolkit/Shell.h"
#include "tests/fixtures/TestFixtures.h"

namespace {

// A registry of the test's own, named by COM_REGISTRY while it lives, with values set through the
// registry layer.
class TestRegistry {
  public:
    // Creates the key when it is missing, then stores exactly the bytes given, so a terminating
    // zero is in the value only if the caller put it in `bytes`. A failed ASSERT in here returns
    // from this helper alone: the test is marked failed but goes on.
    void SetValue(const std::string& key, const std::string& name, DWORD type, const std::string& bytes) {
        HKEY handle = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(handle, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
        RegCloseKey(handle);
    }
    const std::filesystem::path& Folder() const { return m_registry.Dir(); }

  private:
    fixtures::CTempRegistry m_registry;
};

// Records the paths the code under test asks to start, so that no program is launched. The starter
// is process-wide, so the earlier one is kept and put back when this object dies.
class ProgramStarts {
  public:
    ProgramStarts() {
        // The lambda holds `this`, so the object must stay where it is while installed. Returning
        // true reports each start as successful.
        m_previous = SetProgramStarter([this](const std::string& path) {
            started.push_back(path);
            return true;
        });
    }
    ~ProgramStarts() { SetProgramStarter(std::move(m_previous)); }
    std::vector<std::string> started;

  private:
    ProgramStarter m_previous;
};

}  // namespace

// Three of the four files count as audio: endings match in either case, subfolders are searched,
// and readme.txt is passed over.
TEST(SearchAudioTest, FoundFilesGoToThePlaylistWithTheSearchDisplayTexts) {
    fixtures::CTempFolder music;
    std::filesystem::create_directories(music.Path() / "deeper");
    for (const char* name : {"Track.MP3", "Loud.WAV", "readme.txt", "deeper/Calm.ogg"})
        fixtures::CTempFolder::Write(music / name, "x");
    ListBox lstAudio;
    ListBox lstPath;
    auto* window = new frmSearchAudio(lstAudio, lstPath);
    std::vector<std::string> starts;
    std::vector<std::string> titles;
    FolderPicker previous = SetFolderPicker([&](const std::string& start, QWidget*, const std::string& title) {
        starts.push_back(start);
        titles.push_back(title);
        return music.Path().string();
    });
    window->cmdSearch_Click();
    ASSERT_EQ(window->lstFoundAudios->count(), 3);
    EXPECT_EQ(window->LastSearchFolder, music.Path().string());
    window->cmdSearch_Click();
    EXPECT_EQ(window->lstFoundAudios->count(), 3) << "a new search clears the list and the search object";
    // The second search opens its picker at the folder chosen by the first, which LastSearchFolder
    // carries over.
    EXPECT_EQ(starts, (std::vector<std::string>{"", music.Path().string()}));
    EXPECT_EQ(titles, (std::vector<std::string>(2, "Add folder with audio files to playlist")));

    window->lstFoundAudios->item(0)->setSelected(true);
    window->cmdAddSelected_Click();
    EXPECT_EQ(lstPath.ListCount(), 1);
    EXPECT_FALSE(window->isVisible());
    // Adding all does not skip the file already added by the selection: 1 + 3 gives 4 entries.
    window->cmdAddAll_Click();
    ASSERT_EQ(lstPath.ListCount(), 4);
    // Entry 0 came from the selection, entries 1 to 3 from adding all. They are sorted because the
    // test relies on no order of the folder walk.
    std::vector<std::string> texts;
    for (LONG i = 1; i < 4; ++i) texts.push_back(lstAudio.List(i));
    std::sort(texts.begin(), texts.end());
    // Track.MP3 gets its format name in upper case, while Loud.WAV does not.
    EXPECT_EQ(texts,
              (std::vector<std::string>{"Calm (Ogg Vorbis file)", "Loud (unknown audio format)", "Track (MP3 file)"}));
    EXPECT_EQ(lstPath.List(0), window->lstFoundAudios->item(0)->text().toStdString());

    SetFolderPicker([](const std::string&, QWidget*, const std::string&) { return std::string(); });
    window->cmdSearch_Click();
    EXPECT_EQ(window->lstFoundAudios->count(), 3) << "a cancelled pick changes nothing";
    SetFolderPicker(std::move(previous));
    delete window;
}

TEST(AboutBoxTest, ShowsTitleAndVersion) {
    frmAbout about;
    EXPECT_EQ(about.windowTitle().toStdString(), "About Spinvale");
    EXPECT_EQ(about.lblTitle->text().toStdString(), "Spinvale");
    EXPECT_EQ(about.lblVersion->text().toStdString(), "Version 1.0.0");
}

TEST(AboutBoxTest, KeyValueReadsTextWithoutItsTerminatingZero) {
    TestRegistry registry;
    // The length 4 is given because a string built from the bare literal would stop at the zero
    // and store three bytes.
    registry.SetValue("SOFTWARE\\Test", "zero", REG_SZ, std::string("abc\0", 4));
    registry.SetValue("SOFTWARE\\Test", "whole", REG_SZ, "abc");
    // The four bytes are little-endian: 1A 02 00 00 is 0x21A, which is shown with four hex digits
    // as &h021A.
    registry.SetValue("SOFTWARE\\Test", "number", REG_DWORD, std::string("\x1A\x02\x00\x00", 4));
    const struct {
        const char* name;
        bool found;
        const char* text;
    } rows[] = {{"zero", true, "abc"}, {"whole", true, "abc"}, {"number", true, "&h021A"}, {"missing", false, ""}};
    for (const auto& row : rows) {
        std::string value;
        EXPECT_EQ(GetKeyValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", row.name, value), row.found) << row.name;
        EXPECT_EQ(value, row.text) << row.name;
    }
    // A failed lookup empties the output instead of leaving the caller's old text in it.
    std::string value = "kept";
    EXPECT_FALSE(GetKeyValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nothing", "x", value));
    EXPECT_EQ(value, "");
}

TEST(AboutBoxTest, TheLookupReadsARegistryTheUserCannotWrite) {
    TestRegistry registry;
    registry.SetValue("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO", "PATH", REG_SZ, std::string("/opt/msinfo\0", 12));
    const std::filesystem::path file = registry.Folder() / "registry";
    // The rights are taken away after SetValue, which still has to write. The folder loses its
    // write bit too, so that no file can be created or replaced in it.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(registry.Folder().c_str(), 0555), 0);
    // The lookup runs in a child without the rights to write the file: a user's own, or
    // nobody's when the tests run as the superuser (who may write any file).
    pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The group is given up first, since a process that has dropped its superuser id may no
        // longer change its group. The exit codes tell the parent the outcome: 3 rights not
        // dropped, 2 key opened for writing, 1 wrong lookup, 0 success. _exit keeps the child from
        // running the parent's exit handlers and flushing its copied output buffers.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO", 0, KEY_SET_VALUE, &key) !=
            ERROR_ACCESS_DENIED)
            ::_exit(2);
        std::string value;
        bool found = GetKeyValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO", "PATH", value);
        ::_exit(found && value == "/opt/msinfo" ? 0 : 1);
    }
    int status = 0;
    // The parent waits before it restores the rights, otherwise the child could find the file
    // writable. The restored rights let the temporary folder be removed afterwards.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(registry.Folder().c_str(), 0700);
    ::chmod(file.c_str(), 0600);
    // WEXITSTATUS has a meaning only for a child that exited, not for one ended by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 3) << "the child could not give up the superuser's rights";
    EXPECT_NE(WEXITSTATUS(status), 2) << "the registry file is writable after all";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the lookup failed on a registry it may only read";
}

TEST(AboutBoxTest, SystemInformationToolFromTheRegistryOrAMessage) {
    RecordingMessageBox boxes;
    ProgramStarts starts;
    {
        TestRegistry registry;
        frmAbout about;
        about.cmdSysInfo_Click();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "System Information Is Unavailable At This Time");
        EXPECT_EQ(boxes.boxes[0].caption, "Spinvale");
        EXPECT_TRUE(starts.started.empty());

        // Only the folder value, and no tool in it: the same message.
        registry.SetValue("SOFTWARE\\Microsoft\\Shared Tools Location", "MSINFO", REG_SZ,
                          registry.Folder().string() + std::string(1, '\0'));
        about.cmdSysInfo_Click();
        EXPECT_EQ(boxes.boxes.size(), 2u);
        // The folder value alone starts nothing; once the tool's file exists in that folder, its
        // full path is started.
        fixtures::CTempFolder::Write((registry.Folder() / "MSINFO32.EXE").string(), "x");
        about.cmdSysInfo_Click();
        EXPECT_EQ(starts.started, std::vector<std::string>{(registry.Folder() / "MSINFO32.EXE").string()});

        // The PATH value wins over the folder value, which is still set. It is started although
        // the test puts no file at that path.
        registry.SetValue("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO", "PATH", REG_SZ, "/opt/msinfo");
        about.cmdSysInfo_Click();
        EXPECT_EQ(starts.started.back(), "/opt/msinfo");
        EXPECT_EQ(boxes.boxes.size(), 2u);
    }
}
