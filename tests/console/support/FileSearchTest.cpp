/*
 * Checks the wildcard matcher, the folder name order and cFileSearch, which walks folders and
 * collects matching paths. The order tests hand the search a ScriptedLister, a tree in memory that
 * also records which folders were asked for. The disk tests build a temporary tree for each test
 * and use a search made without a lister. Found files and paths pile up in the search object from
 * call to call, so a test that searches twice either expects the sum or calls ResetSearch between.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "console/support/Like.h"
#include "console/support/cFileSearch.h"

namespace fs = std::filesystem;

namespace {

// Case is ignored inside brackets too: [a-c] takes B and [!a-c] refuses A. A hyphen at either end
// of a bracket, and *, ? or # within one, stand for themselves. An empty [] matches no character,
// so a[]b fits ab, while [!] takes one character. An unclosed bracket or a backward range such as
// [z-a] is no error, just no match. Blanks count: " *.wav" does not fit a.wav.
TEST(Like, MatchesTheToolkitsWildcards) {
    struct Row {
        const char* pattern;
        const char* text;
        bool matches;
    } rows[] = {
        {"*.mp3", "Song.MP3", true},
        {"*.mp3", "a.wav", false},
        {" *.wav", "a.wav", false},
        {"*.MP3", "song.mp3", true},
        {"?", "x", true},
        {"?", "", false},
        {"?", "xy", false},
        {"#", "7", true},
        {"#", "x", false},
        {"track##.wav", "track07.WAV", true},
        {"track##.wav", "track7.wav", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "Bx", true},
        {"[a-c]x", "dx", false},
        {"[!a-c]x", "dx", true},
        {"[!a-c]x", "ax", false},
        {"[!a-c]x", "Ax", false},
        {"[-z]", "-", true},
        {"[z-]", "-", true},
        {"[*?#]", "#", true},
        {"[*?#]", "5", false},
        {"[[]x", "[x", true},
        {"a[]b", "ab", true},
        {"[!]", "q", true},
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"**", "abc", true},
        {"a*b*c", "a-long-name-with-b-and-then-c", true},
        {"a*b*c", "a-long-name-with-b-and-then-d", false},
        {"*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"[", "[", false},
        {"*.mp[3", "x.mp3", false},
        {"[z-a]", "m", false},
        {"ÄRGER*", "ärger.mp3", true},
        {"*.mp3", "", false},
    };
    // The row with many *a parts and a final b also guards the running time: a matcher that tried
    // each way of sharing the long run of a among the stars would need a huge number of steps to
    // say no.
    for (const Row& row : rows) {
        EXPECT_EQ(LikeText(row.text, row.pattern), row.matches) << '"' << row.pattern << "\" vs \"" << row.text << '"';
    }
}

// Empty text gives no pieces, but a separator has a piece on both sides even when these are empty:
// "a;" gives "a" and "". Blanks after a semicolon stay in the piece, which is why joining gives
// back the exact text.
TEST(FilePatterns, SplitAndJoinKeepEveryPiece) {
    struct Row {
        const char* text;
        std::vector<std::string> pieces;
    } rows[] = {
        {"", {}},          {"*.mp3", {"*.mp3"}}, {"a;;b", {"a", "", "b"}},
        {"a;", {"a", ""}}, {";", {"", ""}},      {"*.mp3; *.wav", {"*.mp3", " *.wav"}},
    };
    for (const Row& row : rows) {
        // No search is run on this object, so it needs no lister.
        cFileSearch search(nullptr);
        search.SetFilePatterns(row.text);
        EXPECT_EQ(search.FilePatterns(), row.pieces) << '"' << row.text << '"';
        EXPECT_EQ(search.GetFilePatterns(), row.text) << '"' << row.text << '"';
        search.SetPathPatterns(row.text);
        EXPECT_EQ(search.PathPatterns(), row.pieces) << '"' << row.text << '"';
        EXPECT_EQ(search.GetPathPatterns(), row.text) << '"' << row.text << '"';
    }
}

// A lister serving a scripted tree, in the order given, and counting the listings.
class ScriptedLister final : public IFolderLister {
  public:
    // Keys end in a slash, the form in which the search asks for a folder; the entries hold bare
    // names.
    std::map<std::string, std::vector<FolderEntry>> folders;
    std::vector<std::string> listed;
    std::vector<FolderEntry> List(const std::string& folder) override {
        // Noted before the lookup, so a request for a folder that is not in the tree shows up as
        // well.
        listed.push_back(folder);
        auto it = folders.find(folder);
        return it == folders.end() ? std::vector<FolderEntry>{} : it->second;
    }
};

using Kind = FolderEntry::Kind;

// Files and folders are interleaved in the listing of A/, so a result with the files first comes
// from the search and not from the lister. The pointer is shared so that a test can read the
// record after the search.
std::shared_ptr<ScriptedLister> TreeABC() {
    auto lister = std::make_shared<ScriptedLister>();
    lister->folders["A/"] = {{"B", Kind::Folder}, {"x.mp3", Kind::File}, {"C", Kind::Folder}, {"n.txt", Kind::File}};
    lister->folders["A/B/"] = {{"y.mp3", Kind::File}, {"D", Kind::Folder}};
    lister->folders["A/B/D/"] = {{"w.MP3", Kind::File}};
    lister->folders["A/C/"] = {{"z.mp3", Kind::File}};
    return lister;
}

TEST(FileSearchOrder, OwnFilesFirstThenSubfoldersDepthFirst) {
    // With or without the final slash the folder must give the same paths, with no doubled slash
    // and the first listing asked for as A/.
    for (const char* folder : {"A", "A/"}) {
        auto lister = TreeABC();
        cFileSearch search(lister);
        search.SetFilePatterns("*.mp3");
        search.FindFilesWithPatterns(folder, true);
        EXPECT_EQ(search.FoundFiles(), (std::vector<std::string>{"A/x.mp3", "A/B/y.mp3", "A/B/D/w.MP3", "A/C/z.mp3"}))
            << folder;
        EXPECT_EQ(search.FilesFound(), 4) << folder;
        // D is listed before C, which shows the depth-first walk, and no folder is listed twice.
        EXPECT_EQ(lister->listed, (std::vector<std::string>{"A/", "A/B/", "A/B/D/", "A/C/"})) << folder;
    }
}

TEST(FileSearchOrder, WithoutSubfoldersOnlyTheFolderIsListed) {
    auto lister = TreeABC();
    cFileSearch search(lister);
    // FindFiles takes its pattern as an argument. "*" would fit B and C by name, but folders are
    // not reported as files.
    search.FindFiles("A", "*", false);
    EXPECT_EQ(search.FoundFiles(), (std::vector<std::string>{"A/x.mp3", "A/n.txt"}));
    EXPECT_EQ(lister->listed, (std::vector<std::string>{"A/"}));
}

TEST(FileSearchOrder, PathsComeBeforeTheFoldersInside) {
    cFileSearch search(TreeABC());
    search.FindPaths("A/", true);
    // Found folders carry no final slash, although they are listed with one.
    EXPECT_EQ(search.FoundPaths(), (std::vector<std::string>{"A/B", "A/B/D", "A/C"}));
    search.ResetSearch();
    search.FindPaths("A", false);
    EXPECT_EQ(search.FoundPaths(), (std::vector<std::string>{"A/B", "A/C"}));
}

TEST(FileSearchOrder, PathPatternsCountEachMatch) {
    cFileSearch search(TreeABC());
    search.SetPathPatterns("*/b*;A/?;*D");
    search.FindPathsWithPatterns("A", true);
    // A/B matches the first two patterns, A/B/D the first and third, A/C the second; the
    // unmatched A/B is still searched.
    EXPECT_EQ(search.FoundPaths(), (std::vector<std::string>{"A/B", "A/B", "A/B/D", "A/B/D", "A/C"}));
    // The count follows the entries, repeats included: 2 for A/B, 2 for A/B/D and 1 for A/C.
    EXPECT_EQ(search.PathsFound(), 5);
}

TEST(FileSearchResults, SearchesAppendUntilAReset) {
    cFileSearch search(TreeABC());
    search.SetFilePatterns("x*;z*");
    search.FindFilesWithPatterns("A", false);
    // The second search adds z.mp3 behind the x.mp3 of the first.
    search.FindFilesWithPatterns("A/C", false);
    EXPECT_EQ(search.FoundFiles(), (std::vector<std::string>{"A/x.mp3", "A/C/z.mp3"}));
    // Leaves some paths behind, so that the reset has both kinds of result to clear.
    search.FindPaths("A", false);

    search.ResetSearch();
    EXPECT_EQ(search.FilesFound(), 0);
    EXPECT_EQ(search.PathsFound(), 0);
    EXPECT_EQ(search.GetFilePatterns(), "x*;z*");
    search.SetPathPatterns("*");
    // A plain reset keeps the patterns; passing true drops them as well.
    search.ResetSearch(true);
    EXPECT_TRUE(search.FilePatterns().empty());
    EXPECT_TRUE(search.PathPatterns().empty());
    search.FindFilesWithPatterns("A", true);
    EXPECT_EQ(search.FilesFound(), 0) << "no patterns match nothing";
}

TEST(FileSearchResults, BadIndexesAndWrittenCounts) {
    cFileSearch search(TreeABC());
    search.FindFiles("A", "*.mp3", false);
    std::string path = "kept";
    // Indexes start at 0, so the count itself is one past the end. A refused index leaves the
    // caller's string as it was, hence "kept" below.
    EXPECT_EQ(search.File(search.FilesFound(), &path), DISP_E_BADINDEX);
    EXPECT_EQ(search.File(-1, &path), DISP_E_BADINDEX);
    EXPECT_EQ(search.Path(0, &path), DISP_E_BADINDEX);
    EXPECT_EQ(path, "kept");
    // FileSize has no error code to give: a bad index reads as 0, just like an empty file.
    EXPECT_EQ(search.FileSize(search.FilesFound()), 0);
    EXPECT_EQ(search.FileSize(-1), 0);
    ASSERT_EQ(search.File(0, &path), S_OK);
    EXPECT_EQ(path, "A/x.mp3");

    // Raising the count from 1 to 3 pads the list with two empty paths, and the next file found
    // goes behind them as number 4. A negative count empties the list.
    search.SetFilesFound(3);
    EXPECT_EQ(search.FoundFiles(), (std::vector<std::string>{"A/x.mp3", "", ""}));
    search.FindFiles("A/C", "*", false);
    EXPECT_EQ(search.FilesFound(), 4);
    EXPECT_EQ(search.FoundFiles().back(), "A/C/z.mp3");
    search.SetFilesFound(-5);
    EXPECT_TRUE(search.FoundFiles().empty());
}

