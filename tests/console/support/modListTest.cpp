/*
 * Runs SaveList and LoadList on real files in a temporary folder, with two list boxes that form
 * one playlist: row i of the first is the shown text, row i of the second its path. Many tests
 * fill the pair, save, clear, load and compare rows, while others write the file's bytes directly
 * to control line ends, encoding or a cut-off end. Errors arrive as recorded message boxes, so
 * tests check the lists and the boxes together. The later tests turn to odd file types and to size
 * and memory limits.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QMetaObject>
#include <QTimer>
#include <chrono>
#include <string>
#include <vector>

#include "RecordingMessageBox.h"
#include "console/support/modList.h"
#include "platform/toolkit/Errors.h"
#include "tests/fixtures/TestFixtures.h"

namespace {

struct Entry {
    std::string display;
    std::string path;
    friend bool operator==(const Entry&, const Entry&) = default;
    // GoogleTest finds this by argument lookup, so a failed comparison prints both texts instead
    // of raw bytes.
    friend void PrintTo(const Entry& e, std::ostream* os) { *os << "{\"" << e.display << "\", \"" << e.path << "\"}"; }
};

class ListFileTest : public testing::Test {
  protected:
    // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
    // with a partly filled pair.
    void Fill(const std::vector<Entry>& entries) {
        for (const Entry& e : entries) {
            ASSERT_EQ(display.AddItem(e.display), S_OK);
            ASSERT_EQ(paths.AddItem(e.path), S_OK);
        }
    }
    std::vector<Entry> Entries() const {
        // An EXPECT, because ASSERT cannot be used in a function that returns a value. After a
        // mismatch the loop still follows the display count.
        EXPECT_EQ(display.ListCount(), paths.ListCount()) << "the pair lost its pairing";
        std::vector<Entry> entries;
        for (LONG i = 0; i < display.ListCount(); ++i) entries.push_back({display.List(i), paths.List(i)});
        return entries;
    }
    void ClearLists() {
        display.Clear();
        paths.Clear();
    }

    fixtures::CTempFolder folder;
    // Has to stay below folder: members are initialized in declaration order and this one uses the
    // folder's path.
    std::string file = folder / "default.svl";
    ListBox display;
    ListBox paths;
    RecordingMessageBox boxes;
};

const std::vector<Entry> kThree = {
    {"one (MP3 file)", "/music/one.mp3"},
    {"two (Wav file)", "/music/two.wav"},
    {"three (Ogg Vorbis file)", "/music/three.ogg"},
};

TEST_F(ListFileTest, SaveWritesTwoCrLfLinesPerEntryDisplayFirst) {
    Fill(kThree);
    SaveList(display, paths, file);
    EXPECT_EQ(fixtures::CTempFolder::Read(file),
              "one (MP3 file)\r\n/music/one.mp3\r\ntwo (Wav file)\r\n/music/two.wav\r\n"
              "three (Ogg Vorbis file)\r\n/music/three.ogg\r\n");
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(folder.EntryCount(), 1u) << "no temporary file is left behind";
}

TEST_F(ListFileTest, AnEmptyPairIsAnEmptyFileAndReadsBackAsNothing) {
    // The old line shows that saving nothing still replaces the file. If the save were skipped,
    // this text would remain and the load would find a display line without a path.
    fixtures::CTempFolder::Write(file, "old contents\r\n");
    SaveList(display, paths, file);
    EXPECT_EQ(fixtures::CTempFolder::Read(file), "");
    LoadList(display, paths, file);
    EXPECT_TRUE(Entries().empty());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ListFileTest, EveryTextComesBackAsTheSameSingleEntry) {
    // Commas and quotes would upset a format that splits or quotes fields. The empty pair is
    // stored as two blank lines, and the entry after it would shift or vanish if the reader
    // skipped blank lines.
    const std::vector<Entry> rows = {
        {"Artist, Title (MP3 file)", "/music/Artist, Title.mp3"},
        {"\"Quoted\" name", "/music/\"Quoted\".wav"},
        {"  leading and trailing  ", " /music/spaced .mp3 "},
        {"Café (MP3 file)", "/music/Café.mp3"},
        {"Łódź", "/muzyka/Łódź.ogg"},
        {"日本 (Wav file)", "/音楽/日本.wav"},
        {"Tab\there & ampersand", "/music/a;b|c.mp3"},
        {"", ""},
        {"after the empty pair", "/music/last.mp3"},
    };
    Fill(rows);
    SaveList(display, paths, file);
    ClearLists();
    LoadList(display, paths, file);
    std::vector<Entry> back = Entries();
    // Stops here on a wrong count, since the loop below indexes back by the positions of rows.
    ASSERT_EQ(back.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(back[i], rows[i]) << "row " << i << " \"" << rows[i].display << "\"";
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ListFileTest, BytesThatAreNotUtf8ComeBackByteForByte) {
    // An old list in Latin-1, a name in another encoding, a name cut in the middle of a character.
    const std::string bytes =
        "Caf\xE9 (MP3 file)\r\n/music/Caf\xE9.mp3\r\n"
        "\x93\xFA\x96\x7B (Wav file)\r\n/\x89\xB9\x8Ay/\x93\xFA\x96\x7B.wav\r\n"
        "cut \xE2\x82\r\n/music/cut \xE2\x82.ogg\r\n";
    fixtures::CTempFolder::Write(file, bytes);
    LoadList(display, paths, file);
    ASSERT_EQ(paths.ListCount(), 3);
    EXPECT_EQ(paths.List(0), "/music/Caf\xE9.mp3");
    EXPECT_EQ(display.List(1), "\x93\xFA\x96\x7B (Wav file)");
    // Saving what was loaded and comparing whole files covers the rows and halves that are not
    // checked one by one above.
    const std::string copy = folder / "copy.svl";
    SaveList(display, paths, copy);
    EXPECT_EQ(fixtures::CTempFolder::Read(copy), bytes);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ListFileTest, LoadingAppendsAfterWhatTheListsHold) {
    Fill(kThree);
    SaveList(display, paths, file);
    ClearLists();
    Fill({{"kept", "/kept.mp3"}});
    LoadList(display, paths, file);
    // The second load must add the same three rows again: 1 kept + 3 + 3 = 7, with no merging of
    // duplicates.
    LoadList(display, paths, file);
    std::vector<Entry> expected = {{"kept", "/kept.mp3"}};
    expected.insert(expected.end(), kThree.begin(), kThree.end());
    expected.insert(expected.end(), kThree.begin(), kThree.end());
    EXPECT_EQ(Entries(), expected);
}

TEST_F(ListFileTest, AMissingFileShowsOneErrorAndChangesNothing) {
    Fill({{"kept", "/kept.mp3"}});
    LoadList(display, paths, folder / "missing.svl");
    // Must be an ASSERT, because the next lines read the first box.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Error");
    EXPECT_EQ(boxes.boxes[0].text, "File not found");
    EXPECT_EQ(boxes.boxes[0].flags, MB_OK | MB_ICONEXCLAMATION);
    EXPECT_EQ(Entries(), (std::vector<Entry>{{"kept", "/kept.mp3"}}));

    // The next load works as usual.
    boxes.boxes.clear();
    ClearLists();
    Fill(kThree);
    SaveList(display, paths, file);
    ClearLists();
    LoadList(display, paths, file);
    EXPECT_EQ(Entries(), kThree);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ListFileTest, ALastDisplayLineWithoutItsPathIsDroppedAndReported) {
    // Five lines make two whole pairs and one line over. The pairs read before the problem stay in
    // the lists, and the error comes in addition to them.
    fixtures::CTempFolder::Write(file, "one\r\n/one.mp3\r\ntwo\r\n/two.mp3\r\nlonely\r\n");
    LoadList(display, paths, file);
    EXPECT_EQ(Entries(), (std::vector<Entry>{{"one", "/one.mp3"}, {"two", "/two.mp3"}}));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Error");
    EXPECT_EQ(boxes.boxes[0].text, "Input past end of file");
}

TEST_F(ListFileTest, HandEditedLineEndsAreRead) {
    struct Row {
        const char* name;
        std::string bytes;
    };
    // A lone CR, a lone LF and a CRLF each end one line. The CRLF must count once, or a blank line
    // would slip in and pair "two" with an empty path. A missing end on the last line is no error,
    // unlike a missing path line.
    const Row rows[] = {
        {"LF only", "one\n/one.mp3\ntwo\n/two.mp3\n"},
        {"no end on the last line", "one\r\n/one.mp3\r\ntwo\r\n/two.mp3"},
        {"mixed", "one\r/one.mp3\ntwo\r\n/two.mp3\r\n"},
    };
    for (const Row& row : rows) {
        ClearLists();
        fixtures::CTempFolder::Write(file, row.bytes);
        LoadList(display, paths, file);
        EXPECT_EQ(Entries(), (std::vector<Entry>{{"one", "/one.mp3"}, {"two", "/two.mp3"}})) << row.name;
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ListFileTest, LoadingDoesNotLetOtherHandlersRunInTheMiddle) {
    Fill(kThree);
    SaveList(display, paths, file);
    ClearLists();
    // A handler waiting in the event queue (a timer tick, a click) that edits the playlist.
    bool ran = false;
    // The queued call waits in the event queue and runs only if something processes events. If
    // LoadList did so, the added display row would have no path beside it and later pairs would be
    // shifted by one.
    QMetaObject::invokeMethod(
        &display,
        [&] {
            ran = true;
            display.AddItem("intruder");
        },
        Qt::QueuedConnection);
    LoadList(display, paths, file);
    EXPECT_FALSE(ran);
    EXPECT_EQ(Entries(), kThree);
}

TEST_F(ListFileTest, AFailedWriteLeavesTheOldFileWhole) {
    // Writes half of what it is given, then reports a full disk.
    class FullDisk : public SaveFile {
      public:
        HRESULT Write(std::string_view bytes) override {
            SaveFile::Write(bytes.substr(0, bytes.size() / 2));
            return CTL_E_DISKFULL;
        }
    };
    Fill(kThree);
    SaveList(display, paths, file);
    const std::string old = fixtures::CTempFolder::Read(file);
    // The lists now hold four entries and the file three, so a save that got through would change
    // the bytes compared below.
    Fill({{"four", "/music/four.mp3"}});
    FullDisk full;
    SaveList(display, paths, file, full);
    EXPECT_EQ(fixtures::CTempFolder::Read(file), old);
    EXPECT_EQ(folder.EntryCount(), 1u) << "the half-written temporary file is gone";
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Error");
    EXPECT_EQ(boxes.boxes[0].text, "Disk full");

    SaveList(display, paths, file);
    ClearLists();
    LoadList(display, paths, file);
    EXPECT_EQ(Entries().size(), 4u) << "the next save works";
}

TEST_F(ListFileTest, ATargetInAFolderThatCannotExistIsReported) {
    // A regular file stands where the path needs a folder. That fails for every user, root
    // included, which a folder without write permission would not.
    std::string plain = folder / "plain";
    fixtures::CTempFolder::Write(plain, "x");
    Fill(kThree);
    SaveList(display, paths, plain + "/list.svl");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Path not found");
    EXPECT_EQ(fixtures::CTempFolder::Read(plain), "x");
}

TEST_F(ListFileTest, AnEntryWithALineBreakIsNeverWritten) {
    // One break is in a path and one in a display text, and the second is a lone CR, which the
    // loader also takes as a line end. Either one drops both halves of its entry, since a stray
    // break would shift each pair after it.
    Fill({{"one", "/one.mp3"}, {"two", "/odd\nname.mp3"}, {"three\r", "/three.mp3"}, {"four", "/four.mp3"}});
    SaveList(display, paths, file);
    EXPECT_EQ(fixtures::CTempFolder::Read(file), "one\r\n/one.mp3\r\nfour\r\n/four.mp3\r\n");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Error");
    EXPECT_NE(boxes.boxes[0].text.find("2 entries were not saved"), std::string::npos) << boxes.boxes[0].text;
    ClearLists();
    LoadList(display, paths, file);
    EXPECT_EQ(Entries(), (std::vector<Entry>{{"one", "/one.mp3"}, {"four", "/four.mp3"}}));
}

TEST_F(ListFileTest, AFullListTakesWhatFitsInBothHalves) {
    // Leaves exactly one free row in each list: the pair "a" fits, and "b" must go into neither
    // half.
    std::vector<std::string> filler(ListBox::kMaxEntries - 1, "x");
    ASSERT_EQ(display.AddItems(filler), S_OK);
    ASSERT_EQ(paths.AddItems(filler), S_OK);
    fixtures::CTempFolder::Write(file, "a\r\n/a\r\nb\r\n/b\r\n");
    LoadList(display, paths, file);
    EXPECT_EQ(display.ListCount(), ListBox::kMaxEntries);
    EXPECT_EQ(paths.ListCount(), ListBox::kMaxEntries);
    EXPECT_EQ(display.List(ListBox::kMaxEntries - 1), "a");
    EXPECT_EQ(paths.List(ListBox::kMaxEntries - 1), "/a");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Out of memory");
}

}  // namespace

namespace {

constexpr const char* kNotARegularFile =
    "Path/File access error: not a regular file (a folder, device, pipe or socket)";

// Every road into a list file over names that are no list ends in its error at once: the
// lists stay as they were and the named thing is left as it is.
TEST_F(ListFileTest, LoadAndSaveRefuseWhatIsNotARegularFileAtOnce) {
    Fill(kThree);
    const std::vector<fixtures::OddFile> odd = fixtures::MakeOddFiles(folder.Path().string());
    ASSERT_EQ(odd.size(), 4u);
    for (const fixtures::OddFile& row : odd) {
        for (bool save : {false, true}) {
            const std::string which = std::string(save ? "save to " : "load of ") + row.what;
            boxes.boxes.clear();
            // Opening a FIFO without a writer can block, and reading /dev/zero never reaches an
            // end. The time limit judges only calls that return; a real hang would stop the test
            // here.
            const auto started = std::chrono::steady_clock::now();
            if (save)
                SaveList(display, paths, row.path);
            else
                EXPECT_EQ(LoadList(display, paths, row.path), E_NOT_REGULAR_FILE) << which;
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << which;
            // Holds after the saves too, and shows that the refused loads before them added
            // nothing.
            EXPECT_EQ(Entries(), kThree) << which;
            ASSERT_EQ(boxes.boxes.size(), 1u) << which;
            EXPECT_EQ(boxes.boxes[0].text, kNotARegularFile) << which;
        }
    }
    struct stat st {};
    // Uses lstat so that a symbolic link put in the FIFO's place would be noticed, not followed.
    ASSERT_EQ(::lstat((folder / "fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was not replaced";
    EXPECT_EQ(std::filesystem::read_symlink(folder / "device-link"), "/dev/zero") << "the link still names the device";
    ASSERT_EQ(::stat("/dev/zero", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_TRUE(std::filesystem::is_empty(folder / "folder"));
    EXPECT_EQ(folder.EntryCount(), 3u) << "no temporary file is left";
}

TEST_F(ListFileTest, AFileLargerThanAFullListCanHoldIsNotRead) {
    Fill(kThree);
    // One byte over the limit is enough to be refused. The valid entry at the start would show up
    // as a fourth row if the file were read in part.
    ASSERT_TRUE(fixtures::MakeSparseFile(file, static_cast<long long>(kMaxListFileBytes) + 1, "one\r\n/one.mp3\r\n"));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(LoadList(display, paths, file), CTL_E_OUTOFMEMORY);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(Entries(), kThree);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Out of memory");
}

// A list file the process has no memory for (a low `ulimit -v`) is reported as out of memory
// and the program goes on; nothing is appended.
TEST_F(ListFileTest, ALoadWithoutTheMemoryForItIsReportedAndTheProgramGoesOn) {
    if (!fixtures::kMemoryLimitsWork) GTEST_SKIP() << "the sanitizer's allocator cannot run out of address space";
    Fill(kThree);
    // A file above kMaxListFileBytes is refused with the same error code, so this test reaches the
    // allocation failure only while 64 MB is within that limit.
    ASSERT_TRUE(fixtures::MakeSparseFile(file, 64LL << 20, "one\r\n/one.mp3\r\n"));
    // The allowance is 16 MB for a 64 MB file. The checks return numbers instead of using EXPECT,
    // because the number is what comes back as the status.
    const int status = fixtures::RunUnderMemoryLimit(16u << 20, [&] {
        if (LoadList(display, paths, file) != CTL_E_OUTOFMEMORY) return 1;
        if (display.ListCount() != 3 || paths.ListCount() != 3) return 2;
        if (boxes.boxes.size() != 1 || boxes.boxes[0].text != "Out of memory") return 3;
        return 0;
    });
    EXPECT_EQ(status, 0) << "-1: the load ended the process; 1 to 3: see the checks above";
}

TEST_F(ListFileTest, ASaveWithoutTheMemoryForItIsReportedAndTheOldFileKept) {
    if (!fixtures::kMemoryLimitsWork) GTEST_SKIP() << "the sanitizer's allocator cannot run out of address space";
    // About 20 MB of list text.
    std::vector<std::string> texts(20000, std::string(500, 'a'));
    // 20000 rows of 500 characters in two lists are 20,000,000 bytes, plus 80,000 for the line
    // ends. The lists are filled before the limit applies, so the 4 MB allowance has to serve the
    // save alone.
    ASSERT_EQ(display.AddItems(texts), S_OK);
    ASSERT_EQ(paths.AddItems(texts), S_OK);
    fixtures::CTempFolder::Write(file, "old");
    const int status = fixtures::RunUnderMemoryLimit(4u << 20, [&] {
        SaveList(display, paths, file);
        if (boxes.boxes.size() != 1 || boxes.boxes[0].text != "Out of memory") return 1;
        return 0;
    });
    EXPECT_EQ(status, 0) << "-1: the save ended the process; 1: it was not reported";
    // Checked outside the limited run, on the file that run left on disk.
    EXPECT_EQ(fixtures::CTempFolder::Read(file), "old");
    EXPECT_EQ(folder.EntryCount(), 1u);
}

}  // namespace
