// The main window's console logic over fake decks: start-up and shutdown, deck loading and the
// playlist's immediate play, the automix points and the cross-fade, transport and cue points.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <algorithm>
#include <cmath>

#include "WindowFixture.h"
#include "console/main/SmartMenuXP.h"
#include "console/main/XTab.h"
#include "console/main/modMain.h"
#include "console/slider/cpvSlider.h"
#include "console/support/MsgScroller.h"
#include "console/support/Picprogress.h"
#include "console/support/ProgressBar.h"
#include "platform/toolkit/FileListBox.h"

using namespace TempodeckDispid;

// The parts are cut off, not rounded: 61234 ms is 1 minute, 1 second and 234 ms, shown as 23
// hundredths, and 9 ms shows as 0. Minutes run on past 59 and past two digits. For a negative time
// each part that is not zero carries its own sign, so -700 ends in -70.
TEST(TimeTextTest, FormatsMinutesSecondsAndHundredths) {
    const struct {
        LONG ms;
        const char* text;
    } rows[] = {
        {0, "00:00:00"},        {-1, "00:00:00"},    {5999, "00:05:99"},      {61234, "01:01:23"},
        {6000000, "100:00:00"}, {-700, "00:00:-70"}, {-61234, "-01:-01:-23"}, {55000, "00:55:00"},
        {205001, "03:25:00"},   {9, "00:00:00"},     {10, "00:00:01"},        {2147483647, "35791:23:64"},
    };
    for (const auto& row : rows) EXPECT_EQ(TimeText(row.ms), row.text) << "ms " << row.ms;
}

TEST(TimeTextTest, RemainingTimeRefusesADifferenceBeyond32Bits) {
    // The difference is formatted: 205000 - 150000 = 55000. The position -1, which the engine
    // reports for the start, shows the whole duration, since the one extra millisecond is cut off.
    EXPECT_EQ(frmMain::FormatRemainingTime(150000, 205000), "00:55:00");
    EXPECT_EQ(frmMain::FormatRemainingTime(-1, 205000), "03:25:00");
    // 2147483647 minus the lowest 32-bit value is 4294967295, which does not fit, so no text is
    // returned. The lowest value is written as a subtraction because its digits alone exceed an
    // int.
    EXPECT_EQ(frmMain::FormatRemainingTime(-2147483647 - 1, 2147483647), std::nullopt);
}

// The last three characters choose the format and the last four are dropped from the name,
// whatever they are. So x.flac is judged by "lac" and keeps its dot, and .wav leaves an empty
// name. Mp3AnyCase loosens the match for mp3 alone: Tune.WAV stays unknown.
TEST(AudioDisplayTextTest, SuffixByTheLastThreeCharacters) {
    const struct {
        const char* name;
        EndingMatch match;
        const char* text;
    } rows[] = {
        {"Song.mp3", EndingMatch::CaseSensitive, "Song (MP3 file)"},
        {"Song.MP3", EndingMatch::CaseSensitive, "Song (unknown audio format)"},
        {"Song.MP3", EndingMatch::Mp3AnyCase, "Song (MP3 file)"},
        {"Tune.WAV", EndingMatch::Mp3AnyCase, "Tune (unknown audio format)"},
        {"Boom.wav", EndingMatch::Mp3AnyCase, "Boom (Wav file)"},
        {"Track01.cda", EndingMatch::CaseSensitive, "Track01 (audio track)"},
        {"x.ogg", EndingMatch::CaseSensitive, "x (Ogg Vorbis file)"},
        {"x.wma", EndingMatch::CaseSensitive, "x (Windows Media Audio)"},
        {"x.aif", EndingMatch::CaseSensitive, "x (Aif - Mac)"},
        {".wav", EndingMatch::CaseSensitive, " (Wav file)"},
        {"x.flac", EndingMatch::Mp3AnyCase, "x. (unknown audio format)"},
    };
    for (const auto& row : rows) {
        std::string text;
        ASSERT_TRUE(AudioDisplayText(row.name, row.match, &text)) << row.name;
        EXPECT_EQ(text, row.text) << row.name;
    }
    // A name of three characters is refused and the output left untouched, whereas the four of
    // .wav above are enough.
    std::string text = "kept";
    EXPECT_FALSE(AudioDisplayText("a.b", EndingMatch::CaseSensitive, &text));
    EXPECT_EQ(text, "kept");
}

// ---- Start-up and shutdown ----