TEST(FileSearchResults, AnEmptyFolderNameFindsNothing) {
    auto lister = TreeABC();
    // If the empty name were turned into "/" by adding the slash, this entry would be found.
    lister->folders["/"] = {{"root.mp3", Kind::File}};
    cFileSearch search(lister);
    search.FindFiles("", "*", true);
    search.FindPaths("", true);
    EXPECT_EQ(search.FilesFound(), 0);
    EXPECT_EQ(search.PathsFound(), 0);
    EXPECT_TRUE(lister->listed.empty());
}

// A temporary folder tree on the real file system.
class FileSearchOnDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep runs side by side apart; removing the folder first
        // clears what an earlier run with the same id may have left.
        m_root = fs::temp_directory_path() / ("filesearch-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    void TearDown() override { fs::remove_all(m_root); }

    // Creates the missing parent folders, writes the given number of bytes and returns the full
    // path.
    std::string Make(const std::string& relative, size_t bytes = 1) {
        fs::path path = m_root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << std::string(bytes, 'x');
        return path.string();
    }
    std::string Root() const { return m_root.string(); }

    fs::path m_root;
};

TEST_F(FileSearchOnDisk, FindsTheAudioPatternsInNameOrder) {
    // Created out of order and with mixed case; the result must follow the names, not the order of
    // creation or of the patterns.
    for (const char* name : {"b.wav", "Song.MP3", "notes.txt", "A.ogg", "c.WMA", "a.mp3"}) Make(name);
    cFileSearch search;
    search.SetFilePatterns("*.mp3;*.wav;*.ogg;*.wma");
    search.FindFilesWithPatterns(Root(), true);
    std::string r = Root() + "/";
    EXPECT_EQ(search.FoundFiles(),
              (std::vector<std::string>{r + "a.mp3", r + "A.ogg", r + "b.wav", r + "c.WMA", r + "Song.MP3"}));
}

TEST_F(FileSearchOnDisk, WalksTheTreeWithFolderFilesFirst) {
    Make("A/x.mp3");
    Make("A/B/y.mp3");
    Make("A/C/z.mp3");
    // An empty folder: it adds a path to the second search but no file to the first.
    fs::create_directories(m_root / "A/B/D");
    cFileSearch search;
    search.FindFiles(Root() + "/A/", "*.mp3", true);
    std::string a = Root() + "/A/";
    EXPECT_EQ(search.FoundFiles(), (std::vector<std::string>{a + "x.mp3", a + "B/y.mp3", a + "C/z.mp3"}));
    search.FindPaths(Root() + "/A", true);
    EXPECT_EQ(search.FoundPaths(), (std::vector<std::string>{a + "B", a + "B/D", a + "C"}));
}

