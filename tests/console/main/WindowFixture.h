#pragma once
// One main window on the offscreen platform over two fake decks, in a program folder of its
// own (meter picture, sample folders, optional default playlist), with manual timer ticks and
// every message box recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FakeDeck.h"
#include "RecordingMessageBox.h"
#include "console/main/frmMain.h"
#include "tests/fixtures/TestFixtures.h"

struct Entry {
    std::string text;
    std::string path;
};

inline std::string ListFileText(const std::vector<Entry>& entries) {
    std::string text;
    for (const Entry& entry : entries) text += entry.text + "\r\n" + entry.path + "\r\n";
    return text;
}

class WindowTest : public testing::Test {
  protected:
    // Writes the default playlist, when given, then creates and loads the window.
    void Open(const std::vector<Entry>* playlist) {
        std::filesystem::create_directories(folder.Path() / "util");
        std::filesystem::copy_file(SPINVALE_KEYSEC, folder / "util/keysec.dat",
                                   std::filesystem::copy_options::overwrite_existing);
        for (const char* name : {"scratches", "laughter", "cartoons", "malespoken", "femalespoken", "scats", "animals",
                                 "transportation", "shouts"})
            std::filesystem::create_directories(folder.Path() / "samples" / name);
        if (playlist) fixtures::CTempFolder::Write(folder / "default.svl", ListFileText(*playlist));
        frmMain::Options options;
        options.ProgramFolder = folder.Path().string();
        options.CreateEngine = [this](int instance) -> CComPtr<IDispatch> {
            if (instance == 1) return &deck1;
            if (instance == 2) return &deck2;
            return &sample;
        };
        window = std::make_unique<frmMain>(std::move(options));
        for (int d = 1; d <= 2; ++d) {
            window->Deck(d).tmrPosition.UseManualTicks();
            window->Deck(d).tmrMix.UseManualTicks();
        }
        window->Form_Load();
    }

    void OpenWith(std::vector<Entry> playlist) { Open(&playlist); }

    std::vector<std::string> Texts(ListBox& list) const {
        std::vector<std::string> texts;
        for (LONG i = 0; i < list.ListCount(); ++i) texts.push_back(list.List(i));
        return texts;
    }

    // Entries named A, B, C ... with paths /music/A.wav ...
    static std::vector<Entry> Named(const std::string& names) {
        std::vector<Entry> entries;
        for (char c : names)
            entries.push_back({std::string(1, c) + " (Wav file)", "/music/" + std::string(1, c) + ".wav"});
        return entries;
    }

    fixtures::CTempFolder folder;
    RecordingMessageBox boxes;
    FakeDeck deck1;
    FakeDeck deck2;
    FakeDeck sample;
    std::unique_ptr<frmMain> window;
};
