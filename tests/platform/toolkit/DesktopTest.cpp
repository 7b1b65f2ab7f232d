// The desktop services: the file dialog's results, the file list, a control's dialog as a
// window, and program start and shell open on the real system.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "platform/base/MessageBox.h"
#include "platform/toolkit/CommonDialog.h"
#include "platform/toolkit/ControlDialog.h"
#include "platform/toolkit/Errors.h"
#include "platform/toolkit/FileListBox.h"
#include "platform/toolkit/Shell.h"
#include "tests/fixtures/TestFixtures.h"

namespace {

using namespace std::string_literals;

// Each row starts from a dialog whose last choice was /old/Old.wav.
TEST(CommonDialog, TheChoiceBecomesFileNameAndFileTitle) {
    const struct {
        const char* what;
        std::vector<std::string> chosen;
        LONG flags;
        bool cancelError;
        LONG maxFileSize;
        HRESULT result;
        std::string fileName;
        std::string fileTitle;
    } rows[] = {
        {"one file", {"/music/Song.mp3"}, 0, false, 260, S_OK, "/music/Song.mp3", "Song.mp3"},
        {"one file of several allowed",
         {"/music/Song.mp3"},
         cdlOFNAllowMultiselect,
         false,
         260,
         S_OK,
         "/music/Song.mp3",
         "Song.mp3"},
        {"several files",
         {"/music/A.wav", "/music/B.wav"},
         cdlOFNAllowMultiselect,
         false,
         260,
         S_OK,
         "/music\0A.wav\0B.wav"s,
         ""},
        {"several files in the root",
         {"/A.wav", "/B.wav"},
         cdlOFNAllowMultiselect,
         false,
         260,
         S_OK,
         "/\0A.wav\0B.wav"s,
         ""},
        {"names longer than MaxFileSize",
         {"/music/A.wav", "/music/B.wav"},
         cdlOFNAllowMultiselect,
         false,
         17,
         E_OUTOFMEMORY,
         "/old/Old.wav",
         "Old.wav"},
        {"names that just fit",
         {"/music/A.wav", "/music/B.wav"},
         cdlOFNAllowMultiselect,
         false,
         18,
         S_OK,
         "/music\0A.wav\0B.wav"s,
         ""},
        {"cancel", {}, 0, false, 260, S_FALSE, "", ""},
        {"cancel as an error", {}, 0, true, 260, cdlCancel, "/old/Old.wav", "Old.wav"},
    };
    for (const auto& row : rows) {
        for (bool save : {false, true}) {
            const std::string which = std::string(row.what) + (save ? " (save)" : " (open)");
            CommonDialog dialog;
            CommonDialog::Chooser previous = CommonDialog::SetChooser(
                [](const CommonDialog&, bool) { return std::vector<std::string>{"/old/Old.wav"}; });
            ASSERT_EQ(dialog.ShowOpen(), S_OK) << which;
            CommonDialog::SetChooser([&row](const CommonDialog&, bool) { return row.chosen; });
            dialog.Flags = row.flags;
            dialog.CancelError = row.cancelError;
            dialog.MaxFileSize = row.maxFileSize;
            EXPECT_EQ(save ? dialog.ShowSave() : dialog.ShowOpen(), row.result) << which;
            EXPECT_EQ(dialog.FileName(), row.fileName) << which;
            EXPECT_EQ(dialog.FileTitle(), row.fileTitle) << which;
            CommonDialog::SetChooser(std::move(previous));
        }
    }
}

TEST(FileListBox, ListsAFoldersVisibleFilesByNameAndRaisesClick) {
    fixtures::CTempFolder folder;
    std::filesystem::create_directory(folder.Path() / "inner");
    for (const char* name : {"b.wav", "a.wav", ".hidden.wav", "inner/deep.wav"})
        fixtures::CTempFolder::Write(folder / name, "x");
    FileListBox list;
    int clicks = 0;
    list.SetClickHandler([&clicks] { ++clicks; });
    ASSERT_EQ(list.SetPath(folder.Path().string() + "//"), S_OK);
    EXPECT_EQ(list.Path(), folder.Path().string()) << "kept without its trailing separators";
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.item(0)->text().toStdString(), "a.wav");
    EXPECT_EQ(list.item(1)->text().toStdString(), "b.wav");
    EXPECT_EQ(list.FileName(), "");

