// The main window over the real engine: the Tempodeck library registered into a registry of the
// test's own, playing generated WAV files on the dummy sound output, with the window's own
// timers running. A playlist of three 12-second tracks plays on deck 1, mixes into deck 2 and
// back into deck 1.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "RecordingMessageBox.h"
#include "console/main/frmMain.h"
#include "console/slider/cpvSlider.h"
#include "platform/com/Com.h"
#include "tests/fixtures/TestFixtures.h"

namespace {

// A stereo 16-bit WAV file of a sine tone.
void WriteTone(const std::string& file, double seconds, double frequency) {
    const std::uint32_t rate = 44100;
    const std::uint32_t frames = static_cast<std::uint32_t>(seconds * rate);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * 2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        auto value = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * frequency * i / rate));
        samples[2 * i] = value;
        samples[2 * i + 1] = value;
    }
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&out](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    out.write(reinterpret_cast<const char*>(samples.data()), dataBytes);
}

// Runs the event loop until `done` holds or `seconds` pass.
template <class Done>
bool RunUntil(Done done, int seconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > seconds * 1000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Registers the engine into the registry COM_REGISTRY names and plays on the dummy output.
void RegisterEngine() {
    ::setenv("AUDIO_OUTPUT", "dummy", 1);
    ASSERT_EQ(std::system(("'" + std::string(REGSVR_PATH) + "' '" + TEMPODECK_LIBRARY + "' > /dev/null").c_str()), 0);
}

}  // namespace

TEST(RealEngineWindowTest, PlaysThePlaylistOnTwoDecksWithAMix) {
    fixtures::CTempFolder folder;
    const fixtures::CTempRegistry registry;
    RegisterEngine();
    CoInitialize(nullptr);

    std::filesystem::create_directories(folder.Path() / "program");
    std::string playlist;
    for (const char* name : {"one", "two", "three"}) {
        const std::string file = folder / (std::string(name) + ".wav");
        WriteTone(file, 12.0, 440.0);
        playlist += std::string(name) + " (Wav file)\r\n" + file + "\r\n";
    }
    fixtures::CTempFolder::Write((folder.Path() / "program/default.svl").string(), playlist);

    RecordingMessageBox boxes;
    {
        frmMain window({(folder.Path() / "program").string(), {}});
        window.Form_Load();
        ASSERT_NE(window.Deck(1).SoundTouch.Control(), nullptr) << "the engine control is created";
        window.Deck(1).sldMixInterval->SetValue(2);
        ASSERT_EQ(window.lstPath->ListCount(), 3);

        window.Deck1File = window.lstPath->List(0);
        window.lstAudio->SetListIndex(0);
        window.lstAudio_DblClick();
        ASSERT_TRUE(window.Deck1Live);
        EXPECT_EQ(window.Deck1Duration, 12000);
        EXPECT_EQ(window.Deck(1).SoundTouch.GetState(), 2) << "deck 1 plays";

        // With the mix interval 2 the mix starts 9 s before the end (at 3 s) and its fade lasts
        // about 2 s; it ends with deck 2 live and deck 1 loaded with the next head.
        ASSERT_TRUE(RunUntil([&] { return window.Deck2Live; }, 30));
        EXPECT_FALSE(window.Deck1Live);
        EXPECT_EQ(window.Deck(2).SoundTouch.GetState(), 2) << "deck 2 plays";
        EXPECT_GE(window.Deck(2).SoundTouch.get_Gain(), 1.0f);
        EXPECT_EQ(window.Deck(1).SoundTouch.get_Gain(), 0.0f);
        EXPECT_EQ(window.Deck2Title, "one (Wav file)");
        EXPECT_EQ(window.lstPath->ListCount(), 2);
        EXPECT_EQ(window.Deck1File, window.lstPath->List(0));
        EXPECT_EQ(window.Deck(2).fraPlayer->title().toStdString(), "Spinvale");

        // And back into deck 1 with the next entry.
        ASSERT_TRUE(RunUntil([&] { return window.Deck1Live; }, 30));
        EXPECT_EQ(window.Deck1Title, "two (Wav file)");
        EXPECT_EQ(window.lstPath->ListCount(), 1);
        window.Form_Unload();
    }
    CoUninitialize();
}

TEST(RealEngineWindowTest, APathThatIsNotUtf8IsLoadedPlayedAndSavedByteForByte) {
    fixtures::CTempFolder folder;
    const fixtures::CTempRegistry registry;
    RegisterEngine();
    CoInitialize(nullptr);
    // A file name in Latin-1, as an old playlist or another system leaves it.
    const std::string track = folder / "Caf\xE9 \xE0 minuit.wav";
    WriteTone(track, 3.0, 440.0);
    const std::string playlist = "Caf\xE9 \xE0 minuit (Wav file)\r\n" + track + "\r\n";
    const std::string defaultList = (folder.Path() / "program/default.svl").string();
    std::filesystem::create_directories(folder.Path() / "program");
    fixtures::CTempFolder::Write(defaultList, playlist);
    const std::string saved = folder / "saved.svl";
    CommonDialog::Chooser previous =
        CommonDialog::SetChooser([&saved](const CommonDialog&, bool) { return std::vector<std::string>{saved}; });

    RecordingMessageBox boxes;
    {
        frmMain window({(folder.Path() / "program").string(), {}});
        window.Form_Load();
        ASSERT_EQ(window.lstPath->ListCount(), 1);
        EXPECT_EQ(window.lstPath->List(0), track);
        window.cmdSavePlaylist_Click();
        EXPECT_EQ(fixtures::CTempFolder::Read(saved), playlist);

        window.lstAudio->SetListIndex(0);
        window.lstAudio_DblClick();
        ASSERT_TRUE(window.Deck1Live) << "SetupGraph opened the file";
        EXPECT_EQ(window.Deck1File, track);
        EXPECT_EQ(window.Deck1Duration, 3000);
        EXPECT_EQ(window.Deck(1).SoundTouch.GetState(), 2) << "deck 1 plays";
        EXPECT_TRUE(RunUntil([&] { return window.Deck(1).SoundTouch.GetPosition() > 200; }, 10))
            << "the track's samples come through";
        window.Form_Unload();
    }
    for (const auto& box : boxes.boxes) EXPECT_NE(box.caption, "Error") << "no list-file error: " << box.text;
    CommonDialog::SetChooser(std::move(previous));
    CoUninitialize();
}
