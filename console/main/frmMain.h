#pragma once
// The console's main window: two decks driven through their engine controls, the playlist
// queue they play from, the automatic cross-fade between them, cue points, the tempo, rate,
// pitch, mix-interval, volume and balance sliders, the sample pads and sample list, and the
// menu. Everything runs on the user-interface thread: event handlers and timer ticks one at a
// time, each to its end. The engine controls' own threads never call into the window.
//
// Every deck member exists twice; the deck-1 names are the members of DeckState, and each
// deck-2 handler is the deck-1 handler of the other DeckState (cmdPlay2_Click is cmdPlay_Click
// of deck 2). At most one deck is live; live does not mean playing.
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "console/main/TempodeckDeck.h"
#include "platform/base/Types.h"
#include "platform/mixer/Mixer.h"
#include "platform/toolkit/CommonDialog.h"
#include "platform/toolkit/ListBox.h"
#include "platform/toolkit/Timer.h"

class DMC2;
class FileListBox;
class MsgScroller;
class Picprogress;
class ProgressBar;
class QComboBox;
class QGroupBox;
class QLabel;
class SmartMenuXP;
class SmartNetButton;
class XTab;
class cFileSearch;
class cpvSlider;
class frmSearchAudio;

// The playlist: a list box that tells the window about presses, moves and releases after it
// has handled them itself (so the selection is already the one under the pointer), and about a
// press on the entry that is already selected (a click that changes no selection).
class PlaylistBox : public ListBox {
  public:
    using ListBox::ListBox;
    std::function<void()> MouseDown, MouseMove, MouseUp, ClickOnSelected;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// What the console keeps for one deck, and the deck's panel.
struct DeckState {
    TempodeckDeck SoundTouch;
    bool Live = false;
    std::string File;
    LONG Duration = 0;
    std::string Title;
    // The last load gave no graph or no duration: the deck holds nothing it may play.
    bool LoadFailed = false;
    // Stopped by its pause button; cleared by the second press and by any play, load, stop or mix.
    bool Paused = false;
    // Stopped by its stop button, so its position timer finds no end of a track when it stops.
    bool StopPressed = false;

    QGroupBox* fraPlayer = nullptr;
    MsgScroller* Ticker = nullptr;
    ProgressBar* SongProgress = nullptr;
    Picprogress* VUleft = nullptr;
    Picprogress* VUright = nullptr;
    QLabel* lblTime = nullptr;
    Timer tmrPosition;
    Timer tmrMix;  // fades into this deck

    cpvSlider* sldTempo = nullptr;
    cpvSlider* sldSpeed = nullptr;
    cpvSlider* sldPitchGrad = nullptr;
    cpvSlider* sldPitchSemi = nullptr;
    cpvSlider* sldMixInterval = nullptr;
    cpvSlider* sldVolume = nullptr;
    cpvSlider* sldBalance = nullptr;
    QLabel* lblTempo = nullptr;
    QLabel* lblRate = nullptr;
    QLabel* lblPitchGrade = nullptr;
    QLabel* lblPitchSemi = nullptr;
    QLabel* lblMixingInterval = nullptr;
    QLabel* lblBalanceLeft = nullptr;
    QLabel* lblBalanceRight = nullptr;

    SmartNetButton* cmdPlay = nullptr;
    SmartNetButton* cmdPause = nullptr;
    SmartNetButton* cmdStop = nullptr;
    SmartNetButton* cmdRewind = nullptr;
    SmartNetButton* cmdFForward = nullptr;
    SmartNetButton* cmdMix = nullptr;
    SmartNetButton* cmdOpen = nullptr;
};

class frmMain : public QMainWindow {
    // First, so that the deck fields below can refer into it.
    std::array<DeckState, 2> m_decks;

  public:
    struct Options {
        // The folder that holds the program, without a trailing "/" (except for the root).
        std::string ProgramFolder;
        // Creates each engine control: 1 SoundTouch, 2 SoundTouch2, 3 SoundTouchSample. By
        // default the registered Tempodeck class.
        std::function<CComPtr<IDispatch>(int instance)> CreateEngine;
    };