TEST_F(WindowTest, LoadReadsTheDefaultPlaylistAndTouchesNoDeck) {
    OpenWith(Named("ABC"));
    EXPECT_EQ(Texts(*window->lstAudio), (std::vector<std::string>{"A (Wav file)", "B (Wav file)", "C (Wav file)"}));
    EXPECT_EQ(Texts(*window->lstPath), (std::vector<std::string>{"/music/A.wav", "/music/B.wav", "/music/C.wav"}));
    EXPECT_EQ(window->Deck1File, "");
    EXPECT_EQ(window->Deck2File, "");
    // Loading the window must not send the engines a single call, not even a read.
    EXPECT_TRUE(deck1.calls.empty());
    EXPECT_TRUE(deck2.calls.empty());
    EXPECT_TRUE(sample.calls.empty());
    EXPECT_FALSE(window->Deck(1).tmrPosition.Enabled());
    EXPECT_FALSE(window->Deck(2).tmrPosition.Enabled());
    EXPECT_GT(window->Deck(1).VUleft->ImageWidth(), 0) << "the meters get their picture";
    EXPECT_GT(window->Deck(2).VUright->ImageWidth(), 0);
    EXPECT_GT(window->SmartMenuXP1->Count(), 40) << "the menu is built";
    EXPECT_EQ(window->windowTitle().toStdString(), "Spinvale");
}

TEST_F(WindowTest, PositionBarsStartAsStoredAndWaitForADuration) {
    OpenWith(Named("A"));
    for (int d = 1; d <= 2; ++d) {
        ProgressBar& bar = *window->Deck(d).SongProgress;
        EXPECT_EQ(bar.get_Max(), 0) << "deck " << d;
        EXPECT_EQ(bar.get_Value(), 0) << "deck " << d;
        // The drawn fill is compared as well as the value, so an ignored write must not move the
        // picture either.
        const QRect fill = bar.picActive();
        bar.put_Value(5000);
        EXPECT_EQ(bar.get_Value(), 0) << "deck " << d << ": no duration yet, the write is ignored";
        EXPECT_EQ(bar.picActive(), fill) << "deck " << d;
    }
}

TEST_F(WindowTest, MissingDefaultPlaylistIsReportedAndTheRestOfTheLoadRuns) {
    Open(nullptr);
    ASSERT_FALSE(boxes.boxes.empty());
    // The first box is the playlist's report; others may follow it, so their number is not
    // checked.
    EXPECT_EQ(boxes.boxes.front().caption, "Error");
    EXPECT_EQ(window->lstAudio->ListCount(), 0);
    EXPECT_GT(window->SmartMenuXP1->Count(), 0);
    // The folder of samples, the menu and the meter pictures show that the load went on after the
    // report.
    EXPECT_EQ(window->flbShouts->Path(), (folder.Path() / "samples/shouts").string());
    EXPECT_GT(window->Deck(1).VUleft->ImageWidth(), 0);
}

TEST_F(WindowTest, UnloadWritesTheQueueLeftAfterTwoMixes) {
    OpenWith(Named("ABCDE"));
    // Each mix takes the head off the list, so A and B are gone and C, D and E remain to be
    // written.
    window->cmdMix_Click();   // A into deck 2
    window->cmdMix2_Click();  // B into deck 1
    window->Form_Unload();
    EXPECT_EQ(fixtures::CTempFolder::Read(folder / "default.svl"), ListFileText(std::vector<Entry>(Named("CDE"))));
    // Emptying the list first makes a second write visible: it would replace the three entries in
    // the file.
    window->cmdNewPlaylist_Click();
    window->Form_Unload();  // the unload runs once: the window's close after it writes nothing
    EXPECT_EQ(fixtures::CTempFolder::Read(folder / "default.svl"), ListFileText(std::vector<Entry>(Named("CDE"))));
}