TEST_F(FileSearchOnDisk, LinksToFoldersAreNotFollowed) {
    Make("A/x.mp3");
    Make("A/B/y.mp3");
    // Two of the links lead back up to A and one to its own folder B, so following them would
    // repeat results or go round without end. They are not reported as files or paths either.
    fs::create_directory_symlink(m_root / "A", m_root / "A/loop");
    fs::create_directory_symlink(m_root / "A/B", m_root / "A/B/toB");
    fs::create_directory_symlink(m_root / "A", m_root / "A/B/up");
    cFileSearch search;
    search.FindFiles(Root() + "/A", "*", true);
    std::string a = Root() + "/A/";
    EXPECT_EQ(search.FoundFiles(), (std::vector<std::string>{a + "x.mp3", a + "B/y.mp3"}));
    search.FindPaths(Root() + "/A", true);
    EXPECT_EQ(search.FoundPaths(), (std::vector<std::string>{a + "B"}));
}

TEST_F(FileSearchOnDisk, UnreadableAndSpecialEntriesAreSkipped) {
    Make("A/real.mp3");
    // The target does not exist, so this link is dropped, while the link to the regular file below
    // is reported under its own name.
    fs::create_symlink(m_root / "A/gone.mp3", m_root / "A/dangling.mp3");
    fs::create_symlink(m_root / "A/real.mp3", m_root / "A/linked.mp3");
    // A pipe fits the pattern by name but is no regular file, so it must be left out.
    ASSERT_EQ(mkfifo((m_root / "A/pipe.mp3").c_str(), 0600), 0);
    cFileSearch search;
    search.FindFiles(Root() + "/A", "*.mp3", true);
    search.FindPaths(Root() + "/A", true);
    std::string a = Root() + "/A/";
    EXPECT_EQ(search.FoundFiles(), (std::vector<std::string>{a + "linked.mp3", a + "real.mp3"}));
    EXPECT_TRUE(search.FoundPaths().empty());
}

TEST_F(FileSearchOnDisk, SizesAreSixtyFourBitAndZeroOnceGone) {
    std::string small = Make("small.wav", 1234);
    std::string large = (m_root / "large.wav").string();
    { std::ofstream out(large); }
    // 5 times 2 to the 30th is 5368709120, more than 32 bits can hold.
    const std::uintmax_t fiveGiB = std::uintmax_t{5} << 30;
    fs::resize_file(large, fiveGiB);  // sparse: takes no disk space
    cFileSearch search;
    search.FindFiles(Root(), "*.wav", false);
    ASSERT_EQ(search.FilesFound(), 2);
    EXPECT_EQ(search.FileSize(0), static_cast<std::int64_t>(fiveGiB));
    EXPECT_EQ(search.FileSize(1), 1234);
    // The path stays in the results; the size is read at the time of the call, so it falls from
    // 1234 to 0.
    fs::remove(small);
    EXPECT_EQ(search.FileSize(1), 0);
}

TEST_F(FileSearchOnDisk, AMissingFolderFindsNothing) {
    cFileSearch search;
    search.SetFilePatterns("*");
    // A folder that cannot be listed gives an empty result and no exception.
    search.FindFilesWithPatterns(Root() + "/missing", true);
    search.FindPaths(Root() + "/missing", true);
    EXPECT_EQ(search.FilesFound(), 0);
    EXPECT_EQ(search.PathsFound(), 0);
}

TEST(FolderNameOrder, IgnoresCaseThenBreaksTiesByBytes) {
    std::vector<std::string> names{"b", "B", "a2", "A1", "Zed", "äpfel", "apfel"};
    std::sort(names.begin(), names.end(), FolderNameLess);
    // "B" and "b" are equal without case, so the smaller byte goes first. The first UTF-8 byte of
    // "äpfel" is above the ASCII letters, which puts it behind "Zed" and not beside "apfel".
    EXPECT_EQ(names, (std::vector<std::string>{"A1", "a2", "apfel", "B", "b", "Zed", "äpfel"}));
}

}  // namespace