    // Creates the controls and the three engine controls; Form_Load has not run yet.
    explicit frmMain(Options options);
    ~frmMain() override;

    // False, after one message box saying that the engine is not registered and how to
    // register it, when a deck's engine control could not be created. The window is not to
    // be loaded then.
    bool CheckEngine();

    // ---- Life of the window ----
    void Form_Load();
    // Runs once, from the window's close (or here from a test): shuts the DMC2 instances down,
    // writes the default playlist (unless Form_Load could not read one that was there) and
    // closes every other window of the program.
    void Form_Unload();
    void Form_Activate() {}
    void Form_KeyUp(LONG KeyCode, LONG Shift);

    // ---- Decks: loading and immediate play ----
    void PrepareAudio1() { PrepareAudio(m_decks[0]); }
    void PrepareAudio2() { PrepareAudio(m_decks[1]); }
    void SetSoundTouchAudio() { SetSoundTouchAudio(m_decks[0]); }
    void SetSoundTouchAudio2() { SetSoundTouchAudio(m_decks[1]); }

    // ---- Transport and cue points ----
    void cmdPlay_Click() { PlayClick(m_decks[0]); }
    void cmdPlay2_Click() { PlayClick(m_decks[1]); }
    void cmdPause_Click() { PauseClick(m_decks[0]); }
    void cmdPause2_Click() { PauseClick(m_decks[1]); }
    void cmdStop_Click() { StopClick(m_decks[0]); }
    void cmdStop2_Click() { StopClick(m_decks[1]); }
    void cmdRewind_Click() { RewindClick(m_decks[0]); }
    void cmdRewind2_Click() { RewindClick(m_decks[1]); }
    void cmdFForward_Click() { FForwardClick(m_decks[0]); }
    void cmdFForward2_Click() { FForwardClick(m_decks[1]); }
    void cmdCueRecord_Click(int Index);
    void cmdCuePlay_Click(int Index);
    void cmdCueReset_Click(int Index);
    void ResetCuePoints();

    // ---- Position timers and time display ----
    void tmrPosition_Timer() { PositionTick(m_decks[0]); }
    void tmrPosition2_Timer() { PositionTick(m_decks[1]); }
    void lblTime_Click() { ShowRemainingTime = !ShowRemainingTime; }
    void lblTime2_Click() { ShowRemainingTime = !ShowRemainingTime; }
    static std::string FormatPosition(LONG position);
    // Empty when duration - position does not fit 32 bits.
    static std::optional<std::string> FormatRemainingTime(LONG position, LONG duration);

    // ---- Cross-fade ----
    void TickerFill(const std::string& Message, const std::string& Separator, SHORT Speed) {
        TickerFill(m_decks[0], Message, Separator, Speed);
    }
    void TickerFill2(const std::string& Message, const std::string& Separator, SHORT Speed) {
        TickerFill(m_decks[1], Message, Separator, Speed);
    }
    void cmdMix_Click() { MixClick(m_decks[0]); }
    void cmdMix2_Click() { MixClick(m_decks[1]); }
    void MixAndPlay1() { MixAndPlay(m_decks[0]); }
    void MixAndPlay2() { MixAndPlay(m_decks[1]); }
    void tmrMix1_Timer() { MixTick(m_decks[0]); }
    void tmrMix2_Timer() { MixTick(m_decks[1]); }

    // ---- Menu ----
    void BuildMenu();
    void DispatchMenuCommand(LONG ItemId);
    void cmdQuillmark_Click();