// A list that could not be read completely must not be written back, or the exit would replace the
// user's file with a part of it. An absent file has nothing to lose and is created.
TEST_F(WindowTest, TheDefaultPlaylistIsWrittenBackOnlyWhenItWasReadOrWasAbsent) {
    std::string oversized;
    // The loop includes its upper bound, so the file has one entry more than a list box takes.
    for (LONG i = 0; i <= ListBox::kMaxEntries; ++i) oversized += "E (Wav file)\r\n/music/E.wav\r\n";
    const struct {
        const char* what;
        const char* bytes;  // null: no file; "/": a folder in its place
        bool written;
    } rows[] = {
        {"absent", nullptr, true},
        {"read whole", "A (Wav file)\r\n/music/A.wav\r\n", true},
        {"odd-lined", "A (Wav file)\r\n/music/A.wav\r\nB (Wav file)\r\n", false},
        {"oversized", oversized.c_str(), false},
        {"unreadable", "/", false},
    };
    const std::string file = folder / "default.svl";
    // The list-file reports (the mixer's own report comes too where no sound server runs).
    auto errors = [this] {
        return std::count_if(boxes.boxes.begin(), boxes.boxes.end(),
                             [](const RecordedMessageBox& box) { return box.caption == "Error"; });
    };
    for (const auto& row : rows) {
        // An earlier row may have left a file or a folder here; remove_all clears either.
        std::filesystem::remove_all(file);
        if (row.bytes && std::string(row.bytes) == "/") {
            std::filesystem::create_directory(file);
        } else if (row.bytes) {
            fixtures::CTempFolder::Write(file, row.bytes);
        }
        boxes.boxes.clear();
        Open(nullptr);
        // Only the file read whole loads without a report. The absent one is reported too,
        // although it is written at the exit.
        EXPECT_EQ(errors(), row.written && row.bytes ? 0 : 1) << row.what << ": the load's report";
        // An added entry makes the list differ from the file, so that a write which should not
        // happen would show.
        window->lstAudio->AddItem("Q (Wav file)");
        window->lstPath->AddItem("/music/Q.wav");
        // Copied now, because the window with its lists is gone when the file is compared.
        const std::vector<std::string> texts = Texts(*window->lstAudio);
        const std::vector<std::string> paths = Texts(*window->lstPath);
        window->Form_Unload();
        window.reset();
        // The boxes were cleared before the load, so an unchanged count means that the unload
        // added no report.
        EXPECT_EQ(errors(), row.written && row.bytes ? 0 : 1) << row.what << ": the exit reports nothing";
        if (row.written) {
            std::vector<Entry> entries;
            for (std::size_t i = 0; i < texts.size(); ++i) entries.push_back({texts[i], paths[i]});
            EXPECT_EQ(fixtures::CTempFolder::Read(file), ListFileText(entries)) << row.what;
        } else if (std::string(row.bytes) == "/") {
            EXPECT_TRUE(std::filesystem::is_directory(file)) << row.what;
        } else {
            EXPECT_EQ(fixtures::CTempFolder::Read(file), row.bytes) << row.what << ": the file stays as it was";
        }
    }
}

// CheckEngine returns whether the engine could be created, and a form whose factory gives null
// must show one box and no more.
TEST_F(WindowTest, AMissingEngineIsReportedOnceWithTheCommandThatRegistersIt) {
    for (bool present : {false, true}) {
        boxes.boxes.clear();
        frmMain::Options options;
        options.ProgramFolder = folder.Path().string();
        // The factory stands where the registered engine would be created; `instance` 1 is deck 1.
        options.CreateEngine = [this, present](int instance) -> CComPtr<IDispatch> {
            if (!present) return nullptr;
            return instance == 1 ? &deck1 : &deck2;
        };
        frmMain form(std::move(options));
        EXPECT_EQ(form.CheckEngine(), present);
        if (present) {
            EXPECT_TRUE(boxes.boxes.empty());
            continue;
        }
        ASSERT_EQ(boxes.boxes.size(), 1u);
        const std::string& text = boxes.boxes[0].text;
        EXPECT_NE(text.find("not registered"), std::string::npos) << text;
        EXPECT_NE(text.find("regsvr " + folder.Path().string() + "/libtempodeck.so"), std::string::npos) << text;
        EXPECT_EQ(boxes.boxes[0].caption, "Spinvale");
    }
}

TEST_F(WindowTest, DeleteKeyRemovesTheSelectedEntryWhateverTheShiftState) {
    OpenWith(Named("ABC"));
    window->lstAudio->SetListIndex(1);
    // The code 46 deletes even with a shift state of 1, while 45 below changes nothing.
    window->Form_KeyUp(46, 1);
    EXPECT_EQ(Texts(*window->lstPath), (std::vector<std::string>{"/music/A.wav", "/music/C.wav"}));
    window->Form_KeyUp(45, 0);
    EXPECT_EQ(window->lstPath->ListCount(), 2) << "other keys are ignored";

    // A real key release in the list: it reaches the parents too, and still removes one entry.
    window->show();
    window->activateWindow();
    window->lstAudio->setFocus();
    // Lets the focus change take effect before the key release is sent.
    QCoreApplication::processEvents();
    window->lstAudio->SetListIndex(0);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(window->lstAudio, &release);
    EXPECT_EQ(Texts(*window->lstPath), (std::vector<std::string>{"/music/C.wav"}));
}

// ---- Deck loading and immediate play ----

TEST_F(WindowTest, DoubleClickPlaysOnTheFrontDeckAndPreparesTheOtherWithTheHead) {
    OpenWith(Named("ABC"));
    // Selecting an entry already counts as a click. The double click then plays the deck and loads
    // the other one with the head, A, not with the entry after B.
    window->lstAudio->SetListIndex(1);  // the click loads B into deck 1
    window->lstAudio_DblClick();
    EXPECT_EQ(window->Deck1File, "/music/B.wav");
    EXPECT_TRUE(window->Deck1Live);
    EXPECT_FALSE(window->Deck2Live);
    EXPECT_EQ(deck1.state, 2);
    EXPECT_TRUE(window->Deck(1).tmrPosition.Enabled());
    EXPECT_FALSE(window->Deck(2).tmrPosition.Enabled());
    EXPECT_EQ(window->Deck1Duration, 200000);
    EXPECT_EQ(window->Deck(1).SongProgress->get_Max(), 200000);
    // Deck 2 holds the head, stopped; the playlist still holds every entry.
    EXPECT_EQ(window->Deck2File, "/music/A.wav");
    EXPECT_EQ(deck2.source, "/music/A.wav");
    EXPECT_TRUE(deck2.hasGraph);
    EXPECT_EQ(deck2.state, 0);
    EXPECT_EQ(window->lstPath->ListCount(), 3);
}

TEST_F(WindowTest, FailingGraphBuildEndsTheLoadQuietly) {
    OpenWith(Named("AB"));
    // The fake fails by path, so one file can be unplayable while the rest of the list builds.
    deck1.setupResults["/music/B.wav"] = E_FAIL;
    window->Deck1File = "/music/B.wav";
    window->lstAudio->SetListIndex(1);
    window->SetSoundTouchAudio();
    EXPECT_FALSE(window->Deck1Live);
    // After a failed build no Play may reach the engine, and the position timer has to stay off.
    EXPECT_EQ(deck1.CountOf(Play), 0u);
    EXPECT_FALSE(window->Deck(1).tmrPosition.Enabled());

    // PrepareAudio drops the head it cannot build, display text and path together, and loads
    // the next entry.
    deck2.setupResults["/music/A.wav"] = E_FAIL;
    window->PrepareAudio2();
    EXPECT_EQ(Texts(*window->lstAudio), (std::vector<std::string>{"B (Wav file)"}));
    EXPECT_EQ(Texts(*window->lstPath), (std::vector<std::string>{"/music/B.wav"}));
    EXPECT_EQ(window->Deck2File, "/music/B.wav");
    EXPECT_EQ(deck2.source, "/music/B.wav");
    EXPECT_FALSE(window->Deck(2).LoadFailed);
    // One build failed for A and one succeeded for B.
    EXPECT_EQ(deck2.CountOf(SetupGraph), 2u) << "each entry is tried once";

    // With nothing playable left the deck holds a failed load, and a mix into it does nothing.
    deck2.setupResults["/music/B.wav"] = E_FAIL;
    window->PrepareAudio2();
    EXPECT_EQ(window->lstPath->ListCount(), 0);
    EXPECT_TRUE(window->Deck(2).LoadFailed);
    window->lstAudio->AddItem("C (Wav file)");
    window->lstPath->AddItem("/music/C.wav");
    deck2.setupResults["/music/C.wav"] = E_FAIL;
    // The deck's last load failed, so the mix first tries the new head C, drops it when that fails
    // too, and gives up without starting the fade.
    window->MixAndPlay2();
    EXPECT_FALSE(window->Deck(2).tmrMix.Enabled());
    EXPECT_EQ(deck2.CountOf(Play), 0u);
    EXPECT_EQ(window->lstPath->ListCount(), 0) << "the mix tried the new head first";
}

TEST_F(WindowTest, PrepareWithAnEmptyPlaylistLeavesTheDeckAlone) {
    OpenWith({});
    window->PrepareAudio1();
    window->PrepareAudio2();
    EXPECT_TRUE(deck1.calls.empty());
    EXPECT_TRUE(deck2.calls.empty());
}

// The name ends in upper-case MP3, so the duration is asked from the engine, once. 123456 differs
// from the fake's default of 200000, so it must come from this path's entry.
TEST_F(WindowTest, EngineDurationForNamesNotEndingInLowerCaseMp3) {
    OpenWith({{"Loud (unknown audio format)", "/music/Loud.MP3"}});
    deck1.durations["/music/Loud.MP3"] = 123456;
    window->PrepareAudio1();
    EXPECT_EQ(window->Deck1Duration, 123456);
    EXPECT_EQ(deck1.CountOf(GetDuration), 1u);
}

// ---- Position timers and the automix points ----

class AutomixTest : public WindowTest {
  protected:
    // Plays A on deck 1 (deck 2 then holds A too, the head), with a playlist of A, B, C.
    void StartDeck1() {
        OpenWith(Named("ABC"));
        window->lstAudio->SetListIndex(0);
        window->lstAudio_DblClick();
        ASSERT_TRUE(window->Deck1Live);
        // Forgets the calls made while deck 2 was loaded, so that the tests count from zero. An
        // ASSERT that fails above ends only this helper, not the test that called it.
        deck2.calls.clear();
    }
};

// The preload point lies 15 s plus half the mix interval before the end. With the interval of 8 s
// and a track of 200000 ms that is 200000 - 15000 - 4000 = 181000.
TEST_F(AutomixTest, PreloadPointLoadsTheHeadOnlyWhenTheOtherDeckHoldsAnotherFile) {
    StartDeck1();
    // The head A is already in deck 2: at the preload point nothing is reloaded.
    deck1.position = 200000 - 15000 - 4000;
    window->Deck(1).tmrPosition.Tick();
    EXPECT_EQ(deck2.CountOf(SetupGraph), 0u);
    // Another head: one millisecond before the point nothing, at the point a reload.
    window->cmdLstDown_Click();  // selection is A: A moves down, B is the head
    ASSERT_EQ(window->lstPath->List(0), "/music/B.wav");
    // Drops whatever the reordering may have caused, so the counts below belong to the timer
    // alone.
    deck2.calls.clear();
    deck1.position = 200000 - 15000 - 4000 - 1;
    window->Deck(1).tmrPosition.Tick();
    EXPECT_EQ(deck2.CountOf(SetupGraph), 0u);
    deck1.position = 200000 - 15000 - 4000;
    window->Deck(1).tmrPosition.Tick();
    EXPECT_EQ(deck2.CountOf(SetupGraph), 1u);
    EXPECT_EQ(window->Deck2File, "/music/B.wav");
    EXPECT_FALSE(window->Deck(2).tmrMix.Enabled()) << "the start point is 7 s later";
}

// The start point lies 8 s plus half the mix interval before the end: 200000 - 8000 - 4000 =
// 188000. One millisecond earlier nothing may start.
TEST_F(AutomixTest, StartPointMixesIntoTheOtherDeckAndTheFadeFollowsItsSteps) {
    StartDeck1();
    VARIANT first;
    VariantInit(&first);
    first.vt = VT_I4;
    // The ticker counts its messages from 1.
    first.lVal = 1;
    deck1.position = 200000 - 8000 - 4000 - 1;
    window->Deck(1).tmrPosition.Tick();
    EXPECT_FALSE(window->Deck(2).tmrMix.Enabled());
    deck1.position = 200000 - 8000 - 4000;
    window->Deck(1).tmrPosition.Tick();
    ASSERT_TRUE(window->Deck(2).tmrMix.Enabled());
    EXPECT_EQ(window->Deck2Title, "A (Wav file)");
    EXPECT_EQ(window->Deck(2).Ticker->ListCount(), 1) << "the ticker holds the one message";
    EXPECT_EQ(window->Deck(2).Ticker->get_List(first), "A (Wav file)");
    EXPECT_EQ(window->Deck(2).Ticker->get_Seperator(), "   Mixing to... ");
    EXPECT_TRUE(window->Deck(2).Ticker->get_Scroll());
    EXPECT_EQ(window->Deck(2).Ticker->get_ScrollSpeed(), 3);
    // The mix takes A off the list when it starts, not when the fade ends.
    EXPECT_EQ(Texts(*window->lstPath), (std::vector<std::string>{"/music/B.wav", "/music/C.wav"}));
    EXPECT_EQ(deck2.gain, 0.0f) << "deck 1 is live: deck 2 starts silent";
    EXPECT_EQ(deck2.state, 2);
    EXPECT_TRUE(window->Deck2Front);
    EXPECT_EQ(window->Deck(2).fraPlayer->title().toStdString(), "Mixing ...");
    EXPECT_TRUE(window->Deck(2).tmrPosition.Enabled());
    EXPECT_TRUE(window->Deck1Live) << "deck 1 stays live until the fade ends";

    // The fade: +0.01 a tick; the outgoing gain falls from the 42nd tick, 60 times.
    int firstLowered = 0;
    int lowered = 0;
    int ticks = 0;
    // The limit of 200 ends the loop if the fade never switches its timer off.
    while (window->Deck(2).tmrMix.Enabled() && ticks < 200) {
        float before = deck1.gain;
        window->Deck(2).tmrMix.Tick();
        ++ticks;
        EXPECT_EQ(window->Deck(2).tmrMix.Interval(), 80) << "10 ms per second of mix interval";
        // The last tick is left out because the timer is already off by then. So the ticks from 42
        // to 100 are counted, which makes 59.
        if (window->Deck(2).tmrMix.Enabled() && deck1.gain < before) {
            ++lowered;
            if (firstLowered == 0) firstLowered = ticks;
        }
        // The position timer of deck 1 starts no second mix during the fade.
        window->Deck(1).tmrPosition.Tick();
    }
    // 101 ticks of 80 ms are 8.08 s, close to the interval of 8 s.
    EXPECT_EQ(ticks, 101);
    EXPECT_EQ(firstLowered, 42);
    EXPECT_EQ(lowered, 59) << "the 60th lowering comes on the last tick, which then sets 0";
    // The gain grows by repeated float additions, so its end value is checked as a range instead
    // of an exact 1.
    EXPECT_GE(deck2.gain, 1.0f);
    EXPECT_LT(deck2.gain, 1.02f);
    EXPECT_TRUE(window->Deck2Live);
    EXPECT_FALSE(window->Deck1Live);
    EXPECT_EQ(deck1.gain, 0.0f);
    EXPECT_FALSE(window->Deck(1).tmrPosition.Enabled());
    EXPECT_EQ(window->Deck(1).lblTime->text().toStdString(), "00:00:00");
    EXPECT_EQ(window->Deck(2).fraPlayer->title().toStdString(), "Spinvale");
    EXPECT_EQ(window->Deck(2).Ticker->ListCount(), 1);
    EXPECT_EQ(window->Deck(2).Ticker->get_Seperator(), "\u00B7 Spinvale \u00B7");
    EXPECT_EQ(window->Deck(1).Ticker->get_List(first), "B (Wav file)");
    // Deck 1 now holds the next head, B, stopped.
    EXPECT_EQ(window->Deck1File, "/music/B.wav");
    EXPECT_EQ(deck1.source, "/music/B.wav");
    EXPECT_EQ(deck1.state, 0);
    EXPECT_EQ(deck1.CountOf(Stop), 0u) << "the fade never stops the outgoing deck";
}

// Half of 14 s is 7 s, so the start point moves to 200000 - 8000 - 7000 = 185000.
TEST_F(AutomixTest, MixIntervalSetsTheFadePeriodAndMovesTheAutomixPoints) {
    StartDeck1();
    window->Deck(2).sldMixInterval->SetValue(14);
    EXPECT_EQ(window->Deck(1).sldMixInterval->Value(), 14) << "the pair mirrors";
    EXPECT_EQ(window->Deck(1).lblMixingInterval->text().toStdString(), "14 seconds");
    deck1.position = 200000 - 8000 - 7000 - 1;
    window->Deck(1).tmrPosition.Tick();
    EXPECT_FALSE(window->Deck(2).tmrMix.Enabled());
    deck1.position = 200000 - 8000 - 7000;
    window->Deck(1).tmrPosition.Tick();
    ASSERT_TRUE(window->Deck(2).tmrMix.Enabled());
    EXPECT_EQ(window->Deck(2).tmrMix.Interval(), 80) << "the first fade starts at the design period";
    window->Deck(2).tmrMix.Tick();
    // The fade's own tick sets the new period: 14 * 10 ms = 140. The one set before it was still
    // that of 8 s.
    EXPECT_EQ(window->Deck(2).tmrMix.Interval(), 140);
}

// The engine stops without a button: the next timer tick finds state 0, clears the live flag,
// switches itself off and moves the deck to 0.
TEST_F(AutomixTest, StoppedDeckLosesItsLiveFlagAndTimer) {
    StartDeck1();
    deck1.position = 50000;
    deck1.state = 0;
    window->Deck(1).tmrPosition.Tick();
    EXPECT_FALSE(window->Deck1Live);
    EXPECT_FALSE(window->Deck(1).tmrPosition.Enabled());
    EXPECT_EQ(deck1.position, 0);
    EXPECT_EQ(window->Deck(1).SongProgress->get_Value(), 0);
    EXPECT_EQ(window->Deck(1).lblTime->text().toStdString(), "00:00:00");
}

TEST_F(AutomixTest, TimeLabelShowsElapsedOrRemainingTime) {
    StartDeck1();
    deck1.position = 61234;
    window->Deck(1).tmrPosition.Tick();
    EXPECT_EQ(window->Deck(1).lblTime->text().toStdString(), "01:01:23");
    // The click on deck 2's label switches deck 1's display as well: 200000 - 150000 leaves 50 s.
    window->lblTime2_Click();
    deck1.position = 150000;
    window->Deck(1).tmrPosition.Tick();
    EXPECT_EQ(window->Deck(1).lblTime->text().toStdString(), "00:50:00");
}

TEST_F(AutomixTest, EmptyPlaylistMixDoesNothing) {
    StartDeck1();
    window->cmdNewPlaylist_Click();
    // Past the start point of 188000, so only the empty list keeps the mix from starting.
    deck1.position = 199000;
    window->Deck(1).tmrPosition.Tick();
    EXPECT_FALSE(window->Deck(2).tmrMix.Enabled());
    EXPECT_FALSE(window->Deck2Front);
    EXPECT_TRUE(window->Deck1Live);
    window->cmdMix_Click();
    EXPECT_FALSE(window->Deck(2).tmrMix.Enabled());
}