    list.resize(200, 100);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(list.item(1)).center());
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(list.FileName(), "b.wav");

    for (const std::string& bad : {""s, folder / "missing", folder / "a.wav"}) {
        EXPECT_EQ(list.SetPath(bad), CTL_E_PATHNOTFOUND) << bad;
        EXPECT_EQ(list.count(), 2) << bad;
        EXPECT_EQ(list.Path(), folder.Path().string()) << bad;
    }
}

// Runs `action` on the modal dialog once it is up, and records what it showed.
struct ShownDialog {
    std::string title;
    QSize size;
    std::vector<std::string> labels;
    std::vector<std::string> buttons;
    bool defaultSeen = false;
};

void WhenShown(ShownDialog* shown, std::function<void(QDialog*)> action) {
    QTimer::singleShot(0, [shown, action] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            ADD_FAILURE() << "no dialog was shown";
            return;
        }
        shown->title = dialog->windowTitle().toStdString();
        shown->size = dialog->size();
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (!label->text().isEmpty()) shown->labels.push_back(label->text().toStdString());
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            shown->buttons.push_back(button->text().toStdString());
            shown->defaultSeen = shown->defaultSeen || button->isDefault();
        }
        action(dialog);
    });
}

TEST(ControlDialog, ShowsTheTemplateAndAnswersWithTheButtonThatClosedIt) {
    const DialogTemplate about{"About the control",
                               120,
                               60,
                               "DejaVu Sans",
                               8,
                               {{DialogItem::Kind::Icon, -1, "", 4, 4, 16, 16},
                                {DialogItem::Kind::Text, -1, "Version 1.0", 24, 4, 90, 10},
                                {DialogItem::Kind::DefaultButton, IDOK, "OK", 70, 40, 40, 14},
                                {DialogItem::Kind::Button, 7, "More", 24, 40, 40, 14}}};
    const struct {
        const char* what;
        const char* button;  // nullptr: the window is closed instead
        INT_PTR result;
    } rows[] = {{"OK", "OK", IDOK}, {"another button", "More", 7}, {"closed", nullptr, IDCANCEL}};
    for (const auto& row : rows) {
        ShownDialog shown;
        WhenShown(&shown, [&row](QDialog* dialog) {
            if (!row.button) {
                dialog->reject();
                return;
            }
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                if (button->text() == row.button) QTest::mouseClick(button, Qt::LeftButton);
        });
        EXPECT_EQ(ShowControlDialog(about), row.result) << row.what;
        EXPECT_EQ(shown.title, "About the control") << row.what;
        EXPECT_EQ(shown.size, QSize(240, 120)) << row.what << ": two pixels to a dialog unit";
        EXPECT_EQ(shown.labels, std::vector<std::string>{"Version 1.0"}) << row.what;
        EXPECT_EQ(shown.buttons, (std::vector<std::string>{"OK", "More"})) << row.what;
        EXPECT_TRUE(shown.defaultSeen) << row.what;
    }
}

TEST(Shell, StartsARealProgramAndOpensNoMissingDocument) {
    fixtures::CTempFolder folder;
    EXPECT_TRUE(StartProgram("/bin/true"));
    EXPECT_FALSE(StartProgram(folder / "no-such-program"));
    EXPECT_FALSE(ShellOpen(folder / "no-such-document.chm"));

    std::vector<std::string> opened;
    ShellOpener previous = SetShellOpener([&opened](const std::string& target) {
        opened.push_back(target);
        return true;
    });
    EXPECT_TRUE(ShellOpen("https://example.invalid/"));
    SetShellOpener(std::move(previous));
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.invalid/"});
}

}  // namespace
