#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <filesystem>

#include "platform/toolkit/BrowseForFolderModule.h"
#include "tests/fixtures/TestFixtures.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTitle = "Choose the folder to list";

TEST(FolderPathForm, DropsTrailingSeparatorsButKeepsTheRoot) {
    struct Row {
        const char* path;
        const char* form;
    } rows[] = {
        {"/home/dj/Music/", "/home/dj/Music"}, {"/home/dj/Music", "/home/dj/Music"}, {"/", "/"}, {"//", "/"}, {"", ""}};
    for (const Row& row : rows) EXPECT_EQ(FolderPathForm(row.path), row.form) << row.path;
}

TEST(FolderPicker, AnInstalledPickerAnswersForTheDialog) {
    std::string askedWith;
    std::string askedTitle;
    FolderPicker previous = SetFolderPicker([&](const std::string& start, QWidget*, const std::string& title) {
        askedWith = start;
        askedTitle = title;
        return std::string();
    });
    EXPECT_EQ(BrowseForFolder("/music", nullptr, kTitle), "");
    EXPECT_EQ(askedWith, "/music");
    EXPECT_EQ(askedTitle, kTitle);
    SetFolderPicker(std::move(previous));
}

TEST(FolderPicker, WithoutAWindowSystemNothingIsChosen) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(BrowseForFolder(fs::temp_directory_path().string(), nullptr, kTitle), "");
}

class FolderDialog : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "folderpicker_test";
        static char* argv[] = {name, nullptr};
        s_app = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete s_app;
        s_app = nullptr;
    }

    // Runs `action` on the dialog once it is up.
    static void WhenShown(std::function<void(QFileDialog*)> action, QString* title) {
        QTimer::singleShot(0, [action, title] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(widget);
                if (!dialog || !dialog->isVisible()) continue;
                *title = dialog->windowTitle();
                action(dialog);
                return;
            }
            ADD_FAILURE() << "no folder dialog was shown";
        });
    }

    static QApplication* s_app;
};

QApplication* FolderDialog::s_app = nullptr;

TEST_F(FolderDialog, AcceptingTheStartFolderReturnsIt) {
    const fixtures::CTempFolder folder;
    const fs::path& start = folder.Path();
    fs::create_directories(start / "inner");
    QString title;
    WhenShown([](QFileDialog* dialog) { static_cast<QDialog*>(dialog)->accept(); }, &title);
    EXPECT_EQ(BrowseForFolder(start.string() + "/", nullptr, kTitle), start.string());
    EXPECT_EQ(title.toStdString(), kTitle);
}

TEST_F(FolderDialog, CancellingReturnsNothing) {
    QString title;
    WhenShown([](QFileDialog* dialog) { dialog->reject(); }, &title);
    EXPECT_EQ(BrowseForFolder(fs::temp_directory_path().string(), nullptr, kTitle), "");
    EXPECT_EQ(title.toStdString(), kTitle);
}

}  // namespace