TEST_F(WindowTest, MixWithNoDeckLiveKeepsTheGainAndEndsOnTheFirstTick) {
    OpenWith(Named("AB"));
    window->cmdMix_Click();
    ASSERT_TRUE(window->Deck(2).tmrMix.Enabled());
    // With no deck playing there is nothing to fade from, so the gain is not set to 0. Being 1
    // already, it reaches the end of the fade on the first tick.
    EXPECT_EQ(deck2.gain, 1.0f);
    window->Deck(2).tmrMix.Tick();
    EXPECT_FALSE(window->Deck(2).tmrMix.Enabled());
    EXPECT_TRUE(window->Deck2Live);
    EXPECT_EQ(deck1.gain, 0.0f);
}

// ---- Transport and cue points ----

TEST_F(AutomixTest, RewindAndForwardRefuseStepsPastTheTrack) {
    StartDeck1();
    const struct {
        LONG position;
        bool forward;
        LONG expected;  // -1: no move
    } rows[] = {
        {3200, false, -1},    {5000, false, 0},   {0, false, -1},         {60000, false, 55000},
        {60000, true, 65000}, {195001, true, -1}, {195000, true, 200000},
    };
    for (const auto& row : rows) {
        deck1.position = row.position;
        // Leaves only this row's calls, so that the number of SetPosition calls tells whether the
        // button moved the deck.
        deck1.calls.clear();
        if (row.forward) {
            window->cmdFForward_Click();
        } else {
            window->cmdRewind_Click();
        }
        auto moves = deck1.CallsOf(SetPosition);
        if (row.expected < 0) {
            EXPECT_TRUE(moves.empty()) << "position " << row.position;
        } else {
            ASSERT_EQ(moves.size(), 1u) << "position " << row.position;
            EXPECT_EQ(moves[0].number, row.expected) << "position " << row.position;
        }
    }
}

TEST_F(AutomixTest, PlayLoadStopAndMixEachClearTheirDecksPause) {
    const struct {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers and get the
        // window as an argument.
        void (*act)(frmMain&);
    } rows[] = {
        {"play", [](frmMain& w) { w.cmdPlay_Click(); }},
        {"load", [](frmMain& w) { w.PrepareAudio1(); }},
        {"stop", [](frmMain& w) { w.cmdStop_Click(); }},
        {"mix", [](frmMain& w) { w.MixAndPlay1(); }},
    };
    for (const auto& row : rows) {
        // Each row needs a window of its own, with deck 1 playing again; the reset at the end of
        // the row closes it before the next one opens.
        StartDeck1();
        deck1.position = 30000;
        window->cmdPause_Click();
        ASSERT_TRUE(window->Deck(1).Paused) << row.what;
        row.act(*window);
        EXPECT_FALSE(window->Deck(1).Paused) << row.what;
        EXPECT_FALSE(window->Deck(2).Paused) << row.what;
        window.reset();
    }
}

TEST_F(AutomixTest, StopMovesToOneMillisecond) {
    StartDeck1();
    deck1.position = 42000;
    window->cmdStop_Click();
    EXPECT_EQ(deck1.state, 0);
    // Position 0 reads back as -1 from the engine, so a stopped deck is parked at 1, which reads
    // back as a real position.
    EXPECT_EQ(deck1.position, 1);
    EXPECT_EQ(window->Deck(1).SongProgress->get_Value(), 1);
    EXPECT_TRUE(window->Deck1Live) << "the timer's next tick notices the stop";
}

TEST_F(WindowTest, CuePointsFollowTheLiveDeck) {
    OpenWith(Named("AB"));
    deck1.position = 12345;
    window->cmdCueRecord_Click(3);
    // Deck 1 has a position but is not live, so its value is not taken.
    EXPECT_EQ(window->CuePoints[3], 0) << "no deck live: nothing recorded";

    window->PrepareAudio2();
    window->cmdPlay2_Click();  // deck 2 live, deck 1 prepared with the head
    ASSERT_TRUE(window->Deck2Live);
    deck2.position = 12345;
    window->cmdCueRecord_Click(3);
    EXPECT_EQ(window->CuePoints[3], 12345);
    // 12345 ms is 12 s and 345 ms, cut to 34 hundredths.
    EXPECT_EQ(window->lblCueTime[3]->text().toStdString(), "00:12:34");
    deck2.position = 90000;
    window->cmdCuePlay_Click(3);
    EXPECT_EQ(deck2.position, 12345);
    // The jump goes to the live deck alone.
    EXPECT_EQ(deck1.CountOf(SetPosition), 0u);

    deck2.position = 0;  // the engine reports -1: an empty cue
    window->cmdCueRecord_Click(4);
    // The slot keeps the engine's -1, but the label shows zero time and playing the slot moves
    // nothing.
    EXPECT_EQ(window->CuePoints[4], -1);
    EXPECT_EQ(window->lblCueTime[4]->text().toStdString(), "00:00:00");
    deck2.calls.clear();
    window->cmdCuePlay_Click(4);
    EXPECT_EQ(deck2.CountOf(SetPosition), 0u);

    window->cmdCueReset_Click(3);
    EXPECT_EQ(window->CuePoints[3], 0);
    // Deck 2 still stands at 0, so slot 0 now holds -1 like slot 4. The zeroes expected below
    // therefore prove that the mix cleared them.
    window->cmdCueRecord_Click(0);
    window->cmdMix2_Click();  // every mix empties every slot
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(window->CuePoints[static_cast<std::size_t>(i)], 0) << "slot " << i;
        EXPECT_EQ(window->lblCueTime[static_cast<std::size_t>(i)]->text().toStdString(), "00:00:00") << "slot " << i;
    }
}

