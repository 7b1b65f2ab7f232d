#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <filesystem>

#include "RecordingMessageBox.h"
#include "platform/toolkit/Errors.h"
#include "platform/toolkit/ListBox.h"
#include "platform/toolkit/MessageBoxWindow.h"
#include "platform/toolkit/Picture.h"
#include "platform/toolkit/SaveFile.h"
#include "tests/fixtures/TestFixtures.h"

namespace {

TEST(SaveFile, CommitReplacesTheFileAndLeavesNoTemporaryFile) {
    fixtures::CTempFolder folder;
    std::string file = folder / "list.svl";
    fixtures::CTempFolder::Write(file, "old");
    ::chmod(file.c_str(), 0640);
    {
        SaveFile out;
        ASSERT_EQ(out.Open(file), S_OK);
        ASSERT_EQ(out.Write("new "), S_OK);
        ASSERT_EQ(out.Write("bytes"), S_OK);
        EXPECT_EQ(fixtures::CTempFolder::Read(file), "old") << "nothing changes before the commit";
        ASSERT_EQ(out.Commit(), S_OK);
    }
    EXPECT_EQ(fixtures::CTempFolder::Read(file), "new bytes");
    EXPECT_EQ(folder.EntryCount(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its permissions";
}

TEST(SaveFile, AnAbandonedWriteLeavesTheOldFile) {
    fixtures::CTempFolder folder;
    std::string file = folder / "list.svl";
    fixtures::CTempFolder::Write(file, "old");
    {
        SaveFile out;
        ASSERT_EQ(out.Open(file), S_OK);
        ASSERT_EQ(out.Write("half"), S_OK);
    }
    EXPECT_EQ(fixtures::CTempFolder::Read(file), "old");
    EXPECT_EQ(folder.EntryCount(), 1u);
}

TEST(SaveFile, ALinkKeepsPointingAtTheReplacedFile) {
    fixtures::CTempFolder folder;
    std::string target = folder / "real.svl";
    std::string link = folder / "link.svl";
    fixtures::CTempFolder::Write(target, "old");
    std::filesystem::create_symlink(target, link);
    SaveFile out;
    ASSERT_EQ(out.Open(link), S_OK);
    ASSERT_EQ(out.Write("new"), S_OK);
    ASSERT_EQ(out.Commit(), S_OK);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(fixtures::CTempFolder::Read(target), "new");
}

TEST(SaveFile, FailuresAreReportedAsTheToolkitsFileErrors) {
    fixtures::CTempFolder folder;
    std::string plain = folder / "plain";
    fixtures::CTempFolder::Write(plain, "x");
    std::filesystem::create_directory(folder / "sub");
    struct Row {
        std::string path;
        HRESULT hr;
    };
    const Row rows[] = {
        {plain + "/list.svl", CTL_E_PATHNOTFOUND},  // the folder is a regular file
        {folder / "missing/list.svl", CTL_E_PATHNOTFOUND},
        {folder / "sub", E_NOT_REGULAR_FILE},  // a folder cannot be replaced
    };
    for (const Row& row : rows) {
        SaveFile out;
        EXPECT_EQ(out.Open(row.path), row.hr) << row.path;
        EXPECT_EQ(out.Write("x"), E_UNEXPECTED) << row.path;
    }
    EXPECT_EQ(folder.EntryCount(), 2u);
}

TEST(ReadWholeFile, ReadsBytesAndNamesWhatIsMissing) {
    fixtures::CTempFolder folder;
    std::string file = folder / "a.bin";
    std::string bytes("a\0b\r\n", 5);
    fixtures::CTempFolder::Write(file, bytes);
    std::string read;
    ASSERT_EQ(ReadWholeFile(file, 1 << 20, &read), S_OK);
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(ReadWholeFile(folder / "none.svl", 1 << 20, &read), CTL_E_FILENOTFOUND);
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(ReadWholeFile(folder / "none/none.svl", 1 << 20, &read), CTL_E_PATHNOTFOUND);
}

TEST(ListBox, HoldsAtMost32767EntriesAndAddsAllOrNothing) {
    ListBox list;
    // One short of the limit, so adding two entries has to fail without keeping the first, while a
    // single one still fits.
    std::vector<std::string> texts(ListBox::kMaxEntries - 1, "x");
    ASSERT_EQ(list.AddItems(texts), S_OK);
    EXPECT_EQ(list.AddItems({"a", "b"}), CTL_E_OUTOFMEMORY);
    EXPECT_EQ(list.ListCount(), ListBox::kMaxEntries - 1);
    EXPECT_EQ(list.AddItem("last"), S_OK);
    EXPECT_EQ(list.AddItem("one too many"), CTL_E_OUTOFMEMORY);
    EXPECT_EQ(list.List(ListBox::kMaxEntries - 1), "last");
    EXPECT_EQ(list.List(ListBox::kMaxEntries), "");
}

TEST(ListBox, TextsAreUtf8AndInsertionIsByIndex) {
    ListBox list;
    ASSERT_EQ(list.AddItem("Łódź"), S_OK);
    ASSERT_EQ(list.AddItem("日本", 0), S_OK);
    // The list holds two entries here, so inserting at 5 is refused, and so is removing index 2
    // further down, since indexes stop at 1.
    EXPECT_EQ(list.AddItem("x", 5), CTL_E_ILLEGALFUNCTIONCALL);
    EXPECT_EQ(list.List(0), "日本");
    EXPECT_EQ(list.List(1), "Łódź");
    EXPECT_EQ(list.RemoveItem(2), CTL_E_ILLEGALFUNCTIONCALL);
    EXPECT_EQ(list.RemoveItem(0), S_OK);
    EXPECT_EQ(list.ListCount(), 1);
}

TEST(LoadPicture, DecodesByContentWhateverTheName) {
    fixtures::CTempFolder folder;
    QImage picture(3, 2, QImage::Format_RGB32);
    picture.fill(QColor(10, 200, 30));
    std::string file = folder / "picture.dat";
    ASSERT_TRUE(picture.save(QString::fromStdString(file), "BMP"));
    QImage loaded = LoadPicture(file);
    ASSERT_FALSE(loaded.isNull());
    EXPECT_EQ(loaded.size(), QSize(3, 2));
    EXPECT_EQ(loaded.pixelColor(2, 1), QColor(10, 200, 30));
    EXPECT_TRUE(LoadPicture(folder / "missing.dat").isNull());
    fixtures::CTempFolder::Write(folder / "junk.dat", "not a picture");
    EXPECT_TRUE(LoadPicture(folder / "junk.dat").isNull());
}

TEST(MessageBoxes, GoToTheSinkOnTheOffscreenPlatform) {
    RecordingMessageBox sink;
    // The order matters: the sink is in place first, and the install has to decline. Had it taken
    // over the handler, the box below would not have reached the sink.
    EXPECT_FALSE(InstallMessageBoxWindow());
    EXPECT_EQ(MsgBox("File not found", MB_OK | MB_ICONEXCLAMATION, "Error"), IDOK);
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].text, "File not found");
    EXPECT_EQ(sink.boxes[0].caption, "Error");
    EXPECT_EQ(sink.boxes[0].flags, MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace
