// The main window's sliders and their buttons, the menu's command dispatch, and playlist and
// sample-list editing, over fake decks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "WindowFixture.h"
#include "console/main/Settings.h"
#include "console/main/SmartMenuXP.h"
#include "console/main/XTab.h"
#include "console/slider/cpvSlider.h"
#include "console/support/ProgressBar.h"
#include "platform/toolkit/BrowseForFolderModule.h"
#include "platform/toolkit/FileListBox.h"
#include "platform/toolkit/Shell.h"

using namespace TempodeckDispid;

namespace {

// Scans the ids from 1 to Count() and gives the first whose key matches, so a key shared by
// several entries yields the lowest id. Ids start at 1, which leaves 0 free to mean that the menu
// has no such key.
LONG MenuId(SmartMenuXP& menu, const std::string& key) {
    for (LONG id = 1; id <= menu.Count(); ++id)
        if (menu.Key(id) == key) return id;
    return 0;
}

// Replaces the file dialog for as long as it lives.
class ScriptedDialog {
  public:
    // Installs a chooser that answers at once instead of showing a dialog. It captures `this`, so
    // the object must stay where it was built for as long as the chooser is installed. An empty
    // `chosen` plays the part of a cancelled dialog.
    explicit ScriptedDialog(std::vector<std::string> chosen) {
        // SetChooser hands back the chooser it replaces, which is kept so that the destructor can
        // put it back.
        m_previous =
            CommonDialog::SetChooser([this, chosen = std::move(chosen)](const CommonDialog& dialog, bool save) {
                titles.push_back(dialog.DialogTitle);
                saves.push_back(save);
                // Gives the same answer however often a dialog opens during this object's life; a
                // test that needs another answer makes a new object in its own block.
                return chosen;
            });
    }
    // Puts the earlier chooser back, so that no call can reach the lambda once the object it
    // points to is gone. Two of these alive at once must end in reverse order, which nested scopes
    // ensure.
    ~ScriptedDialog() { CommonDialog::SetChooser(std::move(m_previous)); }
    std::vector<std::string> titles;
    std::vector<bool> saves;

  private:
    CommonDialog::Chooser m_previous;
};

class ScriptedFolder {
  public:
    explicit ScriptedFolder(std::string folder) {
        m_previous = SetFolderPicker(
            [this, folder = std::move(folder)](const std::string& start, QWidget*, const std::string& title) {
                starts.push_back(start);
                titles.push_back(title);
                return folder;
            });
    }
    ~ScriptedFolder() { SetFolderPicker(std::move(m_previous)); }
    std::vector<std::string> starts;
    std::vector<std::string> titles;

  private:
    FolderPicker m_previous;
};

}  // namespace

// ---- Tempo, rate and pitch ----

TEST_F(WindowTest, StepButtonsRefuseStepsOutOfRangeAndTheSliderSendsTheValue) {
    // A step that would cross a bound is dropped, not cut to the bound: tempo 1495 plus 10 would
    // be 1505, above 1500, so the slider stays at 1495 and the engine hears nothing. The sample
    // volume buttons, tested further down, cut instead.
    OpenWith({});
    DeckState& d = window->Deck(1);
    const struct {
        const char* what;
        cpvSlider* slider;
        LONG start;
        void (frmMain::*button)();
        LONG expected;
        DISPID call;  // 0: no engine call expected
        // What the engine gets: tempo, rate and gradual pitch are the slider's value divided by
        // 1000 (1485 gives 1.485), while semitones go out unscaled.
        float value;
        QLabel* label;
        // The label drops the tenths of a percent: 1485 shows as 148% and 1005 as 100%.
        const char* text;
    } rows[] = {
        {"tempo up to the bound", d.sldTempo, 1490, &frmMain::cmdTempoUp_Click, 1500, SetTempoAbsolute, 1.5f,
         d.lblTempo, "150%"},
        {"tempo up past the bound", d.sldTempo, 1500, &frmMain::cmdTempoUp_Click, 1500, 0, 0, nullptr, ""},
        {"tempo 1495 up refused", d.sldTempo, 1495, &frmMain::cmdTempoUp_Click, 1495, 0, 0, nullptr, ""},
        {"tempo 1495 down", d.sldTempo, 1495, &frmMain::cmdTempoDown_Click, 1485, SetTempoAbsolute, 1.485f, d.lblTempo,
         "148%"},
        {"rate down", d.sldSpeed, 1000, &frmMain::cmdTempoPitchDown_Click, 990, SetRateAbsolute, 0.99f, d.lblRate,
         "99%"},
        {"rate reset", d.sldSpeed, 700, &frmMain::cmdRateReset_Click, 1000, SetRateAbsolute, 1.0f, d.lblRate, "100%"},
        {"semitone -12 down refused", d.sldPitchSemi, -12, &frmMain::cmdSemitoneDown_Click, -12, 0, 0, nullptr, ""},
        {"semitone -12 up", d.sldPitchSemi, -12, &frmMain::cmdSemitoneUp_Click, -11, SetPitchSemitones, -11.0f,
         d.lblPitchSemi, "-11"},
        {"gradual 500 down refused", d.sldPitchGrad, 500, &frmMain::cmdGradualDown_Click, 500, 0, 0, nullptr, ""},
        {"gradual up to 1005", d.sldPitchGrad, 995, &frmMain::cmdGradualUp_Click, 1005, SetPitchAbsolute, 1.005f,
         d.lblPitchGrade, "100%"},
        {"tempo reset at its value", d.sldTempo, 1000, &frmMain::cmdTempoReset_Click, 1000, 0, 0, nullptr, ""},
        {"mix interval 14 up refused", d.sldMixInterval, 14, &frmMain::cmdMixIntervalUp_Click, 14, 0, 0, nullptr, ""},
        {"mix interval 2 down refused", d.sldMixInterval, 2, &frmMain::cmdMixIntervalDown_Click, 2, 0, 0, nullptr, ""},
    };
    for (const auto& row : rows) {
        row.slider->SetValue(row.start);
        if (row.slider == d.sldPitchSemi || row.slider == d.sldPitchGrad) {
            // Each pitch handler sets the other slider neutral; start from neutral there.
            (row.slider == d.sldPitchSemi ? d.sldPitchGrad : d.sldPitchSemi)
                ->SetValue(row.slider == d.sldPitchSemi ? 1000 : 0);
            // Putting the other slider at neutral can run its handler, which would set this one
            // neutral as well. Setting the start value again makes sure the press begins from it.
            row.slider->SetValue(row.start);
        }
        // The setup above moves sliders and so sends engine calls of its own; from here on the
        // fakes record just what the button press causes.
        deck1.calls.clear();
        deck2.calls.clear();
        (window.get()->*row.button)();
        EXPECT_EQ(row.slider->Value(), row.expected) << row.what;
        EXPECT_TRUE(deck2.calls.empty()) << row.what << ": deck 2 is untouched";
        // A refused step, or a reset of a slider that already stands at its neutral value, must
        // leave the engine alone altogether, not resend the old value.
        if (row.call == 0) {
            EXPECT_TRUE(deck1.calls.empty()) << row.what;
            continue;
        }
        auto sent = deck1.CallsOf(row.call);
        ASSERT_EQ(sent.size(), 1u) << row.what;
        // Compared as float because the expected values are float literals; 1.485f is not equal to
        // the double 1.485.
        EXPECT_FLOAT_EQ(static_cast<float>(sent[0].number), row.value) << row.what;
        EXPECT_EQ(row.label->text().toStdString(), row.text) << row.what;
    }
}

// Both pitch sliders drive the one pitch of the engine, so the order of the calls matters: the
// reset of the other slider has to go out first. Were it sent last, a press of gradual up with
// semitones at -3 would leave the pitch at 1.0 and not at 1.01.
TEST_F(WindowTest, MovingOnePitchSliderResetsTheOtherAndTheMovedValueReachesTheEngineLast) {
    OpenWith({});
    DeckState& d = window->Deck(2);
    struct Sent {
        DISPID id;
        float value;
    };
    const struct {
        const char* what;
        cpvSlider* other;
        // Where the slider that is not pressed stands beforehand; each table half covers below
        // neutral, neutral and above it.
        LONG otherAt;
        void (frmMain::*press)();
        LONG gradual, semitones;  // the sliders afterwards
        // The expected pitch calls in the order they are sent. There are two when the other slider
        // has to move back to neutral, and one when it is there already, since a slider set to its
        // own value sends nothing.
        std::vector<Sent> sent;
        // The resulting pitch factor held by the fake deck; one semitone up is the twelfth root of
        // two, about 1.0595.
        double pitch;
    } rows[] = {
        {"gradual up, semitones at -3",
         d.sldPitchSemi,
         -3,
         &frmMain::cmdGradualUp2_Click,
         1010,
         0,
         {{SetPitchSemitones, 0.0f}, {SetPitchAbsolute, 1.01f}},
         1.01},
        {"gradual up, semitones at 0",
         d.sldPitchSemi,
         0,
         &frmMain::cmdGradualUp2_Click,
         1010,
         0,
         {{SetPitchAbsolute, 1.01f}},
         1.01},
        {"gradual up, semitones at +3",
         d.sldPitchSemi,
         3,
         &frmMain::cmdGradualUp2_Click,
         1010,
         0,
         {{SetPitchSemitones, 0.0f}, {SetPitchAbsolute, 1.01f}},
         1.01},
        {"semitone up, gradual 3 steps down",
         d.sldPitchGrad,
         970,
         &frmMain::cmdSemitoneUp2_Click,
         1000,
         1,
         {{SetPitchAbsolute, 1.0f}, {SetPitchSemitones, 1.0f}},
         std::pow(2.0, 1.0 / 12)},
        {"semitone up, gradual at neutral",
         d.sldPitchGrad,
         1000,
         &frmMain::cmdSemitoneUp2_Click,
         1000,
         1,
         {{SetPitchSemitones, 1.0f}},
         std::pow(2.0, 1.0 / 12)},
        {"semitone up, gradual 3 steps up",
         d.sldPitchGrad,
         1030,
         &frmMain::cmdSemitoneUp2_Click,
         1000,
         1,
         {{SetPitchAbsolute, 1.0f}, {SetPitchSemitones, 1.0f}},
         std::pow(2.0, 1.0 / 12)},
    };
    // Both sliders go to neutral before the other one is displaced, so the pressed slider starts
    // at a known value: gradual goes from 1000 to 1010, semitones from 0 to 1.
    for (const auto& row : rows) {
        d.sldPitchGrad->SetValue(1000);
        d.sldPitchSemi->SetValue(0);
        row.other->SetValue(row.otherAt);
        // Dropped here because placing the sliders has already sent pitch calls that do not belong
        // to the press.
        deck2.calls.clear();
        (window.get()->*row.press)();
        EXPECT_EQ(d.sldPitchGrad->Value(), row.gradual) << row.what;
        EXPECT_EQ(d.sldPitchSemi->Value(), row.semitones) << row.what;
        EXPECT_EQ(d.lblPitchGrade->text().toStdString(), std::to_string(row.gradual / 10) + "%") << row.what;
        EXPECT_EQ(d.lblPitchSemi->text().toStdString(), std::to_string(row.semitones)) << row.what;
        std::vector<FakeDeck::Call> pitchCalls;
        // Keeps the pitch calls alone, in order, so other calls the window may make do not disturb
        // the comparison by index.
        for (const FakeDeck::Call& call : deck2.calls)
            if (call.id == SetPitchAbsolute || call.id == SetPitchSemitones) pitchCalls.push_back(call);
        // Must stop the test on a mismatch, as the loop below indexes both lists by the same
        // counter.
        ASSERT_EQ(pitchCalls.size(), row.sent.size()) << row.what;
        for (std::size_t i = 0; i < row.sent.size(); ++i) {
            EXPECT_EQ(pitchCalls[i].id, row.sent[i].id) << row.what << ", call " << i;
            EXPECT_FLOAT_EQ(static_cast<float>(pitchCalls[i].number), row.sent[i].value) << row.what << ", call " << i;
        }
        // Checks the outcome as well as the calls: the value left in the deck is the one the
        // pressed slider stands for.
        EXPECT_NEAR(deck2.pitch, row.pitch, 1e-6) << row.what;
        EXPECT_TRUE(deck1.CallsOf(SetPitchAbsolute).empty() && deck1.CallsOf(SetPitchSemitones).empty())
            << row.what << ": deck 1 is untouched";
    }
}

// ---- Mix interval, volume, balance, sample volume ----

TEST_F(WindowTest, BalanceSplitsTheMasterVolume) {
    // The side the balance leans away from is reduced by that percentage and the other keeps the
    // full volume. Balance -33 gives right = 65535 * 67 / 100 = 43908.45, so 43908, and balance 1
    // gives left = 64879.65, so 64880. The labels show (100 - balance) / 2 and (100 + balance) / 2
    // with halves going to the even number: -33 gives 66.5 and 33.5, shown as 66% and 34%.
    OpenWith({});
    const struct {
        LONG balance;
        LONG volume;
        LONG left;
        LONG right;
        const char* leftText;
        const char* rightText;
    } rows[] = {
        {50, 65535, 32768, 65535, "25%", "75%"},
        {-33, 65535, 65535, 43908, "66%", "34%"},
        {1, 65535, 64880, 65535, "50%", "50%"},
        {-1, 65535, 65535, 64880, "50%", "50%"},
        {100, 65535, 0, 65535, "0%", "100%"},
        {-100, 65535, 65535, 0, "100%", "0%"},
        {30, 0, 0, 0, "35%", "65%"},
    };
    // The last row has volume 0: both channels are 0, yet the labels still read 35% and 65%, since
    // they follow the balance and not the loudness.
    for (const auto& row : rows) {
        // Written before the slider moves, because the split is worked out from the master volume
        // when the balance changes.
        window->SystemVolume = row.volume;
        // Moves the slider to some other value first, so that the next line is a real change and
        // runs the handler even if the slider already stood at the row's balance.
        window->Deck(2).sldBalance->SetValue(row.balance == 0 ? 1 : 0);
        window->Deck(2).sldBalance->SetValue(row.balance);
        EXPECT_EQ(window->LeftVolume, row.left) << "balance " << row.balance;
        EXPECT_EQ(window->RightVolume, row.right) << "balance " << row.balance;
        // The balance is one setting shown on both decks, so moving deck 2's slider must carry
        // deck 1's slider and labels along.
        EXPECT_EQ(window->Deck(1).sldBalance->Value(), row.balance) << "mirrored";
        for (int deck = 1; deck <= 2; ++deck) {
            EXPECT_EQ(window->Deck(deck).lblBalanceLeft->text().toStdString(), row.leftText) << row.balance;
            EXPECT_EQ(window->Deck(deck).lblBalanceRight->text().toStdString(), row.rightText) << row.balance;
        }
    }
}

// The volume is shared like the balance: a move on one deck shows on the other. The tooltips fit a
// division by 6553, so 32768 gives 5.0005, shown as 5.000, and the maximum of 65535 gives 10.0008,
// shown as 10.001, a little above ten.
TEST_F(WindowTest, VolumeSliderSetsTheMasterVolumeAndItsTooltip) {
    OpenWith({});
    window->Deck(2).sldVolume->SetValue(32768);
    EXPECT_EQ(window->SystemVolume, 32768);
    EXPECT_EQ(window->Deck(1).sldVolume->Value(), 32768);
    EXPECT_EQ(window->Deck(2).sldVolume->ToolTipText(), "5.000");
    window->Deck(1).sldVolume->SetValue(65535);
    EXPECT_EQ(window->Deck(1).sldVolume->ToolTipText(), "10.001");
}

// Steps of 10 that would pass a bound land on it: 95 up gives 100 and 5 down gives 0. This differs
// from the tempo buttons, which refuse such a step.
TEST_F(WindowTest, SampleVolumeButtonsCutToTheBounds) {
    OpenWith({});
    // The value the slider has when the window opens, before any button or menu entry has touched
    // it.
    EXPECT_EQ(window->sldSampleVolume->Value(), 70);
    const struct {
        LONG start;
        bool up;
        LONG expected;
    } rows[] = {{70, true, 80}, {90, true, 100}, {100, true, 100}, {95, true, 100}, {5, false, 0}, {40, false, 30}};
    for (const auto& row : rows) {
        window->sldSampleVolume->SetValue(row.start);
        if (row.up) {
            window->cmdSampleVolUp_Click();
        } else {
            window->cmdSampleVolDown_Click();
        }
        EXPECT_EQ(window->sldSampleVolume->Value(), row.expected) << "from " << row.start;
    }
}

// ---- Menu ----

TEST_F(WindowTest, MenuDeckCommandsGoToTheLiveOrTheFrontDeck) {
    // Two different flags pick the target: rewind and the effects entries look for the deck that
    // is live, while play takes the deck whose panel is in front. The steps below set the flags
    // apart so that a mix-up would reach the wrong fake.
    OpenWith(Named("AB"));
    SmartMenuXP& menu = *window->SmartMenuXP1;
    const LONG rewind = MenuId(menu, "mnuRewind");
    ASSERT_NE(rewind, 0);
    window->PrepareAudio1();
    window->PrepareAudio2();
    // Both decks get the same position, so a rewind of 5000 shows on whichever deck it was sent
    // to: 20000 becomes 15000 there and stays 20000 on the other.
    deck1.position = 20000;
    deck2.position = 20000;
    // Forgets the calls made while the decks were prepared, since the next check expects none at
    // all.
    deck1.calls.clear();
    deck2.calls.clear();
    window->DispatchMenuCommand(rewind);
    EXPECT_TRUE(deck1.calls.empty()) << "no deck live: nothing";
    EXPECT_TRUE(deck2.calls.empty());

    window->Deck2Live = true;
    window->DispatchMenuCommand(rewind);
    EXPECT_EQ(deck2.position, 15000);
    EXPECT_EQ(deck1.position, 20000);

    // Effects commands go to the live deck, not to the front one.
    window->Deck2Live = false;
    // Deck 1 is live while deck 2 is in front, the one arrangement that tells the two rules apart.
    window->Deck1Live = true;
    window->Deck2Front = true;
    window->DispatchMenuCommand(MenuId(menu, "mnuTempoUp"));
    EXPECT_EQ(window->Deck(1).sldTempo->Value(), 1010);
    EXPECT_EQ(window->Deck(2).sldTempo->Value(), 1000);

    // Play goes to the front deck.
    deck2.calls.clear();
    window->DispatchMenuCommand(MenuId(menu, "mnuPlay"));
    EXPECT_EQ(deck2.CountOf(Play), 1u);
    // Playing makes the front deck live, so deck commands that follow have a target.
    EXPECT_TRUE(window->Deck2Live);

    // Separators, top-level menus and unknown ids do nothing.
    deck1.calls.clear();
    deck2.calls.clear();
    // 0 is what MenuId gives for an unknown key and 9999 is meant to lie beyond the last id, so
    // the dispatch has to cope with ids that name no entry.
    for (LONG id : {MenuId(menu, "mnuSep"), MenuId(menu, "mnuPlaylist"), LONG{0}, LONG{9999}})
        window->DispatchMenuCommand(id);
    EXPECT_TRUE(deck1.calls.empty());
    EXPECT_TRUE(deck2.calls.empty());
}

// Shortcuts are compared in Qt's portable text form, where Num+ stands for the keypad: "Num++" is
// the keypad's plus key. An empty text means that the entry has no shortcut.
TEST_F(WindowTest, MenuHoldsEveryEntryWithItsShortcut) {
    OpenWith({});
    SmartMenuXP& menu = *window->SmartMenuXP1;
    const struct {
        const char* key;
        const char* shortcut;
    } rows[] = {
        {"mnuNewPlaylist", "Ctrl+N"}, {"mnuMix", "Alt+Return"}, {"mnuRewind", "Shift+Left"},
        {"mnuPause", "Space"},        {"mnuStop", "Backspace"}, {"mnuExit", "Alt+F4"},
        {"mnuSampleVolUp", "Num++"},  {"mnuTempoReset", "End"}, {"mnuGradualDown", "Ctrl+Down"},
        {"mnuContents", "F1"},        {"mnuOnlineSupport", ""}, {"mnuTempoPitchReset", "Alt+End"},
    };
    for (const auto& row : rows) {
        LONG id = MenuId(menu, row.key);
        // The id must be valid before it is passed to Action(), whose result is then checked
        // before it is used.
        ASSERT_NE(id, 0) << row.key;
        ASSERT_NE(menu.Action(id), nullptr) << row.key;
        EXPECT_EQ(menu.Action(id)->shortcut().toString().toStdString(), row.shortcut) << row.key;
    }
    EXPECT_EQ(menu.Value("mnuAnimate"), 0);
    EXPECT_EQ(menu.font().pointSize(), 9);
}

namespace {

// Counts the presses of each key that reach one widget.
class PressCounter : public QObject {
  public:
    // Key code to number of presses. Reading a key that never came gives 0, as operator[] adds a
    // zero entry.
    std::map<int, int> presses;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Counts KeyPress alone. Qt may first send the focused widget a ShortcutOverride event to
        // ask whether it wants a key that is also a shortcut, and that must not count as a press.
        if (event->type() == QEvent::KeyPress) ++presses[static_cast<QKeyEvent*>(event)->key()];
        // False lets the event go on to the widget; true would swallow the key and the control
        // would never react to it.
        return false;
    }
};

}  // namespace

// Runs each of the six keys against three kinds of focus. A focused slider or list must take the
// key itself, even where the key does nothing there, and the menu entry with the same shortcut may
// run only when nothing has the focus.
TEST_F(WindowTest, BareKeysGoToAFocusedSliderOrListAndElseRunTheirMenuItem) {
    enum class Focus { Slider, List, Nothing };
    const struct {
        const char* what;
        Qt::Key key;
        // Chosen so that one look at deck 1's calls tells whether the menu entry ran.
        DISPID menuCall;  // what the key's menu item sends to the live deck
    } keys[] = {
        {"Left: tempo down", Qt::Key_Left, SetTempoAbsolute},
        {"Right: tempo up", Qt::Key_Right, SetTempoAbsolute},
        {"End: tempo reset", Qt::Key_End, SetTempoAbsolute},
        {"Space: pause", Qt::Key_Space, Stop},
        {"Return: play", Qt::Key_Return, Play},
        {"Backspace: stop", Qt::Key_Backspace, SetPosition},
    };
    for (const auto& key : keys) {
        for (Focus focus : {Focus::Slider, Focus::List, Focus::Nothing}) {
            const std::string what = std::string(key.what) + (focus == Focus::Slider ? ", slider focused"
                                                              : focus == Focus::List ? ", list focused"
                                                                                     : ", nothing focused");
            // A new window for each combination, so that a slider, selection or live flag changed
            // by one key cannot colour the next.
            OpenWith(Named("ABC"));
            // Keyboard focus needs a shown, active window, and both take effect through events,
            // hence the processEvents call before anything is focused.
            window->show();
            window->activateWindow();
            QCoreApplication::processEvents();
            window->lstAudio->SetListIndex(0);
            // The double-click starts the first entry on deck 1. Without a live deck the menu
            // entries would have nowhere to send their calls and the checks for no call would
            // prove nothing.
            window->lstAudio_DblClick();
            ASSERT_TRUE(window->Deck1Live) << what;
            window->Deck(1).sldTempo->SetValue(1100);  // so that a reset changes it
            QWidget* target = window.get();
            // The menu entries act on the live deck 1, so a deck 2 slider keeps the two effects
            // apart: a call on deck 1 can then come from the menu and not from the slider's own
            // movement.
            cpvSlider* slider = window->Deck(2).sldTempo;  // moving it sends nothing to deck 1
            // The slider passes its focus to another widget, which is where the key events arrive,
            // so that proxy is both the focus target and the receiver of the key.
            if (focus == Focus::Slider) target = slider->focusProxy();
            if (focus == Focus::List) target = window->lstAudio;
            if (focus == Focus::Nothing && QApplication::focusWidget())
                QApplication::focusWidget()->clearFocus();
            else
                target->setFocus();
            QCoreApplication::processEvents();
            // Confirms the focus before the key is sent; otherwise a failed setFocus would look
            // like a wrong key rule.
            ASSERT_EQ(QApplication::focusWidget(), focus == Focus::Nothing ? nullptr : target) << what;
            PressCounter counter;
            // Qt drops the filter by itself when the counter is destroyed at the end of the round.
            target->installEventFilter(&counter);
            // Taken after the setup and just before the key, as the checks below are relative to
            // these values.
            const LONG value = slider->Value();
            const LONG row = window->lstAudio->ListIndex();
            deck1.calls.clear();

            QTest::keyClick(target, key.key);

            const bool menuRan = deck1.CountOf(key.menuCall) > 0;
            if (focus == Focus::Nothing) {
                // With no focused control the key is sent to the window, and the shortcut must
                // run. This also shows that each key really has a working menu entry, which gives
                // the checks for the other two cases their meaning.
                EXPECT_TRUE(menuRan) << what;
                continue;
            }
            EXPECT_FALSE(menuRan) << what;
            // Exactly one press: the key is neither eaten by the shortcut nor delivered twice.
            EXPECT_EQ(counter.presses[key.key], 1) << what << ": the focused control gets the key";
            if (focus == Focus::Slider) {
                // The slider's own arrow step is 1, unlike the 10 of the menu's tempo entries, and
                // End goes to its maximum. Space, Return and Backspace leave the value as it was.
                const LONG moved = key.key == Qt::Key_Left    ? value - 1
                                   : key.key == Qt::Key_Right ? value + 1
                                   : key.key == Qt::Key_End   ? slider->Max()
                                                              : value;
                EXPECT_EQ(slider->Value(), moved) << what;
            }
            if (focus == Focus::List) {
                // End selects the last row, so with three entries the selection goes from 0 to 2;
                // the other keys leave it in place.
                EXPECT_EQ(window->lstAudio->ListIndex(),
                          key.key == Qt::Key_End ? window->lstAudio->ListCount() - 1 : row)
                    << what;
            }
        }
    }
}

// The keypad keys follow the opposite rule to the bare keys above: they run their menu entry even
// while a slider or the list has the focus. Delete depends on the page shown and removes an entry
// only on the playlist page.
TEST_F(WindowTest, KeypadPlusAndMinusStepTheSampleVolumeAndDeleteActsOnThePlaylistPageOnly) {
    OpenWith(Named("ABC"));
    window->show();
    window->activateWindow();
    QCoreApplication::processEvents();
    const LONG volume = window->sldSampleVolume->Value();
    for (QWidget* focused :
         {static_cast<QWidget*>(window->sldSampleVolume->focusProxy()), static_cast<QWidget*>(window->lstAudio)}) {
        focused->setFocus();
        // The keypad modifier is part of the shortcut, so without it this would be the main
        // keyboard's plus key and a different key sequence.
        QTest::keyClick(focused, Qt::Key_Plus, Qt::KeypadModifier);
        EXPECT_EQ(window->sldSampleVolume->Value(), volume + 10) << focused->metaObject()->className();
        QTest::keyClick(focused, Qt::Key_Minus, Qt::KeypadModifier);
        EXPECT_EQ(window->sldSampleVolume->Value(), volume) << focused->metaObject()->className();
    }

    // The rows share one playlist, so the page that does remove an entry comes last; the two
    // before it must still find three.
    const struct {
        int page;
        LONG left;
    } pages[] = {{1, 3}, {2, 3}, {0, 2}};  // samples, cue points, playlist
    for (const auto& row : pages) {
        // Selects an entry in each round, so that Delete has something to remove and an unchanged
        // count is due to the page, not to an empty selection.
        window->lstAudio->SetListIndex(1);
        window->xTab->setCurrentIndex(row.page);
        QCoreApplication::processEvents();
        // Changing the page can move the focus, so the key goes to whatever holds it now, or to
        // the window if nothing does.
        QWidget* focused = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
        QTest::keyClick(focused, Qt::Key_Delete);
        // Text and path live in two lists joined by row number, so both must lose the entry
        // together.
        EXPECT_EQ(window->lstPath->ListCount(), row.left) << "page " << row.page;
        EXPECT_EQ(window->lstAudio->ListCount(), row.left) << "page " << row.page;
    }
}

// ---- Playlist editing ----

TEST_F(WindowTest, AddFilesSplitsTheDialogsChoiceAndStopsAtAShortName) {
    // Covers how the chosen files become entries. The extension is matched by case here: Song.MP3
    // is listed as an unknown format while Tune.mp3 is an MP3 file. The name a.b is too short and
    // ends the whole batch, so Late.wav after it is not added although it is a valid name.
    OpenWith({});
    {
        ScriptedDialog dialog({"/music/Song.MP3", "/music/Tune.mp3", "/music/a.b", "/music/Late.wav"});
        window->cmdAddFileList_Click();
        EXPECT_EQ(dialog.titles, std::vector<std::string>{"Open audio"});
    }
    EXPECT_EQ(Texts(*window->lstAudio), (std::vector<std::string>{"Song (unknown audio format)", "Tune (MP3 file)"}));
    EXPECT_EQ(Texts(*window->lstPath), (std::vector<std::string>{"/music/Song.MP3", "/music/Tune.mp3"}));
    {
        // A file directly in the root folder must keep its single leading slash and not come out
        // as "//One.ogg".
        ScriptedDialog dialog({"/One.ogg"});
        window->cmdAddFileList_Click();
    }
    EXPECT_EQ(window->lstPath->List(2), "/One.ogg");
    EXPECT_EQ(window->lstAudio->List(2), "One (Ogg Vorbis file)");
    {
        // Two files from one folder, with names of five characters that are long enough to be
        // accepted; they are appended after the three entries already there.
        ScriptedDialog dialog({"/r/x.wav", "/r/y.wav"});
        window->cmdAddFileList_Click();
    }
    EXPECT_EQ(window->lstPath->List(3), "/r/x.wav");
    EXPECT_EQ(window->lstPath->List(4), "/r/y.wav");
    {
        // A cancelled dialog yields no files, and the list keeps its five entries: two, one and
        // two from the steps above.
        ScriptedDialog cancelled({});
        window->cmdAddFileList_Click();
    }
    EXPECT_EQ(window->lstPath->ListCount(), 5);
}

TEST_F(WindowTest, MovesAndRemoveKeepBothListsAligned) {
    // Texts and paths are separate lists, so each command has to make the same change in both, and
    // the selection has to follow the moved entry. At the ends of the list the moves change
    // nothing, and a remove without a selection does nothing.
    OpenWith({});
    const struct {
        const char* what;
        LONG selected;
        void (frmMain::*command)();
        const char* order;
        // -1 means no selection, which is also the state after an entry has been removed.
        LONG selectedAfter;
    } rows[] = {
        {"up", 2, &frmMain::cmdLstUp_Click, "ACBD", 1},
        {"up on first", 0, &frmMain::cmdLstUp_Click, "ABCD", 0},
        {"down", 1, &frmMain::cmdLstDown_Click, "ACBD", 2},
        {"down on last", 3, &frmMain::cmdLstDown_Click, "ABCD", 3},
        {"first", 2, &frmMain::cmdLstFirst_Click, "CABD", 0},
        {"last", 0, &frmMain::cmdLstLast_Click, "BCDA", 3},
        {"last on last", 3, &frmMain::cmdLstLast_Click, "ABCD", 3},
        {"remove", 1, &frmMain::cmdLstRemove_Click, "ACD", -1},
        {"remove none", -1, &frmMain::cmdLstRemove_Click, "ABCD", -1},
    };
    for (const auto& row : rows) {
        // Empties both lists, so that each row starts from A, B, C, D whatever the row before left
        // behind.
        window->cmdNewPlaylist_Click();
        for (const Entry& entry : Named("ABCD")) {
            window->lstAudio->AddItem(entry.text);
            window->lstPath->AddItem(entry.path);
        }
        window->lstAudio->SetListIndex(row.selected);
        (window.get()->*row.command)();
        std::string texts;
        std::string paths;
        for (LONG i = 0; i < window->lstAudio->ListCount(); ++i) {
            texts += window->lstAudio->List(i).substr(0, 1);
            // "/music/" is seven characters long, so index 7 is the entry's letter: "/music/C.wav"
            // gives C. Comparing it with the texts shows whether the lists still match.
            paths += window->lstPath->List(i).substr(7, 1);
        }
        EXPECT_EQ(texts, row.order) << row.what;
        EXPECT_EQ(paths, row.order) << row.what;
        EXPECT_EQ(window->lstAudio->ListIndex(), row.selectedAfter) << row.what;
    }
}

TEST_F(WindowTest, MovedEntryIsLoadedIntoTheFrontDeckWhenNoDeckIsLive) {
    // Selecting an entry while no deck is live loads it into the front deck. A move selects the
    // entry again at its new row, so it loads it too.
    OpenWith(Named("ABC"));
    // Set just for the selection on the next line, so that nothing is loaded before the move
    // itself is tested.
    window->Deck1Live = true;
    window->lstAudio->SetListIndex(2);
    ASSERT_TRUE(deck1.calls.empty()) << "a click while a deck is live only selects";
    window->Deck1Live = false;
    window->cmdLstFirst_Click();
    EXPECT_EQ(deck1.CountOf(SetupGraph), 1u);
    // The moved entry's own path is loaded, which shows that the paths were moved before the new
    // selection was read.
    EXPECT_EQ(deck1.source, "/music/C.wav");
    EXPECT_EQ(window->Deck1File, "/music/C.wav");
    EXPECT_FALSE(window->Deck1Live) << "a click loads, it does not play";
    EXPECT_EQ(deck1.CountOf(Play), 0u);
}

TEST_F(WindowTest, DragMovesThePressedEntryWithThePointer) {
    // Calls the handlers directly and uses SetListIndex in place of the pointer reaching a row.
    // Pressing A and moving to row 1 gives B, A, C, D; moving on to row 2 gives B, C, A, D.
    OpenWith(Named("ABCD"));
    window->Deck1Live = true;  // so that the selections only select
    window->lstAudio->SetListIndex(0);
    window->lstAudio_MouseDown();
    EXPECT_TRUE(window->DraggingItem);
    window->lstAudio->SetListIndex(1);
    window->lstAudio_MouseMove();
    window->lstAudio->SetListIndex(2);
    window->lstAudio_MouseMove();
    // The release ends the drag; the order comes from the moves before it, one for each row
    // reached.
    window->lstAudio_MouseUp();
    EXPECT_FALSE(window->DraggingItem);
    std::string order;
    for (LONG i = 0; i < window->lstPath->ListCount(); ++i) order += window->lstPath->List(i).substr(7, 1);
    EXPECT_EQ(order, "BCAD");
}

TEST_F(WindowTest, OpenAndSavePlaylistThroughTheDialog) {
    OpenWith(Named("AB"));
    // A name without an extension, to show that saving does not add one.
    const std::string file = folder / "mine";
    {
        ScriptedDialog dialog({file});
        window->cmdSavePlaylist_Click();
        EXPECT_EQ(dialog.titles, std::vector<std::string>{"Save Spinvale playlist"});
        EXPECT_EQ(dialog.saves, std::vector<bool>{true});
    }
    EXPECT_EQ(fixtures::CTempFolder::Read(file), ListFileText(Named("AB"))) << "saved under the name as typed";
    // The file now differs from what the window shows, so a later check can tell whether it was
    // really read.
    fixtures::CTempFolder::Write(file, ListFileText(Named("XYZ")));
    {
        ScriptedDialog cancelled({});
        window->cmdOpenPlaylist_Click();
    }
    EXPECT_EQ(window->lstPath->ListCount(), 2) << "cancel changes nothing";
    {
        ScriptedDialog dialog({file});
        window->cmdOpenPlaylist_Click();
    }
    // Opening replaces the playlist: A and B are gone and not followed by the new entries.
    EXPECT_EQ(Texts(*window->lstPath), (std::vector<std::string>{"/music/X.wav", "/music/Y.wav", "/music/Z.wav"}));
}