TEST_F(WindowTest, PlayButtonMakesItsDeckLiveAtFullGain) {
    OpenWith(Named("AB"));
    // A deck is left at gain 0 when it was faded out. Playing it by hand has to make it audible
    // again.
    deck1.gain = 0.0f;
    window->PrepareAudio1();
    window->cmdPlay_Click();
    EXPECT_EQ(deck1.gain, 1.0f);
    EXPECT_TRUE(window->Deck1Live);
    EXPECT_TRUE(window->Deck(1).tmrPosition.Enabled());
    // Preparing a deck does not take the head off the list, so both decks now hold A.
    EXPECT_EQ(window->Deck2File, "/music/A.wav");
}

TEST_F(WindowTest, AnimatedExchangeSlidesTheHiddenPanelOverTheFrontOne) {
    OpenWith({});
    QWidget* panel0 = window->Deck(1).fraPlayer;
    QWidget* panel1 = window->Deck(2).fraPlayer;
    ASSERT_EQ(TopTwips(panel1), 0);
    ASSERT_EQ(TopTwips(window->xTab), 3435);
    bool front = false;
    // `front` is switched by the call and returned as well: true means that the second panel is in
    // front.
    EXPECT_TRUE(SwapDeckPanels(panel0, panel1, window->xTab, front));
    EXPECT_TRUE(front);
    EXPECT_EQ(TopTwips(panel1), 0);
    EXPECT_EQ(TopTwips(panel0), 0);
    EXPECT_EQ(TopTwips(window->xTab), 3435);
    // Qt draws later children over earlier ones, and raising a widget moves it to the end of its
    // parent's children. So the place in that list tells which panel lies on top.
    EXPECT_EQ(panel1->parentWidget()->children().indexOf(panel1) > panel1->parentWidget()->children().indexOf(panel0),
              true)
        << "the moved panel is in front";
    // Every exchange ends at the design places: a back-and-forth does not drift.
    EXPECT_FALSE(SwapDeckPanels(panel0, panel1, window->xTab, front));
    EXPECT_EQ(TopTwips(panel0), 0);
    EXPECT_EQ(TopTwips(panel1), 0);
    EXPECT_EQ(TopTwips(window->xTab), 3435);
    // Checked in pixels too: a top of 229 is the 3435 twips from above, with no rounding left
    // behind.
    EXPECT_EQ(panel0->y(), 0);
    EXPECT_EQ(window->xTab->y(), 229);
}

TEST_F(WindowTest, PlayOnAnEmptyDeckStartsThePlaylistOnTheOtherDeck) {
    OpenWith(Named("AB"));
    window->cmdPlay_Click();  // deck 1 holds nothing; deck 2 gets the head
    EXPECT_EQ(window->Deck2File, "/music/A.wav");
    // Deck 1 has nothing to play, so its first tick takes it out of play and hands over to deck 2,
    // which was loaded with A by the button.
    window->Deck(1).tmrPosition.Tick();
    EXPECT_FALSE(window->Deck1Live);
    EXPECT_FALSE(window->Deck(1).tmrPosition.Enabled());
    ASSERT_TRUE(window->Deck(2).tmrMix.Enabled()) << "the first tick starts the mix into deck 2";
    EXPECT_EQ(deck2.state, 2);
    EXPECT_EQ(deck2.gain, 1.0f) << "no deck was live: no silent start";
    EXPECT_EQ(deck2.CountOf(SetupGraph), 1u) << "the head was not loaded again";
    // One tick is enough, since deck 2 started at full gain. Deck 1 then gets B, the head left
    // after A was taken.
    window->Deck(2).tmrMix.Tick();
    EXPECT_TRUE(window->Deck2Live);
    EXPECT_EQ(window->Deck1File, "/music/B.wav");
}