    // ---- Tempo, rate and pitch ----
    void ApplyTempo() { ApplyTempo(m_decks[0]); }
    void ApplyTempo2() { ApplyTempo(m_decks[1]); }
    void ApplySpeed() { ApplySpeed(m_decks[0]); }
    void ApplySpeed2() { ApplySpeed(m_decks[1]); }
    void ApplyPitchGrad() { ApplyPitchGrad(m_decks[0]); }
    void ApplyPitchGrad2() { ApplyPitchGrad(m_decks[1]); }
    void ApplyPitchSemi() { ApplyPitchSemi(m_decks[0]); }
    void ApplyPitchSemi2() { ApplyPitchSemi(m_decks[1]); }
    void cmdTempoDown_Click() { StepDown(m_decks[0].sldTempo, 10); }
    void cmdTempoDown2_Click() { StepDown(m_decks[1].sldTempo, 10); }
    void cmdTempoUp_Click() { StepUp(m_decks[0].sldTempo, 10); }
    void cmdTempoUp2_Click() { StepUp(m_decks[1].sldTempo, 10); }
    void cmdTempoReset_Click() { Reset(m_decks[0].sldTempo, 1000); }
    void cmdTempoReset2_Click() { Reset(m_decks[1].sldTempo, 1000); }
    void cmdTempoPitchDown_Click() { StepDown(m_decks[0].sldSpeed, 10); }
    void cmdTempoPitchDown2_Click() { StepDown(m_decks[1].sldSpeed, 10); }
    void cmdTempoPitchUp_Click() { StepUp(m_decks[0].sldSpeed, 10); }
    void cmdTempoPitchUp2_Click() { StepUp(m_decks[1].sldSpeed, 10); }
    void cmdRateReset_Click() { Reset(m_decks[0].sldSpeed, 1000); }
    void cmdRateReset2_Click() { Reset(m_decks[1].sldSpeed, 1000); }
    void cmdGradualDown_Click() { StepDown(m_decks[0].sldPitchGrad, 10); }
    void cmdGradualDown2_Click() { StepDown(m_decks[1].sldPitchGrad, 10); }
    void cmdGradualUp_Click() { StepUp(m_decks[0].sldPitchGrad, 10); }
    void cmdGradualUp2_Click() { StepUp(m_decks[1].sldPitchGrad, 10); }
    void cmdPitchResetGrad_Click() { Reset(m_decks[0].sldPitchGrad, 1000); }
    void cmdPitchResetGrad2_Click() { Reset(m_decks[1].sldPitchGrad, 1000); }
    void cmdSemitoneDown_Click() { StepDown(m_decks[0].sldPitchSemi, 1); }
    void cmdSemitoneDown2_Click() { StepDown(m_decks[1].sldPitchSemi, 1); }
    void cmdSemitoneUp_Click() { StepUp(m_decks[0].sldPitchSemi, 1); }
    void cmdSemitoneUp2_Click() { StepUp(m_decks[1].sldPitchSemi, 1); }
    void cmdPitchResetSemi_Click() { Reset(m_decks[0].sldPitchSemi, 0); }
    void cmdPitchResetSemi2_Click() { Reset(m_decks[1].sldPitchSemi, 0); }

    // ---- Mix interval, master volume, balance, sample volume ----
    void InitSystemVolume();
    void ApplyMixInterval() { ApplyMixInterval(m_decks[0]); }
    void ApplyMixInterval2() { ApplyMixInterval(m_decks[1]); }
    void ApplyVolume() { ApplyVolume(m_decks[0]); }
    void ApplyVolume2() { ApplyVolume(m_decks[1]); }
    void ApplyBalance() { ApplyBalance(m_decks[0]); }
    void ApplyBalance2() { ApplyBalance(m_decks[1]); }
    void cmdMixIntervalDown_Click() { StepDown(m_decks[0].sldMixInterval, 1); }
    void cmdMixIntervalDown2_Click() { StepDown(m_decks[1].sldMixInterval, 1); }
    void cmdMixIntervalUp_Click() { StepUp(m_decks[0].sldMixInterval, 1); }
    void cmdMixIntervalUp2_Click() { StepUp(m_decks[1].sldMixInterval, 1); }
    void cmdMixIntervalReset_Click() { Reset(m_decks[0].sldMixInterval, 8); }
    void cmdMixIntervalReset2_Click() { Reset(m_decks[1].sldMixInterval, 8); }
    void cmdSampleVolUp_Click();
    void cmdSampleVolDown_Click();

    // ---- Playlist ----
    void cmdAddFileList_Click();
    void cmdOpen_Click() { cmdAddFileList_Click(); }
    void cmdOpen2_Click() { cmdAddFileList_Click(); }
    void cmdAddFolderList_Click();
    void cmdLstUp_Click();
    void cmdLstDown_Click();
    void cmdLstFirst_Click();
    void cmdLstLast_Click();
    void cmdLstRemove_Click();
    void cmdNewPlaylist_Click();
    void cmdOpenPlaylist_Click();
    void cmdSavePlaylist_Click();
    void cmdScan_Click();
    void lstAudio_Click();
    void lstAudio_DblClick();
    void lstAudio_MouseDown();
    void lstAudio_MouseMove();
    void lstAudio_MouseUp();

    // ---- Samples ----
    void SetSampleFolders();
    void cmbSampleGrup_Click();
    void PlaySampleFile(FileListBox* list);
    SHORT FindIdleSampleChannel();
    void lstSample_Click();
    void cmdAddSampleFolderList_Click();
    void cmdNewSampleList_Click();
    void cmdOpenSampleList_Click();
    void cmdSaveSampleList_Click();

    // ---- State of the window (the search window appends to the playlist pair) ----
    DeckState& Deck(int number) { return m_decks[static_cast<std::size_t>(number - 1)]; }
    bool& Deck1Live = m_decks[0].Live;
    bool& Deck2Live = m_decks[1].Live;
    std::string& Deck1File = m_decks[0].File;
    std::string& Deck2File = m_decks[1].File;
    LONG& Deck1Duration = m_decks[0].Duration;
    LONG& Deck2Duration = m_decks[1].Duration;
    std::string& Deck1Title = m_decks[0].Title;
    std::string& Deck2Title = m_decks[1].Title;
    bool Deck2Front = false;
    bool ShowRemainingTime = false;
    std::array<LONG, 8> CuePoints{};
    std::string LastPlaylistFolder;
    std::string LastSampleFolder;
    bool DraggingItem = false;
    std::string DragText;
    std::string DragPath;
    SHORT DragIndex = 0;
    std::unique_ptr<cFileSearch> FileSearch;
    LONG SystemVolume = 0;
    LONG LeftVolume = 0;
    LONG RightVolume = 0;
    HMIXER MixerHandle = nullptr;
    MIXERCONTROL SystemVolumeControl{};

    // ---- Controls shared by both decks ----
    PlaylistBox* lstAudio = nullptr;
    ListBox* lstPath = nullptr;
    ListBox* lstSample = nullptr;
    ListBox* lstSamplePath = nullptr;
    QComboBox* cmbSampleGrup = nullptr;
    FileListBox* flbScratches = nullptr;
    FileListBox* flbLaughter = nullptr;
    FileListBox* flbCartoons = nullptr;
    FileListBox* flbMaleSpoken = nullptr;
    FileListBox* flbFemaleSpoken = nullptr;
    FileListBox* flbScats = nullptr;
    FileListBox* flbAnimals = nullptr;
    FileListBox* flbTransportation = nullptr;
    FileListBox* flbShouts = nullptr;
    cpvSlider* sldSampleVolume = nullptr;
    std::array<QLabel*, 8> lblCueTime{};
    XTab* xTab = nullptr;
    SmartMenuXP* SmartMenuXP1 = nullptr;
    SmartNetButton* cmdQuillmark = nullptr;
    CommonDialog cmdgAudio{this};
    CommonDialog cmdgPlaylist{this};
    CommonDialog cmdgSampleList{this};
    std::unique_ptr<DMC2> DMC;
    std::unique_ptr<DMC2> dmcSample;
    TempodeckDeck SoundTouchSample;
    QPointer<frmSearchAudio> SearchWindow;

    const std::string& ProgramFolder() const { return m_programFolder; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    // The time labels' clicks; the client area's and the level meters' resizes.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Holds back the playlist's click while code reshapes the list (remove, insert, clear),
    // as the toolkit's list raises it only for a change of the selection.
    class ListClickBlock {
      public:
        explicit ListClickBlock(frmMain& form) : m_form(form) { ++m_form.m_listClickBlocks; }
        ~ListClickBlock() { --m_form.m_listClickBlocks; }
        ListClickBlock(const ListClickBlock&) = delete;
        ListClickBlock& operator=(const ListClickBlock&) = delete;

      private:
        frmMain& m_form;
    };

    // The tickers' separator while a deck plays on its own, and their speed.
    static constexpr const char* kRestSeparator = "\u00B7 Spinvale \u00B7";
    static constexpr SHORT kTickerSpeed = 3;

    void CreateControls();
    void CreateDeckPanel(DeckState& deck, int index, QWidget* parent);
    // Sizes a level meter's place in its panel to the meter, which sizes itself to its picture.
    static void FitMeterSlot(Picprogress* meter);
    // Fits the deck panels, the maker's button and the tab strip to the client area's size.
    void LayOutClient();
    DeckState& Other(DeckState& deck) { return &deck == &m_decks[0] ? m_decks[1] : m_decks[0]; }
    bool IsDeck2(const DeckState& deck) const { return &deck == &m_decks[1]; }

    void PrepareAudio(DeckState& deck);
    void SetSoundTouchAudio(DeckState& deck);
    // Builds the graph of the file the deck was handed and measures its length; true when the
    // deck can be played (a graph and a duration), and LoadFailed says the opposite.
    bool BuildDeck(DeckState& deck);
    // The length rule: the MP3 length probe for a name ending in "mp3", else the engine's
    // duration. False when the probe's seconds do not fit 32 bits as milliseconds.
    bool MeasureLength(DeckState& deck, LONG* duration);

    // Makes `deck` the live deck, followed by its position timer, and prepares the other.
    void GoLive(DeckState& deck);
    void PlayClick(DeckState& deck);
    void PauseClick(DeckState& deck);
    void StopClick(DeckState& deck);
    void RewindClick(DeckState& deck);
    void FForwardClick(DeckState& deck);
    // The live deck, deck 1 first; null when neither is live.
    DeckState* LiveDeck();

    void PositionTick(DeckState& deck);

    void TickerFill(DeckState& deck, const std::string& Message, const std::string& Separator, SHORT Speed);
    void MixClick(DeckState& from);
    // `outgoingEnded`: the other deck has stopped at the end of its track, so there is nothing
    // to fade out and the incoming deck starts at full gain.
    void MixAndPlay(DeckState& into, bool outgoingEnded = false);
    void MixTick(DeckState& into);

    void ApplyTempo(DeckState& deck);
    void ApplySpeed(DeckState& deck);
    void ApplyPitchGrad(DeckState& deck);
    void ApplyPitchSemi(DeckState& deck);
    static void StepDown(cpvSlider* slider, LONG step);
    static void StepUp(cpvSlider* slider, LONG step);
    static void Reset(cpvSlider* slider, LONG value);

    void ApplyMixInterval(DeckState& deck);
    void ApplyVolume(DeckState& deck);
    void ApplyBalance(DeckState& deck);

    // Asks for a folder, starting at `lastFolder`, which then remembers the choice, and appends
    // the audio files below it that match `patterns` to the pair `texts`, `paths`.
    void AddFolderToLists(std::string& lastFolder, const char* patterns, ListBox& texts, ListBox& paths);
    // Shows `dialog` to open (or save) a list file: `title`, `filter` with its first entry chosen,
    // flags 4. True when a file was chosen.
    static bool AskForListFile(CommonDialog& dialog, const char* title, const char* filter, bool save);
    // Moves entry `from` of both lists to `to` and selects it there, which runs the list click.
    void MovePlaylistEntry(LONG from, LONG to);

    std::string m_programFolder;
    QWidget* m_client = nullptr;
    std::array<FileListBox*, 9> m_sampleLists{};
    int m_listClickBlocks = 0;
    bool m_unloaded = false;
    // The start-up load read the default playlist, or found none: the exit may write it.
    bool m_savePlaylist = false;
    std::unique_ptr<QObject> m_keyPreview;
};