// A list file that cannot be read as one leaves both lists as they were, says why, and never
// waits: the playlist's and the sample list's open, each over the same files.
TEST_F(WindowTest, OpeningAListThatCannotBeReadKeepsTheListsShown) {
    // Both lists hold something beforehand, so that clearing one before the read has succeeded
    // would be noticed.
    OpenWith(Named("AB"));
    window->lstSample->AddItem("Boom (Wav file)");
    window->lstSamplePath->AddItem("/samples/Boom.wav");
    const std::string fifo = folder / "fifo.svl";
    // Opening a FIFO to read normally blocks until someone opens it to write, and here nobody
    // does. The window therefore has to find out what kind of file it is before it opens it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder.Path() / "folder.svl");
    // A list file holds pairs of lines, a text and then its path. With an odd number of lines the
    // last text has no path, and reading on for it runs past the end of the file. The length is
    // passed explicitly because the bytes contain zeros, at which a plain C string would end.
    const std::string garbage = folder / "garbage.svl";
    // Binary bytes whose line breaks fall into an odd number of lines.
    fixtures::CTempFolder::Write(garbage, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\x01\x02\n\x7f", 20));
    struct Row {
        const char* what;
        std::string path;
        std::string message;
    } rows[] = {
        {"a missing file", folder / "missing.svl", "File not found"},
        // A regular file whose read fails, even for a superuser.
        {"an unreadable file", "/proc/self/mem", "Device I/O error"},
        {"a FIFO", fifo, "Path/File access error: not a regular file (a folder, device, pipe or socket)"},
        {"a folder", folder / "folder.svl",
         "Path/File access error: not a regular file (a folder, device, pipe or socket)"},
        {"a file that is no list", garbage, "Input past end of file"},
    };
    for (const Row& row : rows) {
        for (bool playlist : {true, false}) {
            // Clears the record of message boxes, as each round expects exactly one of its own.
            boxes.boxes.clear();
            const auto started = std::chrono::steady_clock::now();
            {
                ScriptedDialog dialog({row.path});
                if (playlist)
                    window->cmdOpenPlaylist_Click();
                else
                    window->cmdOpenSampleList_Click();
            }
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << row.what;
            const std::string which = std::string(row.what) + (playlist ? " as the playlist" : " as the sample list");
            // Both pairs of lists are checked whichever of the two was asked to open the file, so
            // a failure may not spill over to the other pair either.
            EXPECT_EQ(Texts(*window->lstPath), (std::vector<std::string>{"/music/A.wav", "/music/B.wav"})) << which;
            EXPECT_EQ(window->lstAudio->ListCount(), 2) << which;
            EXPECT_EQ(Texts(*window->lstSamplePath), std::vector<std::string>{"/samples/Boom.wav"}) << which;
            EXPECT_EQ(window->lstSample->ListCount(), 1) << which;
            // Needs to stop here when no box came up, since the next lines read the first one.
            ASSERT_EQ(boxes.boxes.size(), 1u) << which;
            EXPECT_EQ(boxes.boxes[0].text, row.message) << which;
            EXPECT_EQ(boxes.boxes[0].caption, "Error") << which;
        }
    }
}

// The start-up load of the default playlist refuses a FIFO or a folder at once, too.
TEST_F(WindowTest, ADefaultPlaylistThatIsNoFileNeitherBlocksNorFillsTheList) {
    // The two rounds put different things under the same name, default.svl in the window's folder,
    // which is read at start-up without any dialog.
    for (bool fifo : {true, false}) {
        const std::filesystem::path list = folder.Path() / "default.svl";
        // Removes the FIFO of the first round, or whatever is there, because neither mkfifo nor
        // create_directory can replace an existing entry of another kind.
        std::filesystem::remove_all(list);
        if (fifo)
            ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
        else
            std::filesystem::create_directory(list);
        boxes.boxes.clear();
        const auto started = std::chrono::steady_clock::now();
        // Opened only after the entry is in place, as it is the start-up itself that reads it.
        Open(nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        EXPECT_EQ(window->lstPath->ListCount(), 0);
        ASSERT_FALSE(boxes.boxes.empty());
        EXPECT_EQ(boxes.boxes[0].text, "Path/File access error: not a regular file (a folder, device, pipe or socket)");
        // Ends this window before the next round replaces the file it was opened on.
        window.reset();
    }
}

namespace {

// The names a file dialog set up as `dialog` lists in `folder` under its filter `filterIndex`;
// waits for the listing up to five seconds, until it shows `expected`.
std::set<std::string> ListedNames(const CommonDialog& dialog, const std::filesystem::path& folder, int filterIndex,
                                  const std::set<std::string>& expected) {
    QFileDialog box;
    // Qt's own dialog is needed: a native one is drawn by the platform and has no QFileSystemModel
    // child to read the names from.
    box.setOption(QFileDialog::DontUseNativeDialog);
    SetUpFileDialog(box, dialog, false);
    // `filterIndex` counts from 1 while the filter list counts from 0, so index 2 picks the second
    // filter. value() gives an empty text, not a crash, for an index out of range.
    box.selectNameFilter(box.nameFilters().value(filterIndex - 1));
    box.setDirectory(QString::fromStdString(folder.string()));
    auto* model = box.findChild<QFileSystemModel*>();
    std::set<std::string> names;
    // Without a model there is nothing to list, and the empty set makes the caller's comparison
    // fail.
    if (!model) return names;
    QElapsedTimer clock;
    clock.start();
    // The model reads the folder in the background and reports through events, so the names are
    // collected anew after each burst of events until they match. After five seconds the last set
    // is returned as it is, and the caller's message shows what differs.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        names.clear();
        QModelIndex root = model->index(QString::fromStdString(folder.string()));
        for (int row = 0; row < model->rowCount(root); ++row) {
            QModelIndex entry = model->index(row, 0, root);
            // A file system model can keep entries that fail the name filter and merely disable
            // them, so only enabled ones count as listed.
            if (model->flags(entry) & Qt::ItemIsEnabled) names.insert(model->fileName(entry).toStdString());
        }
    } while (names != expected && clock.elapsed() < 5000);
    return names;
}

}  // namespace

TEST_F(WindowTest, AllFilesInTheDialogsListsEveryFile) {
    OpenWith({});
    const std::filesystem::path music = folder.Path() / "music";
    std::filesystem::create_directories(music);
    for (const char* name : {"saved.svl", "saved without extension", "song.mp3", "take.wav"})
        fixtures::CTempFolder::Write((music / name).string(), "x");
    {
        // Both commands are run once and cancelled, which leaves the window's dialog objects set
        // up as a user would meet them without adding any entry.
        ScriptedDialog cancelled({});
        window->cmdOpenPlaylist_Click();
        window->cmdAddFileList_Click();
    }
    const std::set<std::string> every = {"saved.svl", "saved without extension", "song.mp3", "take.wav"};
    const struct {
        const char* what;
        // A reference to the window's own dialog object, so the rows are valid only while the
        // window is open.
        const CommonDialog& dialog;
        int filterIndex;
        std::set<std::string> listed;
    } rows[] = {
        {"playlists", window->cmdgPlaylist, 1, {"saved.svl"}},
        {"all files", window->cmdgPlaylist, 2, every},
        {"all supported audio formats", window->cmdgAudio, 1, every},
        {"WAV files", window->cmdgAudio, 2, {"take.wav"}},
    };
    // `row.listed` is passed in as the set to wait for and then compared with what came back, so a
    // match ends the wait early and a mismatch takes the full five seconds.
    for (const auto& row : rows)
        EXPECT_EQ(ListedNames(row.dialog, music, row.filterIndex, row.listed), row.listed) << row.what;
}

TEST_F(WindowTest, AddFolderFindsAudioInSubfoldersAndRemembersTheFolder) {
    OpenWith({});
    const std::filesystem::path music = folder.Path() / "music";
    std::filesystem::create_directories(music / "sub");
    // The content is a single letter, so the files can be told apart by their names alone;
    // notes.txt has to be left out.
    for (const char* name : {"One.MP3", "Two.WAV", "notes.txt", "sub/Three.ogg"})
        fixtures::CTempFolder::Write((music / name).string(), "x");
    {
        // The picker's answer ends in a separator on purpose; the second part of the test checks
        // that it is dropped when the folder is remembered.
        ScriptedFolder picker(music.string() + "/");
        window->cmdAddFolderList_Click();
        EXPECT_EQ(picker.starts, std::vector<std::string>{""});
        EXPECT_EQ(picker.titles, std::vector<std::string>{"Add folder with audio files to playlist"});
    }
    // Files of the folder itself come before those of its subfolder. Here One.MP3 counts as an MP3
    // file, unlike in the add files command, while Two.WAV in capitals is still an unknown format.
    EXPECT_EQ(Texts(*window->lstAudio),
              (std::vector<std::string>{"One (MP3 file)", "Two (unknown audio format)", "Three (Ogg Vorbis file)"}));
    EXPECT_EQ(window->lstPath->ListCount(), 3);
    {
        // An empty answer is a cancel: it adds nothing, but the call still shows which folder the
        // picker was told to start in.
        ScriptedFolder picker("");
        window->cmdAddFolderList_Click();
        EXPECT_EQ(picker.starts, std::vector<std::string>{music.string()}) << "one trailing separator dropped";
    }
    EXPECT_EQ(window->lstPath->ListCount(), 3);
}

// ---- Samples ----

TEST_F(WindowTest, SampleFoldersAndCategoryChoice) {
    OpenWith({});
    EXPECT_EQ(window->flbScratches->Path(), (folder.Path() / "samples/scratches").string());
    EXPECT_EQ(window->flbShouts->Path(), (folder.Path() / "samples/shouts").string());
    // Setting the text does not stand in for the user's choice here, so the click handler is
    // called by hand.
    window->cmbSampleGrup->setCurrentText("Male spoken");
    window->cmbSampleGrup_Click();
    // The lists share one parent, and Qt draws its later children above earlier ones, so the
    // chosen list being last means that it is on top.
    EXPECT_EQ(window->flbMaleSpoken->parentWidget()->children().last(), window->flbMaleSpoken);
}

TEST_F(WindowTest, MissingSampleFolderStopsPointingTheLaterLists) {
    OpenWith({});
    // The folders are handled one after another and the first missing one ends the work, so this
    // single removal divides the lists into those before it and those after it.
    std::filesystem::remove_all(folder.Path() / "samples/cartoons");
    // Both files are written after the window opened, so a list shows its file only if it has been
    // pointed at its folder again.
    fixtures::CTempFolder::Write(folder / "samples/laughter/ha.wav", "x");
    fixtures::CTempFolder::Write(folder / "samples/animals/moo.wav", "x");
    window->SetSampleFolders();
    EXPECT_EQ(window->flbLaughter->count(), 1) << "the lists before the missing folder are pointed again";
    EXPECT_EQ(window->flbAnimals->count(), 0) << "the lists after it are not";
}

TEST_F(WindowTest, SampleListAddFolderAndPadsNeedALiveDeck) {
    OpenWith({});
    const std::filesystem::path pads = folder.Path() / "pads";
    std::filesystem::create_directories(pads);
    // Boom2.WAV is taken but listed as an unknown format, as in the playlist. The Ogg file is left
    // out, although the playlist's folder command accepts that type.
    for (const char* name : {"Boom.wav", "Boom2.WAV", "BOOM.MP3", "skip.ogg"})
        fixtures::CTempFolder::Write((pads / name).string(), "x");
    {
        ScriptedFolder picker(pads.string());
        window->cmdAddSampleFolderList_Click();
    }
    std::vector<std::string> texts = Texts(*window->lstSample);
    // The order in which a folder's files are found is not fixed, so the texts are sorted before
    // they are compared.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"BOOM (MP3 file)", "Boom (Wav file)", "Boom2 (unknown audio format)"}));
    EXPECT_EQ(window->lstSamplePath->ListCount(), 3);
    EXPECT_EQ(window->LastSampleFolder, pads.string());
    // Filling the sample list plays nothing, so the first channel is still idle.
    EXPECT_EQ(window->FindIdleSampleChannel(), 1);
    window->cmdNewSampleList_Click();
    EXPECT_EQ(window->lstSample->ListCount(), 0);
    EXPECT_EQ(window->lstSamplePath->ListCount(), 0);
}

namespace {

// A mono 16-bit WAV file of `seconds` of a tone.
void WriteWav(const std::string& file, double seconds) {
    const std::uint32_t rate = 22050;
    // The fraction of a frame is cut off; 2.0 seconds give 44100 frames, which is 88200 bytes of
    // data.
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    std::string bytes = "RIFF";
    // Appends the value's bytes as they lie in memory. WAV fields are little-endian, so this
    // relies on a little-endian machine.
    auto u32 = [&bytes](std::uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&bytes](std::uint16_t v) { bytes.append(reinterpret_cast<const char*>(&v), 2); };
    // The RIFF size counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk and
    // 8 of the data chunk's header make 36, plus two bytes for each frame. For 2.0 seconds that is
    // 88236.
    u32(36 + frames * 2);
    bytes += "WAVEfmt ";
    // The format chunk: 16 bytes long, PCM, one channel, the frame rate, then bytes per second,
    // bytes per frame and bits per sample. The last four must agree: 22050 frames of 2 bytes make
    // 44100 bytes per second.
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    bytes += "data";
    u32(frames * 2);
    // A sawtooth that repeats after 50 frames, so 22050 / 50 = 441 Hz. Its peak is 49 * 400 =
    // 19600, well inside the signed 16-bit range.
    for (std::uint32_t i = 0; i < frames; ++i) u16(static_cast<std::uint16_t>((i % 50) * 400));
    fixtures::CTempFolder::Write(file, bytes);
}

class ShellRecorder {
  public:
    // Records what would be opened and reports success, so no browser or help viewer starts during
    // the test.
    ShellRecorder() {
        m_previous = SetShellOpener([this](const std::string& target) {
            opened.push_back(target);
            return true;
        });
    }
    ~ShellRecorder() { SetShellOpener(std::move(m_previous)); }
    std::vector<std::string> opened;

  private:
    ShellOpener m_previous;
};

}  // namespace

TEST_F(WindowTest, SamplesPlayOnTheFirstIdleChannelAndPadsOnlyWhileADeckIsLive) {
    ::setenv("AUDIO_OUTPUT", "dummy", 1);
    std::filesystem::create_directories(folder.Path() / "samples/scratches");
    // Written before the window opens, so that the pad list finds it. Two seconds leave the first
    // sample still playing, and its channel busy, while the later ones are started.
    WriteWav(folder / "samples/scratches/hit.wav", 2.0);
    OpenWith({});
    ASSERT_EQ(window->flbScratches->count(), 1);

    // No deck live: the pad plays nothing.
    window->flbScratches->setCurrentRow(0);
    // Channel 1 is still the first idle one afterwards, which is how the test sees that nothing
    // was played.
    window->PlaySampleFile(window->flbScratches);
    EXPECT_EQ(window->FindIdleSampleChannel(), 1);

    // The sample list plays at any time, each sample on the next idle channel.
    window->lstSample->AddItem("hit (Wav file)");
    window->lstSamplePath->AddItem(folder / "samples/scratches/hit.wav");
    window->lstSample->SetListIndex(0);
    // The click plays one sample, so the first idle channel goes from 1 to 2. A second click on
    // the same entry takes the next channel instead of cutting the first one off.
    window->lstSample_Click();
    EXPECT_EQ(window->FindIdleSampleChannel(), 2);
    window->lstSample_Click();
    EXPECT_EQ(window->FindIdleSampleChannel(), 3);

    // With a live deck the pad plays too.
    window->Deck1Live = true;
    // The same call as before now plays; the live flag is the one thing that has changed for it.
    window->PlaySampleFile(window->flbScratches);
    EXPECT_EQ(window->FindIdleSampleChannel(), 4);
    // The window is unloaded while AUDIO_OUTPUT is still set, before the variable is taken away.
    window->Form_Unload();
    ::unsetenv("AUDIO_OUTPUT");
}

TEST_F(WindowTest, Mp3LengthComesFromTheProbeInWholeSeconds) {
    const std::string mp3 = folder / "tone.mp3";
    ASSERT_EQ(
        std::system(("ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=2.2 -y '" + mp3 + "'").c_str()),
        0);
    OpenWith({{"tone (MP3 file)", mp3}});
    // A wrong answer on purpose: had the length come from the engine, it would be 2345. The
    // expected 2000 is the 2.2 seconds of the file cut to whole seconds, in milliseconds.
    deck1.durations[mp3] = 2345;
    window->PrepareAudio1();
    EXPECT_EQ(window->Deck1Duration, 2000);
    EXPECT_EQ(deck1.CountOf(GetDuration), 0u);
    // The progress bar's range comes from the same length, so it ends where the track is taken to
    // end.
    EXPECT_EQ(window->Deck(1).SongProgress->get_Max(), 2000);
}

TEST_F(WindowTest, HelpSupportAndHomePageOpenThroughTheShell) {
    OpenWith({});
    ShellRecorder shell;
    SmartMenuXP& menu = *window->SmartMenuXP1;
    window->DispatchMenuCommand(MenuId(menu, "mnuContents"));
    window->DispatchMenuCommand(MenuId(menu, "mnuOnlineSupport"));
    window->cmdQuillmark_Click();
    // The help file is looked up in the window's own folder, and the two pages are passed on as
    // addresses; the order is that of the three commands.
    EXPECT_EQ(shell.opened, (std::vector<std::string>{folder / "Spinvale.chm", SupportPageUrl(), HomePageUrl()}));
    EXPECT_TRUE(SupportPageUrl().ends_with("support/index.htm"));
}

TEST_F(WindowTest, ExitFromTheMenuClosesTheWindowAndSavesThePlaylist) {
    OpenWith(Named("AB"));
    window->show();
    // Nothing is selected yet, so this first remove must do nothing; if it took an entry away, the
    // saved list would not be B alone.
    window->cmdLstRemove_Click();
    window->lstAudio->SetListIndex(0);
    window->cmdLstRemove_Click();
    window->DispatchMenuCommand(MenuId(*window->SmartMenuXP1, "mnuExit"));
    EXPECT_FALSE(window->isVisible());
    // The playlist reaches the disk by closing the window; no save command was given.
    EXPECT_EQ(fixtures::CTempFolder::Read(folder / "default.svl"), ListFileText(Named("B")));
}

TEST_F(WindowTest, PressOnTheSelectedEntryLoadsItAgain) {
    OpenWith(Named("ABC"));
    window->show();
    QCoreApplication::processEvents();
    // The selection loads B once. A press on the same row does not change the selection, so the
    // second load has to come from the press itself.
    window->lstAudio->SetListIndex(1);
    ASSERT_EQ(deck1.CountOf(SetupGraph), 1u);
    // visualItemRect gives coordinates of the list's viewport, which is why the mouse events are
    // sent to the viewport and not to the list.
    const QPoint at = window->lstAudio->visualItemRect(window->lstAudio->item(1)).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, window->lstAudio->viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // The pressed buttons of a mouse event are those held after it, so a release of the sole
    // button carries NoButton.
    QMouseEvent release(QEvent::MouseButtonRelease, at, window->lstAudio->viewport()->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    // sendEvent delivers the event before it returns, so the counts can be checked right away
    // without running the event loop.
    QApplication::sendEvent(window->lstAudio->viewport(), &press);
    QApplication::sendEvent(window->lstAudio->viewport(), &release);
    EXPECT_EQ(deck1.CountOf(SetupGraph), 2u);
    EXPECT_EQ(deck1.source, "/music/B.wav");
    EXPECT_FALSE(window->DraggingItem) << "the release ends the drag state";
}
