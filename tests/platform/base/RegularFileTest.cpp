/*
 * Tests reading and atomically replacing files on disk, each test in a temporary directory of its
 * own. A save goes through AtomicFileWriter as Open, Write and Commit, and its data sits in a
 * temporary file beside the target until Commit renames it. Counting directory entries therefore
 * shows which saves are running, abandoned or finished. Other tests cover paths that are not
 * regular files, the size bound on reads, saving through links, and recognising one file under
 * several names.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/RegularFile.h"
#include "tests/fixtures/TestFixtures.h"

namespace {

class RegularFileTest : public testing::Test {
  protected:
    // Links inside the directory are removed as links; what they point to is not followed.
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    static void Write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Each step runs only if the one before it succeeded, and the first failure is returned. A
    // writer that did not reach Commit goes out of scope without replacing the target.
    static HRESULT Save(const std::string& path, const std::string& bytes) {
        AtomicFileWriter out;
        HRESULT hr = out.Open(path);
        if (SUCCEEDED(hr)) hr = out.Write(bytes);
        if (SUCCEEDED(hr)) hr = out.Commit();
        return hr;
    }
    // Counts direct children only, including names that start with a dot, so a hidden temporary
    // file is counted too.
    std::size_t Entries() const {
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(m_dir), std::filesystem::directory_iterator()));
    }

    // gtest builds a new fixture object for each test, so no test sees another's files.
    std::string m_dir = fixtures::MakeTempDir();
};

TEST_F(RegularFileTest, WhatIsNotARegularFileIsNeitherReadNorReplacedAndNothingWaits) {
    const std::vector<fixtures::OddFile> odd = fixtures::MakeOddFiles(m_dir);
    ASSERT_EQ(odd.size(), 4u);
    for (const fixtures::OddFile& row : odd) {
        const auto started = std::chrono::steady_clock::now();
        AtomicFileWriter out;
        EXPECT_EQ(out.Open(row.path), E_NOT_REGULAR_FILE) << row.what;
        // A writer whose Open failed has nothing to write to and must say so.
        EXPECT_EQ(out.Write("x"), E_UNEXPECTED) << row.what;
        // Starts with old content to show that a failed read empties the string and does not leave
        // stale bytes behind.
        std::string bytes = "old";
        EXPECT_EQ(ReadRegularFile(row.path, 1 << 20, &bytes), E_NOT_REGULAR_FILE) << row.what;
        EXPECT_TRUE(bytes.empty()) << row.what;
        // A plain open of a FIFO waits for a writer, and reading /dev/zero never ends, so the type
        // must be checked without falling into either.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << row.what;
    }
    struct stat st {};
    // lstat looks at the entry itself, which shows that the FIFO is still there and was not
    // replaced by a saved file.
    ASSERT_EQ(::lstat(Path("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(std::filesystem::read_symlink(Path("device-link")), "/dev/zero");
    EXPECT_EQ(Entries(), 3u) << "no temporary file is left";
}

TEST_F(RegularFileTest, AReadIsBoundedAndNamesWhatIsMissing) {
    Write(Path("list"), "12345");
    std::string bytes;
    // The bound is inclusive: five bytes fit a limit of 5, but not one of 4.
    EXPECT_EQ(ReadRegularFile(Path("list"), 5, &bytes), S_OK);
    EXPECT_EQ(bytes, "12345");
    EXPECT_EQ(ReadRegularFile(Path("list"), 4, &bytes), E_OUTOFMEMORY) << "one byte past the bound";
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(ReadRegularFile(Path("missing"), 4, &bytes), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // Here "list" is a file used as a directory, which is reported as a bad path and not as a
    // missing file.
    EXPECT_EQ(ReadRegularFile(Path("list/inside"), 4, &bytes), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
}

TEST_F(RegularFileTest, ASaveThroughLinksReplacesTheFileTheyNameAndKeepsThem) {
    std::filesystem::create_directory(Path("real"));
    Write(Path("real/list"), "old");
    // A chain: an absolute link to a relative one.
    std::filesystem::create_symlink("real/list", Path("relative"));
    std::filesystem::create_symlink(Path("relative"), Path("absolute"));
    // The save must follow both links and rename over real/list. Renaming over the name it was
    // given would turn the link into a regular file and leave the old content in place.
    ASSERT_EQ(Save(Path("absolute"), "new"), S_OK);
    EXPECT_EQ(Read(Path("real/list")), "new");
    EXPECT_TRUE(std::filesystem::is_symlink(Path("absolute")));
    EXPECT_TRUE(std::filesystem::is_symlink(Path("relative")));
    // A link whose file does not exist yet gets it made where it points.
    std::filesystem::create_symlink("real/later", Path("dangling"));
    ASSERT_EQ(Save(Path("dangling"), "made"), S_OK);
    EXPECT_EQ(Read(Path("real/later")), "made");
    EXPECT_TRUE(std::filesystem::is_symlink(Path("dangling")));
}

// Saves killed between their write and their rename leave temporary files; the next save of
// the same target removes them, and leaves a running save's and another target's alone.
TEST_F(RegularFileTest, ASaveRemovesWhatInterruptedSavesOfItsTargetLeft) {
    const std::string target = Path("default.svl");
    Write(target, "old");
    // Three saves at once, each killed before its commit.
    std::vector<pid_t> children;
    for (int i = 0; i < 3; ++i) {
        // The child never returns to gtest: it leaves through _exit or waits to be killed, so it
        // does not run the TearDown that would delete the parent's directory.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            AtomicFileWriter out;
            if (FAILED(out.Open(target)) || FAILED(out.Write(std::string(4096, 'x')))) ::_exit(1);
            for (;;) ::pause();
        }
        children.push_back(child);
    }
    // Waits for the old target and three temporary files. The children are killed only after that,
    // since a save starting later would remove what a dead one had left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Entries() < 4u && std::chrono::steady_clock::now() < deadline) ::usleep(1000);
    for (pid_t child : children) {
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting makes sure that the process is gone before the next save looks for leftovers.
        // The signal check tells a killed child from one that failed and left through _exit(1).
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    Write(Path("other.svl"), "other");
    AtomicFileWriter otherSave;
    ASSERT_EQ(otherSave.Open(Path("other.svl")), S_OK);
    ASSERT_EQ(Entries(), 3u + 1u + 2u) << "three abandoned, one running, two targets";
    AtomicFileWriter running;
    ASSERT_EQ(running.Open(target), S_OK);
    // Open does the cleaning: of the six entries the three abandoned ones go and one new temporary
    // file comes, while the other target's save stays.
    EXPECT_EQ(Entries(), 4u) << "the two targets and the two running saves";
    ASSERT_EQ(Save(target, "new"), S_OK);
    EXPECT_EQ(Read(target), "new");
    EXPECT_EQ(Entries(), 4u) << "a running save of the same target is left alone";
    running.Cancel();
    otherSave.Cancel();
    // Cancel removes the temporary files of both running saves and leaves the targets.
    EXPECT_EQ(Entries(), 2u);
}

TEST_F(RegularFileTest, TheSameFileIsKnownUnderEveryName) {
    Write(Path("a.wav"), "x");
    Write(Path("b.wav"), "x");
    std::filesystem::create_hard_link(Path("a.wav"), Path("hard.wav"));
    std::filesystem::create_symlink(Path("a.wav"), Path("soft.wav"));
    // Identity counts, not content: a.wav and b.wav hold the same byte but are different files. A
    // hard link, a symbolic link and a path through ".." all lead to the same one, and a missing
    // file equals nothing.
    EXPECT_TRUE(IsSameFile(Path("a.wav"), Path("hard.wav")));
    EXPECT_TRUE(IsSameFile(Path("a.wav"), Path("soft.wav")));
    EXPECT_TRUE(
        IsSameFile(Path("a.wav"), m_dir + "/../" + std::filesystem::path(m_dir).filename().string() + "/a.wav"));
    EXPECT_FALSE(IsSameFile(Path("a.wav"), Path("b.wav")));
    EXPECT_FALSE(IsSameFile(Path("a.wav"), Path("missing.wav")));
}

}  // namespace
