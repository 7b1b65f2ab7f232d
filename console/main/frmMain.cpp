/*
 * Runs the window of a two-deck player: builds its controls, keeps the playlist, cross-fades from
 * one deck to the other and plays samples over the music. The work turns on two DeckState records:
 * the position timer of the playing deck loads the playlist's first entry into the other deck near
 * the end of the track and then starts the fade, whose own timer moves the gains and hands over
 * the live role. Titles and paths sit in two parallel list boxes that must change together, row
 * for row. Form_Load comes after construction, because it fills controls and searches for buttons
 * that the constructor made.
 */
#include "console/main/frmMain.h"

#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>
#include <cstdio>
#include <limits>

#include "console/dmc2/DMC2.h"
#include "console/main/FileListBox.h"
#include "console/main/Settings.h"
#include "console/main/SmartMenuXP.h"
#include "console/main/SmartNetButton.h"
#include "console/main/XTab.h"
#include "console/main/frmAbout.h"
#include "console/main/frmSearchAudio.h"
#include "console/main/modMain.h"
#include "console/slider/cpvSlider.h"
#include "console/support/BrowseForFolderModule.h"
#include "console/support/MsgScroller.h"
#include "console/support/Nebular1.h"
#include "console/support/Picprogress.h"
#include "console/support/ProgressBar.h"
#include "console/support/cFileSearch.h"
#include "console/support/modList.h"
#include "platform/base/Debug.h"
#include "platform/toolkit/MessageBoxWindow.h"

namespace {

// Separator the ticker shows outside a fade. MixAndPlay swaps in kMixingSeparator and MixTick puts
// this one back at full gain, so the scrolling text itself tells that a fade is running.
constexpr const char* kRestSeparator = "\u00B7 Spinvale \u00B7";
constexpr const char* kMixingSeparator = "   Mixing to... ";
constexpr SHORT kTickerSpeed = 3;

// Twips to the toolkit's pixels.
int Px(int twips) {
    // Fifteen twips make one pixel, which is 96 dots per inch. The result is rounded to the
    // nearest pixel: 7400 twips are 493.33 and give 493.
    return static_cast<int>(std::lround(twips / 15.0));
}

// The last three characters of `name` are exactly "mp3".
bool EndsInLowerMp3(const std::string& name) {
    // No dot is required and case counts: "song.mp3" matches, "SONG.MP3" does not. The size test
    // comes first because `size() - 3` would wrap around for a shorter name.
    return name.size() >= 3 && name.compare(name.size() - 3, 3, "mp3") == 0;
}

// The drag cursor: an arrow whose tip is the hot spot (16, 8), above a small dotted rectangle.
QCursor DragCursor() {
    QBitmap shape(32, 32);
    QBitmap mask(32, 32);
    // The pixels of a new QBitmap are undefined, so both are cleared before drawing.
    shape.fill(Qt::color0);
    mask.fill(Qt::color0);
    // The same picture goes into both bitmaps: a bit set in shape and mask shows black, a bit set
    // in neither is transparent.
    for (QBitmap* bitmap : {&shape, &mask}) {
        QPainter painter(bitmap);
        painter.setPen(Qt::color1);
        QPolygon arrow;
        arrow << QPoint(16, 8) << QPoint(16, 20) << QPoint(19, 17) << QPoint(22, 22) << QPoint(23, 21)
              << QPoint(20, 16) << QPoint(24, 16);
        painter.setBrush(Qt::color1);
        painter.drawPolygon(arrow);
        for (int x = 12; x <= 28; x += 2) {
            painter.drawPoint(x, 24);
            painter.drawPoint(x, 30);
        }
        for (int y = 24; y <= 30; y += 2) {
            painter.drawPoint(12, y);
            painter.drawPoint(28, y);
        }
    }
    return QCursor(shape, mask, 16, 8);
}

// The window's key preview: every key release in the window reaches Form_KeyUp first.
class KeyPreview : public QObject {
  public:
    explicit KeyPreview(frmMain* form) : m_form(form) {}

  protected:
    // Installed on the application object, so events of other windows pass through here too. It
    // returns false in each case: the filter only listens, and the key release still reaches the
    // widget it was meant for.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyRelease) {
            // A release the focus widget leaves unhandled goes on to its parents; only its first
            // delivery counts.
            QWidget* first = QApplication::focusWidget() ? QApplication::focusWidget() : m_form;
            auto* key = static_cast<QKeyEvent*>(event);
            // The window test keeps a Delete typed in a dialog or in the search window from
            // removing a playlist entry. Auto-repeat releases are dropped, so holding the key down
            // removes one entry and not a run of them.
            if (watched == first && first->window() == m_form && !key->isAutoRepeat()) {
                // The bits add up: Shift and Control held together give 3.
                LONG shift = 0;
                if (key->modifiers() & Qt::ShiftModifier)
                    shift |= 1;
                if (key->modifiers() & Qt::ControlModifier)
                    shift |= 2;
                if (key->modifiers() & Qt::AltModifier)
                    shift |= 4;
                // Delete is the one key that gets a code; any other arrives as 0, which Form_KeyUp
                // ignores.
                m_form->Form_KeyUp(key->key() == Qt::Key_Delete ? 46 : 0, shift);
            }
        }
        return false;
    }

  private:
    frmMain* m_form;
};

// Readies the controls that the sliding panel crosses: the menu bar goes behind, the maker's
// button stays shown.
void ReadyForSlide(QWidget* window) {
    // MixAndPlay hands this function to SwapDeckPanels. The button is found by its object name, so
    // renaming it in CreateControls without changing it here would silently skip that step.
    if (auto* menu = window->findChild<SmartMenuXP*>())
        menu->lower();
    if (auto* button = window->findChild<SmartNetButton*>("cmdQuillmark"))
        button->setVisible(true);
}

}  // namespace

// Scope guard for code that edits the playlist: while at least one exists, a change of the current
// row does not run lstAudio_Click. It counts instead of setting a flag so that blocks may nest;
// when an inner one ends the count is still 1 and the list stays blocked. The destructor also
// covers early returns.
class frmMain::ListClickBlock {
  public:
    explicit ListClickBlock(frmMain& form) : m_form(form) { ++m_form.m_listClickBlocks; }
    ~ListClickBlock() { --m_form.m_listClickBlocks; }
    // A copy would count down without having counted up and so end someone else's block.
    ListClickBlock(const ListClickBlock&) = delete;
    ListClickBlock& operator=(const ListClickBlock&) = delete;

  private:
    frmMain& m_form;
};

// A change of row is reported by currentRowChanged during the base call. A press on the row that
// is already current changes nothing there, so it is reported through ClickOnSelected; a press on
// the empty area below the entries is not. MouseDown comes last, so that its handler reads the row
// just pressed.
void PlaylistBox::mousePressEvent(QMouseEvent* event) {
    const int before = currentRow();
    ListBox::mousePressEvent(event);
    if (before >= 0 && currentRow() == before && itemAt(event->position().toPoint()) && ClickOnSelected)
        ClickOnSelected();
    if (MouseDown)
        MouseDown();
}

// The base class goes first: a row change it makes while the button is held must be in place when
// lstAudio_MouseMove compares the current row with DragIndex.
void PlaylistBox::mouseMoveEvent(QMouseEvent* event) {
    ListBox::mouseMoveEvent(event);
    if (MouseMove)
        MouseMove();
}

void PlaylistBox::mouseReleaseEvent(QMouseEvent* event) {
    ListBox::mouseReleaseEvent(event);
    if (MouseUp)
        MouseUp();
}

// ---- Construction ---------------------------------------------------------------------------

frmMain::frmMain(Options options) : m_programFolder(std::move(options.ProgramFolder)) {
    // The number passed tells a supplied factory which engine is wanted: 1 and 2 for the decks, 3
    // for the samples. The default ignores it.
    if (!options.CreateEngine)
        options.CreateEngine = [](int) { return CreateTempodeckControl(); };
    setWindowTitle("Spinvale");
    // Two separate players: DMC serves MeasureLength for the length of mp3 files, dmcSample plays
    // the samples, so measuring a track does not disturb a sample that is sounding.
    DMC = std::make_unique<DMC2>();
    dmcSample = std::make_unique<DMC2>();
    CreateControls();
    m_decks[0].SoundTouch = TempodeckDeck(options.CreateEngine(1));
    m_decks[1].SoundTouch = TempodeckDeck(options.CreateEngine(2));
    SoundTouchSample = TempodeckDeck(options.CreateEngine(3));
    // A missing engine does not stop construction; the window still opens and the reason goes to
    // the debug output.
    if (!m_decks[0].SoundTouch.Control() || !m_decks[1].SoundTouch.Control())
        OutputDebugString(
            "Spinvale: the Tempodeck control could not be created; is the engine registered?\n");
    // Comes last, because from here on a key release can reach Form_KeyUp, which needs the
    // playlist boxes.
    m_keyPreview = std::make_unique<KeyPreview>(this);
    qApp->installEventFilter(m_keyPreview.get());
}

frmMain::~frmMain() {
    // Taken off before anything else, so that no key release reaches a window that is half
    // destroyed.
    qApp->removeEventFilter(m_keyPreview.get());
    if (MixerHandle)
        mixerClose(MixerHandle);
    // The timers stop before the engines are released, since PositionTick and MixTick both call
    // into them.
    for (DeckState& deck : m_decks) {
        deck.tmrPosition.SetEnabled(false);
        deck.tmrMix.SetEnabled(false);
    }
    // The engine controls go with the window: their destruction stops playback.
    m_decks[0].SoundTouch.Release();
    m_decks[1].SoundTouch.Release();
    SoundTouchSample.Release();
    // The search window is not created as a child of this one and holds references to both
    // playlist boxes, so it has to be deleted here, while those boxes still exist.
    if (SearchWindow)
        delete SearchWindow.data();
}

namespace {

// Qt deletes the label together with `parent`, so callers may drop the returned pointer, as they
// do for fixed captions. The text is read as UTF-8.
QLabel* MakeLabel(QWidget* parent, const char* text, int x, int y, int w, int h = 16) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setGeometry(x, y, w, h);
    return label;
}

// The object name is more than a label: BuildMenu finds the pictures of menu entries by it, and
// ReadyForSlide the maker's button. `click` may be empty, as it is for buttons that only hold a
// picture. The parent owns the button.
SmartNetButton* MakeButton(QWidget* parent, const char* name, const QString& glyph, const QColor& colour,
                           const char* tooltip, int x, int y, std::function<void()> click, int w = 20,
                           int h = 20) {
    auto* button = new SmartNetButton(parent);
    button->setObjectName(name);
    button->SetPicture(GlyphPicture(glyph, colour));
    button->SetToolTipText(tooltip);
    button->setGeometry(x, y, w, h);
    button->SetClickHandler(std::move(click));
    return button;
}

cpvSlider* MakeSlider(QWidget* parent, cpvSlider::Design design, int x, int y, int w, int h = 18) {
    auto* slider = new cpvSlider(design, Qt::Horizontal, parent);
    slider->setGeometry(x, y, w, h);
    return slider;
}

}  // namespace

// Builds one deck's panel and ties its controls to handlers that take the deck as a parameter, so
// both decks share one set of code. The lambdas keep `deck` by reference; the DeckState must
// therefore stay at its address as long as the panel lives. `index` is 0 for deck 1 and 1 for deck
// 2, whose buttons carry the same names with a "2" at the end.
void frmMain::CreateDeckPanel(DeckState& deck, int index, QWidget* parent) {
    const bool two = index == 1;
    deck.fraPlayer = new QGroupBox("Spinvale", parent);
    deck.fraPlayer->setObjectName(two ? "fraPlayer1" : "fraPlayer0");
    deck.fraPlayer->setGeometry(Px(75), 0, Px(7400), Px(2910));
    // Both panels cover the same rectangle, so each has to paint its own background or the one
    // behind would show through.
    deck.fraPlayer->setAutoFillBackground(true);
    SetTopTwips(deck.fraPlayer, 0);
    QWidget* p = deck.fraPlayer;

    deck.Ticker = new MsgScroller(p);
    deck.Ticker->InitNew();
    deck.Ticker->move(8, 16);
    deck.Ticker->SetSize(210, 18);
    deck.VUleft = new Picprogress(p);
    deck.VUleft->InitNew();
    deck.VUleft->move(8, 38);
    deck.VUright = new Picprogress(p);
    deck.VUright->InitNew();
    deck.VUright->move(8, 52);
    deck.lblTime = MakeLabel(p, "00:00:00", 8, 66, 120, 20);
    QFont timeFont = deck.lblTime->font();
    timeFont.setPointSize(12);
    timeFont.setBold(true);
    deck.lblTime->setFont(timeFont);
    deck.lblTime->setCursor(Qt::PointingHandCursor);
    // A QLabel has no click signal; frmMain::eventFilter picks the mouse release out of the
    // label's events instead.
    deck.lblTime->installEventFilter(this);
    deck.SongProgress = new ProgressBar(p);
    deck.SongProgress->InitNew();
    deck.SongProgress->move(8, 88);
    deck.SongProgress->SetSize(210, 12);

    int x = 8;
    const int y = 104;
    // Returns the current place and then moves 24 pixels on, so the seven buttons of the row land
    // at 8, 32, 56 and so on up to 152.
    auto next = [&x] {
        int at = x;
        x += 24;
        return at;
    };
    deck.cmdPlay = MakeButton(p, two ? "cmdPlay2" : "cmdPlay", "\u25B6", Qt::darkGreen, "Play", next(), y,
                              [this, &deck] { PlayClick(deck); });
    deck.cmdPause = MakeButton(p, two ? "cmdPause2" : "cmdPause", "\u2016", Qt::darkBlue, "Pause", next(), y,
                               [this, &deck] { PauseClick(deck); });
    deck.cmdStop = MakeButton(p, two ? "cmdStop2" : "cmdStop", "\u25A0", Qt::darkRed, "Stop", next(), y,
                              [this, &deck] { StopClick(deck); });
    deck.cmdRewind = MakeButton(p, two ? "cmdRewind2" : "cmdRewind", "\u00AB", Qt::black, "5 seconds back",
                                next(), y, [this, &deck] { RewindClick(deck); });
    deck.cmdFForward = MakeButton(p, two ? "cmdFForward2" : "cmdFForward", "\u00BB", Qt::black,
                                  "5 seconds forward", next(), y, [this, &deck] { FForwardClick(deck); });
    deck.cmdMix = MakeButton(p, two ? "cmdMix2" : "cmdMix", "\u21C4", Qt::darkMagenta, "Mix to next now",
                             next(), y, [this, &deck] { MixClick(deck); });
    deck.cmdOpen = MakeButton(p, two ? "cmdOpen2" : "cmdOpen", "+", Qt::darkGreen, "Add file to playlist",
                              next(), y, [this] { cmdAddFileList_Click(); });

    // The four sound sliders, one row each: caption, slider, value label, down, up, reset.
    struct Row {
        const char* names[3];  // down, up and reset buttons of deck 1
        const char* caption;
        cpvSlider::Design design;
        cpvSlider** slider;
        QLabel** label;
        const char* labelText;
        LONG step;
        LONG reset;
        // Passes the slider's value to the engine and the label. A member pointer lets one loop
        // connect four different handlers.
        void (frmMain::*apply)(DeckState&);
    };
    // Steps and reset values are in slider units: for the first three rows 1000 shows as 100% and
    // a step of 10 as one percent, for the last a step is one semitone. DispatchMenuCommand
    // repeats these numbers for the menu, so a change here needs the same change there. BuildMenu
    // also borrows the picture of cmdTempoReset.
    const Row rows[] = {
        {{"cmdTempoDown", "cmdTempoUp", "cmdTempoReset"},
         "Tempo",
         {500, 1500, 1000},
         &deck.sldTempo,
         &deck.lblTempo,
         "100%",
         10,
         1000,
         &frmMain::ApplyTempo},
        {{"cmdTempoPitchDown", "cmdTempoPitchUp", "cmdRateReset"},
         "Tempo and pitch",
         {500, 1500, 1000},
         &deck.sldSpeed,
         &deck.lblRate,
         "100%",
         10,
         1000,
         &frmMain::ApplySpeed},
        {{"cmdGradualDown", "cmdGradualUp", "cmdPitchResetGrad"},
         "Gradual pitch",
         {500, 1500, 1000},
         &deck.sldPitchGrad,
         &deck.lblPitchGrade,
         "100%",
         10,
         1000,
         &frmMain::ApplyPitchGrad},
        {{"cmdSemitoneDown", "cmdSemitoneUp", "cmdPitchResetSemi"},
         "Semitone pitch",
         {-12, 12, 0},
         &deck.sldPitchSemi,
         &deck.lblPitchSemi,
         "0",
         1,
         0,
         &frmMain::ApplyPitchSemi},
    };
    int rowY = 18;
    for (const Row& row : rows) {
        QLabel* caption = MakeLabel(p, row.caption, 228, rowY, 90);
        QFont small = caption->font();
        small.setPointSize(8);
        caption->setFont(small);
        cpvSlider* slider = MakeSlider(p, row.design, 318, rowY, 76);
        *row.slider = slider;
        *row.label = MakeLabel(p, row.labelText, 396, rowY, 34);
        // Plain copies for the lambdas below, which outlive `rows`; a captured reference to `row`
        // would dangle once this method returns.
        LONG step = row.step;
        LONG reset = row.reset;
        // The temporary string lives until the end of the MakeButton call, which is long enough
        // for c_str(): setObjectName has made its own QString by then.
        auto name = [two](const char* base) { return std::string(base) + (two ? "2" : ""); };
        MakeButton(
            p, name(row.names[0]).c_str(), "-", Qt::red, "Down", 430, rowY,
            [slider, step] { StepDown(slider, step); }, 18, 18);
        MakeButton(
            p, name(row.names[1]).c_str(), "+", Qt::darkGreen, "Up", 448, rowY,
            [slider, step] { StepUp(slider, step); }, 18, 18);
        MakeButton(
            p, name(row.names[2]).c_str(), "\u21BA", Qt::black, "Reset", 466, rowY,
            [slider, reset] { Reset(slider, reset); }, 18, 18);
        auto apply = row.apply;
        // The step and reset buttons only move the slider. This connection carries the new value
        // on, so mouse, buttons and menu take one path to the engine and the label.
        connect(slider, &cpvSlider::ValueChange, this, [this, &deck, apply] { (this->*apply)(deck); });
        rowY += 22;
    }

    // The shared settings, mirrored on both panels.
    MakeLabel(p, "Mixing interval :", 8, 130, 92);
    deck.sldMixInterval = MakeSlider(p, {2, 14, 8}, 100, 130, 100);
    deck.lblMixingInterval = MakeLabel(p, "8 seconds", 204, 130, 64);
    cpvSlider* mix = deck.sldMixInterval;
    MakeButton(
        p, two ? "cmdMixIntervalDown2" : "cmdMixIntervalDown", "-", Qt::red, "Down", 268, 130,
        [mix] { StepDown(mix, 1); }, 18, 18);
    MakeButton(
        p, two ? "cmdMixIntervalUp2" : "cmdMixIntervalUp", "+", Qt::darkGreen, "Up", 286, 130,
        [mix] { StepUp(mix, 1); }, 18, 18);
    MakeButton(
        p, two ? "cmdMixIntervalReset2" : "cmdMixIntervalReset", "\u21BA", Qt::black, "Reset", 304, 130,
        [mix] { Reset(mix, 8); }, 18, 18);
    connect(mix, &cpvSlider::ValueChange, this, [this, &deck] { ApplyMixInterval(deck); });

    MakeLabel(p, "Master volume", 8, 150, 92);
    // The range matches the mixer's 16-bit levels, so ApplyVolume can use the slider's value
    // unscaled.
    deck.sldVolume = MakeSlider(p, {0, 65535, 0}, 100, 150, 160);
    connect(deck.sldVolume, &cpvSlider::ValueChange, this, [this, &deck] { ApplyVolume(deck); });

    MakeLabel(p, "Balance", 8, 170, 92);
    deck.lblBalanceLeft = MakeLabel(p, "50%", 100, 170, 34);
    deck.sldBalance = MakeSlider(p, {-100, 100, 0}, 134, 170, 120);
    deck.lblBalanceRight = MakeLabel(p, "50%", 258, 170, 34);
    connect(deck.sldBalance, &cpvSlider::ValueChange, this, [this, &deck] { ApplyBalance(deck); });

    deck.tmrPosition.SetInterval(30);
    deck.tmrPosition.SetHandler([this, &deck] { PositionTick(deck); });
    // 80 ms fits the starting interval of 8 seconds. MixTick works the period out again on each
    // tick, so this value only governs the wait for the first one.
    deck.tmrMix.SetInterval(80);
    deck.tmrMix.SetHandler([this, &deck] { MixTick(deck); });
}

void frmMain::CreateControls() {
    auto* client = new QWidget(this);
    client->setFixedSize(Px(7515), Px(9270));
    setCentralWidget(client);

    SmartMenuXP1 = new SmartMenuXP(this);
    setMenuBar(SmartMenuXP1);
    SmartMenuXP1->SetItemClickHandler([this](LONG id) { DispatchMenuCommand(id); });

    // Deck 2's panel first, so that deck 1's lies in front at start.
    CreateDeckPanel(m_decks[1], 1, client);
    CreateDeckPanel(m_decks[0], 0, client);

    cmdQuillmark = MakeButton(
        client, "cmdQuillmark", "\u2302", Qt::darkBlue, "Visit our home page", Px(6060), Px(2970),
        [this] { cmdQuillmark_Click(); }, Px(1380), Px(345));
    cmdQuillmark->SetCaption("Spinvale");

    xTab = new XTab(client);
    xTab->setGeometry(Px(45), Px(3435), Px(7395), Px(5775));
    SetTopTwips(xTab, 3435);

    // Playlist page.
    QWidget* page = xTab->AddPage("Playlist");
    lstAudio = new PlaylistBox(page);
    lstAudio->setGeometry(4, 4, 440, 340);
    lstAudio->setToolTip("Double click to play, drag to reorder");
    lstAudio->MouseDown = [this] { lstAudio_MouseDown(); };
    lstAudio->MouseMove = [this] { lstAudio_MouseMove(); };
    lstAudio->MouseUp = [this] { lstAudio_MouseUp(); };
    lstAudio->ClickOnSelected = [this] { lstAudio_Click(); };
    // Row -1 means that the selection was cleared or the list emptied, which is no click.
    // Selecting a row from code does arrive here and counts as one unless a ListClickBlock is
    // alive.
    connect(lstAudio, &QListWidget::currentRowChanged, this, [this](int row) {
        if (m_listClickBlocks == 0 && row >= 0)
            lstAudio_Click();
    });
    connect(lstAudio, &QListWidget::itemDoubleClicked, this, [this] { lstAudio_DblClick(); });
    // Hidden twin of lstAudio: row i holds the path of the title shown in row i. Adding, removing
    // or moving a row must be done in both, or a title would play another file.
    lstPath = new ListBox(page);
    lstPath->hide();
    int y = 4;
    // Hands out button positions 24 pixels apart. It holds `y` by reference, so setting `y` back
    // to 4 for the sample page starts a new column.
    auto column = [&y] {
        int at = y;
        y += 24;
        return at;
    };
    MakeButton(page, "cmdAddFileList", "+", Qt::darkGreen, "Add file to playlist", 452, column(),
               [this] { cmdAddFileList_Click(); });
    MakeButton(page, "cmdAddFolderList", "\u25A4", Qt::darkGreen, "Add folder to playlist", 452, column(),
               [this] { cmdAddFolderList_Click(); });
    MakeButton(page, "cmdLstUp", "\u2191", Qt::black, "Move selected up", 452, column(),
               [this] { cmdLstUp_Click(); });
    MakeButton(page, "cmdLstDown", "\u2193", Qt::black, "Move selcted down", 452, column(),
               [this] { cmdLstDown_Click(); });
    MakeButton(page, "cmdLstFirst", "\u21D1", Qt::black, "Move selected first", 452, column(),
               [this] { cmdLstFirst_Click(); });
    MakeButton(page, "cmdLstLast", "\u21D3", Qt::black, "Move selcted last", 452, column(),
               [this] { cmdLstLast_Click(); });
    MakeButton(page, "cmdLstRemove", "\u2715", Qt::red, "Delete selected item", 452, column(),
               [this] { cmdLstRemove_Click(); });
    MakeButton(page, "cmdNewPlaylist", "\u2610", Qt::black, "New playlist", 452, column(),
               [this] { cmdNewPlaylist_Click(); });
    MakeButton(page, "cmdOpenPlaylist", "\u25B3", Qt::black, "Open playlist", 452, column(),
               [this] { cmdOpenPlaylist_Click(); });
    MakeButton(page, "cmdSavePlaylist", "\u25BD", Qt::black, "Save playlist", 452, column(),
               [this] { cmdSavePlaylist_Click(); });
    MakeButton(page, "cmdScan", "?", Qt::darkBlue, "Search for audio files", 452, column(),
               [this] { cmdScan_Click(); });

    // Sample page: the category pads on the left, the sample list on the right.
    page = xTab->AddPage("Samples");
    cmbSampleGrup = new QComboBox(page);
    cmbSampleGrup->setGeometry(4, 4, 200, 22);
    for (const char* text : {"Scratches", "Shouts", "Scats", "Male spoken", "Female spoken", "Animals",
                             "Cartoons", "Transportation", "Laughter"})
        cmbSampleGrup->addItem(text);
    // textActivated comes from the user's choice alone, so filling the box above does not run the
    // handler.
    connect(cmbSampleGrup, &QComboBox::textActivated, this, [this] { cmbSampleGrup_Click(); });
    // This order, which differs from that of the combo box, becomes the order of m_sampleLists.
    // The folder table in SetSampleFolders and the text table in cmbSampleGrup_Click follow it
    // index for index; a change has to be made in all three.
    FileListBox** lists[] = {&flbScratches,  &flbLaughter,       &flbCartoons,
                             &flbMaleSpoken, &flbFemaleSpoken,   &flbScats,
                             &flbAnimals,    &flbTransportation, &flbShouts};
    for (std::size_t i = 0; i < 9; ++i) {
        auto* list = new FileListBox(page);
        list->setGeometry(4, 30, 200, 314);
        list->setToolTip("Click to play samples while music is playing");
        list->SetClickHandler([this, list] { PlaySampleFile(list); });
        *lists[i] = list;
        m_sampleLists[i] = list;
    }
    // The nine lists lie on top of one another. The one brought to the front here fits the first
    // entry of the combo box.
    flbScratches->ZOrder();
    lstSample = new ListBox(page);
    lstSample->setGeometry(212, 4, 230, 300);
    lstSample->setToolTip("Click to play samples");
    connect(lstSample, &QListWidget::itemClicked, this, [this] { lstSample_Click(); });
    lstSamplePath = new ListBox(page);
    lstSamplePath->hide();
    y = 4;
    MakeButton(page, "cmdAddSampleFolderList", "\u25A4", Qt::darkGreen, "Add folder to samplelist", 452,
               column(), [this] { cmdAddSampleFolderList_Click(); });
    MakeButton(page, "cmdNewSampleList", "\u2610", Qt::black, "New samplelist", 452, column(),
               [this] { cmdNewSampleList_Click(); });
    MakeButton(page, "cmdOpenSampleList", "\u25B3", Qt::black, "Open samplelist", 452, column(),
               [this] { cmdOpenSampleList_Click(); });
    MakeButton(page, "cmdSaveSampleList", "\u25BD", Qt::black, "Save samplelist", 452, column(),
               [this] { cmdSaveSampleList_Click(); });
    MakeLabel(page, "Volume", 212, 312, 50);
    sldSampleVolume = MakeSlider(page, {0, 100, 70}, 262, 312, 120);
    MakeButton(page, "cmdSampleVolDown", "-", Qt::red, "Sample volume down", 386, 312,
               [this] { cmdSampleVolDown_Click(); });
    MakeButton(page, "cmdSampleVolUp", "+", Qt::darkGreen, "Sample volume up", 410, 312,
               [this] { cmdSampleVolUp_Click(); });

    // Cue page: eight slots of record, play and reset with their time.
    page = xTab->AddPage("Cue points");
    for (int i = 0; i < 8; ++i) {
        int rowY = 8 + i * 28;
        MakeLabel(page, ("Cue " + std::to_string(i + 1)).c_str(), 8, rowY + 2, 50);
        lblCueTime[static_cast<std::size_t>(i)] = MakeLabel(page, "00:00:00", 60, rowY + 2, 80);
        // `i` is captured by value, so each button keeps the number of its own slot after the loop
        // variable is gone.
        MakeButton(page, "cmdCueRecord", "\u25CF", Qt::red, "Record cue point", 150, rowY,
                   [this, i] { cmdCueRecord_Click(i); });
        MakeButton(page, "cmdCuePlay", "\u25B6", Qt::darkGreen, "Play cue point", 174, rowY,
                   [this, i] { cmdCuePlay_Click(i); });
        MakeButton(page, "cmdCueReset", "\u21BA", Qt::black, "Reset cue point", 198, rowY,
                   [this, i] { cmdCueReset_Click(i); });
    }

    // Buttons that only hold the menu's pictures, below the visible part of the window.
    const struct {
        const char* name;
        const char* glyph;
        QColor colour;
    } holders[] = {
        {"tlbCmdMix", "\u21C4", Qt::darkMagenta}, {"tlbCmdRewind", "\u00AB", Qt::black},
        {"tlbCmdFForward", "\u00BB", Qt::black},  {"tlbCmdPlay", "\u25B6", Qt::darkGreen},
        {"tlbCmdPause", "\u2016", Qt::darkBlue},  {"tlbCmdStop", "\u25A0", Qt::darkRed},
        {"tlbCmdHelp", "?", Qt::darkBlue},        {"cmdRed", "-", Qt::red},
        {"cmdGreen", "+", Qt::darkGreen},         {"cmdOnlineSupport", "@", Qt::darkBlue},
        {"cmdAbout", "i", Qt::darkBlue},
    };
    int holderX = 0;
    for (const auto& holder : holders) {
        // 9555 twips are pixel 637, below the client area's height of 618, so the parent clips
        // these buttons. They must exist all the same, because BuildMenu looks them up by name.
        MakeButton(client, holder.name, QString::fromUtf8(holder.glyph), holder.colour, "", holderX, Px(9555),
                   {});
        holderX += 20;
    }
}

// CreateDeckPanel installs this on the two time labels. Releasing any mouse button counts as a
// click, and the event is passed on in each case.
bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == m_decks[0].lblTime)
            lblTime_Click();
        if (watched == m_decks[1].lblTime)
            lblTime2_Click();
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- Life of the window -----------------------------------------------------------------------

void frmMain::Form_Load() {
    // Each step stands alone: one that fails leaves its own work undone and the next runs.
    LoadList(*lstAudio, *lstPath, m_programFolder + "/default.svl");
    LastPlaylistFolder.clear();
    LastSampleFolder.clear();
    BuildMenu();
    SetSampleFolders();
    InitSystemVolume();
    DMC->Init(nullptr, 44100, false, false);
    dmcSample->Init(nullptr, 44100, false, false);
    const std::string meter = m_programFolder + "/util/keysec.dat";
    m_decks[0].VUleft->put_image(meter);
    m_decks[1].VUleft->put_image(meter);
    m_decks[0].VUright->put_image(meter);
    m_decks[1].VUright->put_image(meter);
}

void frmMain::Form_Unload() {
    // A second close would shut the players down again and save the list once more, so the work is
    // done one time only.
    if (m_unloaded)
        return;
    m_unloaded = true;
    DMC->Shutdown();
    dmcSample->Shutdown();
    // Form_Load reads the same file, so the playlist carries over to the next start.
    SaveList(*lstAudio, *lstPath, m_programFolder + "/default.svl");
    QWidgetList windows = QApplication::topLevelWidgets();
    for (qsizetype i = windows.size() - 1; i >= 0; --i) {
        // Leaving out `this` keeps close() from entering closeEvent again. Hidden windows are
        // passed over, which is why the search window gets a close of its own after the loop.
        if (windows[i] != this && windows[i]->isWindow() && !windows[i]->isHidden())
            windows[i]->close();
    }
    if (SearchWindow)
        SearchWindow->close();
}

void frmMain::closeEvent(QCloseEvent* event) {
    Form_Unload();
    event->accept();
}

// 46 is the code that KeyPreview sends for Delete. The modifier bits are ignored, so Shift+Delete
// removes the entry as well.
void frmMain::Form_KeyUp(LONG KeyCode, LONG) {
    if (KeyCode == 46)
        cmdLstRemove_Click();
}

// ---- Deck loading and immediate play ----------------------------------------------------------

bool frmMain::MeasureLength(DeckState& deck, LONG* duration) {
    // Yields milliseconds. Names ending in lower-case "mp3" are measured by DMC, anything else,
    // "MP3" included, by the deck's engine; callers have set up its graph before they call.
    if (!EndsInLowerMp3(deck.File)) {
        *duration = deck.SoundTouch.GetDuration();
        return true;
    }
    DMC->OpenFile(deck.File);
    // Rounded to whole seconds before scaling, with halves going to the even number: 215.4 gives
    // 215000 and 2.5 gives 2000.
    double milliseconds = std::nearbyint(DMC->FileLength()) * 1000.0;
    DMC->CloseFile();
    // Above 2147483647 ms the cast to LONG would be undefined, so the method gives up and leaves
    // `*duration` untouched.
    if (milliseconds > std::numeric_limits<LONG>::max())
        return false;
    *duration = static_cast<LONG>(milliseconds);
    return true;
}

void frmMain::PrepareAudio(DeckState& deck) {
    // Loads the playlist's first entry into the deck without playing it and without taking it off
    // the list; MixAndPlay removes it when the fade starts. With an empty list the deck keeps what
    // it has.
    if (lstPath->ListCount() == 0)
        return;
    const std::string head = lstPath->List(0);
    deck.SoundTouch.put_SourceFilename(head);
    // Stored before the graph is set up, so PositionTick sees this path as loaded and does not try
    // again on each tick, even when the setup fails.
    deck.File = head;
    TickerFill(deck, lstAudio->List(0), kRestSeparator, kTickerSpeed);
    if (deck.SoundTouch.SetupGraph() != 0)
        return;
    if (!MeasureLength(deck, &deck.Duration))
        return;
    if (deck.Duration > 0)
        deck.SongProgress->put_Max(deck.Duration);
    deck.SongProgress->put_Value(deck.SoundTouch.GetPosition());
}

void frmMain::SetSoundTouchAudio(DeckState& deck) {
    // Plays `deck.File` at once. The caller sets that field first and leaves the entry selected,
    // because the ticker takes its title from the current row. If the graph or the length fails,
    // the method returns before Play, with live flags and timers unchanged. The entry stays in the
    // playlist, unlike one played through MixAndPlay.
    deck.SoundTouch.put_SourceFilename(deck.File);
    if (deck.SoundTouch.SetupGraph() != 0)
        return;
    TickerFill(deck, lstAudio->List(lstAudio->ListIndex()), kRestSeparator, kTickerSpeed);
    if (!MeasureLength(deck, &deck.Duration))
        return;
    if (deck.Duration > 0)
        deck.SongProgress->put_Max(deck.Duration);
    deck.SongProgress->put_Value(deck.SoundTouch.GetPosition());
    deck.SoundTouch.Play();
    DeckState& other = Other(deck);
    // One deck is live and ticking from here on. PrepareAudio comes last and loads the playlist's
    // first entry into the deck that has just lost the live role.
    deck.Live = true;
    other.Live = false;
    deck.tmrPosition.SetEnabled(true);
    other.tmrPosition.SetEnabled(false);
    PrepareAudio(other);
}

// ---- Transport buttons and cue points -----------------------------------------------------------

void frmMain::PlayClick(DeckState& deck) {
    // A finished fade leaves the outgoing deck at gain 0, so without this line the deck could play
    // without a sound.
    deck.SoundTouch.put_Gain(1.0f);
    deck.SoundTouch.Play();
    DeckState& other = Other(deck);
    deck.Live = true;
    other.Live = false;
    deck.tmrPosition.SetEnabled(true);
    other.tmrPosition.SetEnabled(false);
    PrepareAudio(other);
}

// The live flag and the position timer are not touched here: the next PositionTick sees that the
// state is no longer 2, clears the display and the flag and switches its own timer off.
void frmMain::StopClick(DeckState& deck) {
    deck.SoundTouch.Stop();
    deck.SoundTouch.SetPosition(1);
    deck.SongProgress->put_Value(1);
}

void frmMain::PauseClick(DeckState& deck) {
    // One reading of the state, so that one press does at most one of the two things.
    const LONG state = deck.SoundTouch.GetState();
    // Pausing is done with Stop, so the engine's state cannot tell a paused deck from a stopped
    // one. `Paused` makes the difference: state 0 without it leaves the press without effect.
    if (state == 0 && Paused) {
        deck.SoundTouch.Play();
        Paused = false;
    }
    if (state == 2 && !Paused) {
        deck.SoundTouch.Stop();
        Paused = true;
    }
}

void frmMain::RewindClick(DeckState& deck) {
    // A jump past the start is refused, not cut to 0: at 4999 ms nothing happens, at 5000 ms the
    // deck goes to 0.
    if (deck.SoundTouch.GetPosition() - 5000 >= 0)
        deck.SoundTouch.SetPosition(deck.SoundTouch.GetPosition() - 5000);
}

void frmMain::FForwardClick(DeckState& deck) {
    // The sum is formed in 64 bits so that it cannot overflow. With a track of 200000 ms the
    // button works up to position 195000 and does nothing after that.
    if (static_cast<long long>(deck.SoundTouch.GetPosition()) + 5000 <= deck.SoundTouch.GetDuration())
        deck.SoundTouch.SetPosition(deck.SoundTouch.GetPosition() + 5000);
}

// Null while neither deck is live, so callers have to test the result. During a fade the outgoing
// deck keeps the role until MixTick reaches full gain, so commands sent to the live deck still go
// to it.
DeckState* frmMain::LiveDeck() {
    if (Deck1Live)
        return &m_decks[0];
    if (Deck2Live)
        return &m_decks[1];
    return nullptr;
}

void frmMain::cmdCueRecord_Click(int Index) {
    DeckState* live = LiveDeck();
    if (!live || Index < 0 || Index > 7)
        return;
    CuePoints[static_cast<std::size_t>(Index)] = live->SoundTouch.GetPosition();
    lblCueTime[static_cast<std::size_t>(Index)]->setText(
        QString::fromStdString(FormatPosition(CuePoints[static_cast<std::size_t>(Index)])));
}

void frmMain::cmdCuePlay_Click(int Index) {
    if (Index < 0 || Index > 7)
        return;
    const LONG cue = CuePoints[static_cast<std::size_t>(Index)];
    DeckState* live = LiveDeck();
    // 0 marks an empty slot, so a cue recorded at the very start counts as empty too. A slot holds
    // a bare position and not the track it came from; the jump happens in whichever deck is live.
    if (cue > 0 && live)
        live->SoundTouch.SetPosition(cue);
}

void frmMain::cmdCueReset_Click(int Index) {
    if (Index < 0 || Index > 7)
        return;
    CuePoints[static_cast<std::size_t>(Index)] = 0;
    lblCueTime[static_cast<std::size_t>(Index)]->setText(QString::fromStdString(FormatPosition(0)));
}

// Cue positions mean nothing in another track, so MixAndPlay clears them when it starts the next
// one.
void frmMain::ResetCuePoints() {
    for (int i = 0; i < 8; ++i) cmdCueReset_Click(i);
}

// ---- Position timers and time display -----------------------------------------------------------

std::string frmMain::FormatPosition(LONG position) {
    return TimeText(position);
}

// Subtracts in 64 bits: 215000 less 15000 leaves 200000 ms. An empty result means that the
// difference does not fit a LONG, and PositionTick then keeps the text the label had.
std::optional<std::string> frmMain::FormatRemainingTime(LONG position, LONG duration) {
    const long long remaining = static_cast<long long>(duration) - position;
    if (remaining < std::numeric_limits<LONG>::min() || remaining > std::numeric_limits<LONG>::max())
        return std::nullopt;
    return TimeText(static_cast<LONG>(remaining));
}

void frmMain::PositionTick(DeckState& deck) {
    // Runs each 30 ms while the deck's timer is on. It updates the display, tidies up when
    // playback has ended, and near the end of the track first loads and then starts the other
    // deck.
    DeckState& other = Other(deck);
    deck.SongProgress->put_Value(deck.SoundTouch.GetPosition());
    const LONG state = deck.SoundTouch.GetState();
    // Any state but 2 means the deck no longer plays. It gives up the live role and turns its own
    // timer off, so this branch runs once until something starts the timer again.
    if (state != 2) {
        deck.VUleft->put_percent(0);
        deck.VUright->put_percent(0);
        deck.SongProgress->put_Value(0);
        deck.Live = false;
        deck.SoundTouch.SetPosition(0);
        deck.lblTime->setText(QString::fromStdString(FormatPosition(deck.SoundTouch.GetPosition())));
        deck.tmrPosition.SetEnabled(false);
    } else {
        // The level is asked for without naming a channel, so both meters are fed from the same
        // reading.
        deck.VUleft->put_percent(static_cast<float>(deck.SoundTouch.get_StreamLevel()));
        deck.VUright->put_percent(static_cast<float>(deck.SoundTouch.get_StreamLevel()));
    }

    // The preload point lies 7 s before the start point, so the other deck normally holds the
    // playlist head when the mix starts.
    LONG mix = deck.sldMixInterval->Value();
    LONG position = deck.SoundTouch.GetPosition();
    // With a track of 240000 ms and a mix interval of 8 seconds, the other deck is loaded at
    // 240000 - 15000 - 4000 = 221000 and the fade starts at 240000 - 8000 - 4000 = 228000. For a
    // track shorter than 19 seconds the preload point is negative and so reached on the first
    // tick.
    const long long preload = static_cast<long long>(deck.Duration) - 15000 - (mix * 1000LL) / 2;
    // While the other deck's mix timer runs, a fade into it is under way and it must not be given
    // a new file.
    if (position >= preload && !other.tmrMix.Enabled()) {
        // Once the first entry is loaded the paths are equal, so the file is loaded again only if
        // the head of the playlist has changed.
        if (lstPath->List(0) != other.File)
            PrepareAudio(other);
    }
    // Both are read anew, since playback went on while the other deck was being loaded.
    mix = deck.sldMixInterval->Value();
    position = deck.SoundTouch.GetPosition();
    const long long start = static_cast<long long>(deck.Duration) - 8000 - (mix * 1000LL) / 2;
    // MixAndPlay switches the other deck's mix timer on, which keeps the next tick from starting a
    // second fade. With an empty playlist it returns at once, and the track plays to its end.
    if (position >= start && !other.tmrMix.Enabled())
        MixAndPlay(other);

    if (ShowRemainingTime) {
        if (auto text = FormatRemainingTime(deck.SoundTouch.GetPosition(), deck.Duration))
            deck.lblTime->setText(QString::fromStdString(*text));
    } else {
        deck.lblTime->setText(QString::fromStdString(FormatPosition(deck.SoundTouch.GetPosition())));
    }
}

// ---- Cross-fade -------------------------------------------------------------------------------

void frmMain::TickerFill(DeckState& deck, const std::string& Message, const std::string& Separator,
                         SHORT Speed) {
    // The ticker is meant to hold one message, so item 1 goes before the new text is added;
    // otherwise the old titles would pile up. The VARIANT carries a plain 16-bit number and owns
    // nothing, so it needs no clearing.
    VARIANT first;
    VariantInit(&first);
    first.vt = VT_I2;
    first.iVal = 1;
    deck.Ticker->RemoveItem(first);
    deck.Ticker->AddItem(Message);
    deck.Ticker->put_Seperator(Separator);
    deck.Ticker->put_ScrollSpeed(Speed);
    deck.Ticker->put_Scroll(true);
}

// `from` is the deck whose button was pressed, or the live deck when the menu calls. As in
// PositionTick, the other deck is loaded first if it does not hold the playlist's first entry yet.
void frmMain::MixClick(DeckState& from) {
    DeckState& into = Other(from);
    if (lstPath->List(0) != into.File)
        PrepareAudio(into);
    MixAndPlay(into);
}

// Starts the fade into a deck that its callers have already loaded with the playlist's first
// entry. That entry leaves both lists here, and its title is kept in `Title` because MixTick needs
// it again at the end. An empty playlist means no fade.
void frmMain::MixAndPlay(DeckState& into) {
    if (lstPath->ListCount() == 0)
        return;
    DeckState& from = Other(into);
    into.Title = lstAudio->List(0);
    TickerFill(into, into.Title, kMixingSeparator, kTickerSpeed);
    {
        // Taking out row 0 can change the current row, which would otherwise count as a click and,
        // with no deck live, load another file into the front deck.
        ListClickBlock block(*this);
        lstAudio->RemoveItem(0);
        lstPath->RemoveItem(0);
    }
    lstAudio->update();
    // The gain is lowered before Play, so the new track cannot sound at full level for a moment.
    // If the other deck is not live there is nothing to fade against, and the gain stays as it
    // was.
    if (from.Live)
        into.SoundTouch.put_Gain(0.0f);
    into.SoundTouch.Play();
    // Both ways bring the panel order up to date in Deck2Front, which decides the deck that a list
    // click, a double click and the menu's Play command act on.
    if (SmartMenuXP1->Value("mnuAnimate") == 1) {
        Deck2Front =
            SwapDeckPanels(m_decks[0].fraPlayer, m_decks[1].fraPlayer, xTab, Deck2Front, ReadyForSlide);
    } else {
        into.fraPlayer->raise();
        into.fraPlayer->setTitle("Mixing ...");
        Deck2Front = IsDeck2(into);
    }
    // The outgoing deck's position timer is left running, so both displays move during the fade;
    // MixTick turns the old one off.
    into.tmrPosition.SetEnabled(true);
    into.tmrMix.SetEnabled(true);
    ResetCuePoints();
}

void frmMain::MixTick(DeckState& into) {
    DeckState& from = Other(into);
    // 10 ms of timer period per second of mix interval.
    into.tmrMix.SetInterval((from.sldMixInterval->Value() * 1000) / 100);
    // The outgoing deck keeps its gain until the incoming one has passed 0.4. From there the
    // incoming deck needs about 60 more ticks to reach 1, and 60 steps of 1/60 bring the outgoing
    // one from 1 to 0 in the same time.
    if (into.SoundTouch.get_Gain() > 0.4f)
        from.SoundTouch.put_Gain(
            static_cast<float>(static_cast<double>(from.SoundTouch.get_Gain()) - 1.0 / 60.0));
    into.SoundTouch.put_Gain(static_cast<float>(static_cast<double>(into.SoundTouch.get_Gain()) + 0.01));
    // The steps are rounded to single precision and may miss 1.0 exactly, so the test is for
    // reaching or passing it.
    if (into.SoundTouch.get_Gain() >= 1.0f) {
        TickerFill(into, into.Title, kRestSeparator, kTickerSpeed);
        into.fraPlayer->setTitle("Spinvale");
        // The live role changes hands here, at the end of the fade. The outgoing gain is set to
        // exactly 0, whatever the steps left over, and the deck is then loaded with the next
        // playlist entry for the following mix.
        from.Live = false;
        into.Live = true;
        from.SoundTouch.put_Gain(0.0f);
        from.tmrPosition.SetEnabled(false);
        from.VUleft->put_percent(0);
        from.VUright->put_percent(0);
        from.lblTime->setText("00:00:00");
        into.tmrMix.SetEnabled(false);
        PrepareAudio(from);
    }
}

// ---- Menu ---------------------------------------------------------------------------------------

void frmMain::BuildMenu() {
    // One line of a menu, passed on to AddItem. DispatchMenuCommand compares the same `key`, so
    // both places must spell it alike; a key it does not know has no effect when chosen.
    struct Entry {
        const char* key;
        LONG kind;
        const char* caption;
        LONG shift;
        LONG keyCode;
        const char* icon;  // the button whose picture the entry shows; null for none
    };
    struct Menu {
        const char* key;
        const char* caption;
        std::vector<Entry> entries;
    };
    const Menu menus[] = {
        {"mnuPlaylist",
         "&Playlist",
         {{"mnuNewPlaylist", 1, "&New playlist", 2, 78, "cmdNewPlaylist"},
          {"mnuOpenPlaylist", 1, "&Open playlist", 2, 79, "cmdOpenPlaylist"},
          {"mnuSavePlaylist", 1, "&Save playlist", 2, 83, "cmdSavePlaylist"},
          {"", 3, "", 0, 0, nullptr},
          {"mnuAddFilePlaylist", 1, "&Add file to playlist", 2, 65, "cmdAddFileList"},
          {"mnuAddFolderPlaylist", 1, "&Add folder to playlist", 2, 70, "cmdAddFolderList"},
          {"mnuSep", 3, "", 0, 0, nullptr},
          {"mnuMix", 1, "&Mix to next now", 4, 13, "tlbCmdMix"},
          {"mnuRewind", 1, "5 seconds back", 1, 37, "tlbCmdRewind"},
          {"mnuForward", 1, "5 seconds forward", 1, 39, "tlbCmdFForward"},
          {"mnuPlay", 1, "&Play", 0, 13, "tlbCmdPlay"},
          {"mnuPause", 1, "Pause", 0, 32, "tlbCmdPause"},
          {"mnuStop", 1, "Stop", 0, 8, "tlbCmdStop"},
          {"", 3, "", 0, 0, nullptr},
          {"mnuExit", 1, "&Exit", 4, 115, "cmdLstRemove"}}},
        {"mnuSampleList",
         "&Samplelist",
         {{"mnuNewSampleList", 0, "&New samplelist", 1, 78, "cmdNewPlaylist"},
          {"mnuOpenSampleList", 1, "&Open samplelist", 1, 79, "cmdOpenPlaylist"},
          {"mnuSaveSampleList", 1, "&Save samplelist", 1, 83, "cmdSavePlaylist"},
          {"", 3, "", 0, 0, nullptr},
          {"mnuSampleVolUp", 1, "&Sample volume up", 0, 107, "cmdSampleVolUp"},
          {"mnuSampleVolDown", 1, "&Sample volume down", 0, 109, "cmdSampleVolDown"}}},
        {"mnuEffects",
         "&Effects",
         {{"mnuTempoDown", 0, "&Tempo down", 0, 37, "cmdRed"},
          {"mnuTempoUp", 0, "&Tempo up", 0, 39, "cmdGreen"},
          {"mnuTempoReset", 0, "&Tempo reset", 0, 35, "cmdTempoReset"},
          {"", 3, "", 0, 0, nullptr},
          {"mnuSemitoneDown", 0, "&Semitone pitch down", 1, 40, "cmdRed"},
          {"mnuSemitoneUp", 0, "&Semitone pitch up", 1, 38, "cmdGreen"},
          {"mnuSemitoneReset", 0, "Semitone pitch reset", 1, 35, "cmdTempoReset"},
          {"", 3, "", 0, 0, nullptr},
          {"mnuGradualDown", 0, "&Gradual pitch down", 2, 40, "cmdRed"},
          {"mnuGradualUp", 0, "&Gradual pitch up", 2, 38, "cmdGreen"},
          {"mnuGradualReset", 0, "Gradual pitch reset", 2, 35, "cmdTempoReset"},
          {"", 3, "", 0, 0, nullptr},
          {"mnuTempoPitchDown", 0, "&Tempo and pitch down", 4, 40, "cmdRed"},
          {"mnuTempoPitchUp", 0, "&Tempo and pitch up", 4, 38, "cmdGreen"},
          {"mnuTempoPitchReset", 0, "&Tempo and pitch reset", 4, 35, "cmdTempoReset"}}},
        {"keyHelp",
         "&Help",
         {{"mnuContents", 0, "&Contents...", 0, 112, "tlbCmdHelp"},
          {"", 3, "", 0, 0, nullptr},
          {"mnuOnlineSupport", 0, "&Support online", 0, 0, "cmdOnlineSupport"},
          {"mnuAbout", 0, "&About Spinvale...", 0, 0, "cmdAbout"}}},
    };
    for (const Menu& menu : menus) {
        // The first argument gives the parent: the number 0 for a menu on the bar, the menu's key
        // for an entry inside it. If an entry cannot be added, building stops and what was added
        // before it stays.
        if (FAILED(SmartMenuXP1->AddItem(SHORT{0}, menu.key, 0, menu.caption, QIcon(), 0, 0, 0, -1, -1)))
            return;
        for (const Entry& entry : menu.entries) {
            QIcon icon;
            // The picture is borrowed from the button with this object name, so CreateControls
            // must have run. A name that is not found leaves the entry without a picture.
            if (entry.icon) {
                if (auto* button = findChild<SmartNetButton*>(entry.icon))
                    icon = button->Picture();
            }
            if (FAILED(SmartMenuXP1->AddItem(std::string(menu.key), entry.key, entry.kind, entry.caption,
                                             icon, entry.shift, entry.keyCode, 0, -1, -1)))
                return;
        }
    }
    SmartMenuXP1->SetFontName("Ms Sans Serif");
    SmartMenuXP1->SetFontSize(9);
}

void frmMain::DispatchMenuCommand(LONG ItemId) {
    // The menu reports a number, and the branches below work with the key given in BuildMenu. Both
    // decks are looked up once, before any command can change which one is live or in front.
    const std::string key = SmartMenuXP1->Key(ItemId);
    DeckState* live = LiveDeck();
    DeckState& front = Deck2Front ? m_decks[1] : m_decks[0];
    // Commands of the live deck do nothing while neither deck is live.
    auto onLive = [live](auto&& command) {
        if (live)
            command(*live);
    };
    if (key == "mnuNewPlaylist") {
        cmdNewPlaylist_Click();
    } else if (key == "mnuOpenPlaylist") {
        cmdOpenPlaylist_Click();
    } else if (key == "mnuSavePlaylist") {
        cmdSavePlaylist_Click();
    } else if (key == "mnuAddFilePlaylist") {
        cmdAddFileList_Click();
    } else if (key == "mnuAddFolderPlaylist") {
        cmdAddFolderList_Click();
    } else if (key == "mnuMix") {
        onLive([this](DeckState& d) { MixClick(d); });
    } else if (key == "mnuRewind") {
        onLive([this](DeckState& d) { RewindClick(d); });
    } else if (key == "mnuForward") {
        onLive([this](DeckState& d) { FForwardClick(d); });
    } else if (key == "mnuPlay") {
        // Play has to work while neither deck is live, so it goes to the deck whose panel lies in
        // front, unlike the other transport commands.
        PlayClick(front);
    } else if (key == "mnuPause") {
        onLive([this](DeckState& d) { PauseClick(d); });
    } else if (key == "mnuStop") {
        onLive([this](DeckState& d) { StopClick(d); });
    } else if (key == "mnuExit") {
        // Goes through closeEvent, so the playlist is saved just as when the window is closed by
        // hand.
        close();
    } else if (key == "mnuNewSampleList") {
        cmdNewSampleList_Click();
    } else if (key == "mnuOpenSampleList") {
        cmdOpenSampleList_Click();
    } else if (key == "mnuSaveSampleList") {
        cmdSaveSampleList_Click();
    } else if (key == "mnuSampleVolUp") {
        cmdSampleVolUp_Click();
    } else if (key == "mnuSampleVolDown") {
        cmdSampleVolDown_Click();
    } else if (key == "mnuTempoDown") {
        onLive([](DeckState& d) { StepDown(d.sldTempo, 10); });
    } else if (key == "mnuTempoUp") {
        onLive([](DeckState& d) { StepUp(d.sldTempo, 10); });
    } else if (key == "mnuTempoReset") {
        onLive([](DeckState& d) { Reset(d.sldTempo, 1000); });
    } else if (key == "mnuSemitoneDown") {
        onLive([](DeckState& d) { StepDown(d.sldPitchSemi, 1); });
    } else if (key == "mnuSemitoneUp") {
        onLive([](DeckState& d) { StepUp(d.sldPitchSemi, 1); });
    } else if (key == "mnuSemitoneReset") {
        onLive([](DeckState& d) { Reset(d.sldPitchSemi, 0); });
    } else if (key == "mnuGradualDown") {
        onLive([](DeckState& d) { StepDown(d.sldPitchGrad, 10); });
    } else if (key == "mnuGradualUp") {
        onLive([](DeckState& d) { StepUp(d.sldPitchGrad, 10); });
    } else if (key == "mnuGradualReset") {
        onLive([](DeckState& d) { Reset(d.sldPitchGrad, 1000); });
    } else if (key == "mnuTempoPitchDown") {
        onLive([](DeckState& d) { StepDown(d.sldSpeed, 10); });
    } else if (key == "mnuTempoPitchUp") {
        onLive([](DeckState& d) { StepUp(d.sldSpeed, 10); });
    } else if (key == "mnuTempoPitchReset") {
        onLive([](DeckState& d) { Reset(d.sldSpeed, 1000); });
    } else if (key == "mnuContents") {
        ShellOpen(m_programFolder + "/Spinvale.chm");
    } else if (key == "mnuOnlineSupport") {
        ShellOpen(SupportPageUrl());
    } else if (key == "mnuAbout") {
        frmAbout about(this);
        about.exec();
    }
}

void frmMain::cmdQuillmark_Click() {
    ShellOpen(HomePageUrl());
}

// ---- Tempo, rate and pitch ------------------------------------------------------------------------

namespace {

// The value as thousandths, rounded to single precision.
float Thousandths(LONG value) {
    return static_cast<float>(value / 1000.0);
}

QString PercentText(LONG value) {
    // Whole-number division drops the tenths: 1005 shows as "100%", 1010 as "101%".
    return QString::number(value / 10) + "%";
}

}  // namespace

void frmMain::ApplyTempo(DeckState& deck) {
    // The slider counts in thousandths of normal tempo: 1000 is sent as 1.0 and 1250 as 1.25.
    deck.SoundTouch.SetTempoAbsolute(Thousandths(deck.sldTempo->Value()));
    deck.lblTempo->setText(PercentText(deck.sldTempo->Value()));
}

void frmMain::ApplySpeed(DeckState& deck) {
    deck.SoundTouch.SetRateAbsolute(Thousandths(deck.sldSpeed->Value()));
    deck.lblRate->setText(PercentText(deck.sldSpeed->Value()));
}

// Gradual and semitone pitch both set the engine's pitch, so using one slider puts the other back
// to its neutral value, which is 0 for semitones and 1000 for the gradual one.
void frmMain::ApplyPitchGrad(DeckState& deck) {
    deck.sldPitchSemi->SetValue(0);
    deck.SoundTouch.SetPitchAbsolute(Thousandths(deck.sldPitchGrad->Value()));
    deck.lblPitchGrade->setText(PercentText(deck.sldPitchGrad->Value()));
}

void frmMain::ApplyPitchSemi(DeckState& deck) {
    deck.sldPitchGrad->SetValue(1000);
    deck.SoundTouch.SetPitchSemitones(static_cast<float>(deck.sldPitchSemi->Value()));
    deck.lblPitchSemi->setText(QString::number(deck.sldPitchSemi->Value()));
}

void frmMain::StepDown(cpvSlider* slider, LONG step) {
    // A step that would pass the bound is refused, not cut to it.
    if (static_cast<long long>(slider->Value()) - step >= slider->Min())
        slider->SetValue(slider->Value() - step);
}

void frmMain::StepUp(cpvSlider* slider, LONG step) {
    // At 1495 a step of 10 would give 1505, past the bound of 1500, so the slider stays at 1495.
    // The sum is formed in 64 bits and cannot overflow.
    if (static_cast<long long>(slider->Value()) + step <= slider->Max())
        slider->SetValue(slider->Value() + step);
}

void frmMain::Reset(cpvSlider* slider, LONG value) {
    slider->SetValue(value);
}

// ---- Mix interval, master volume, balance and sample volume -----------------------------------------

void frmMain::InitSystemVolume() {
    // Without a mixer the user gets a message and the volume sliders keep their starting value;
    // the rest of the window goes on loading.
    if (mixerOpen(&MixerHandle, 0) != MMSYSERR_NOERROR) {
        MsgBox("Couldn't open the mixer please check if a audio mixer is installed then retry.", MB_OK,
               kAppTitle);
        return;
    }
    // SystemVolume is changed only when a speaker volume control is found; the test below takes -1
    // to mean that no level is known.
    if (FindMixerVolumeControl(MixerHandle, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS,
                               MIXERCONTROL_CONTROLTYPE_VOLUME, SystemVolumeControl))
        SystemVolume = ReadMixerControlValue(MixerHandle, SystemVolumeControl);
    if (SystemVolume != -1) {
        // Dividing by 6553 turns 0 to 65535 into a scale of 0 to 10: 65535 gives 10.
        const std::string tip = std::to_string(static_cast<LONG>(std::nearbyint(SystemVolume / 6553.0)));
        m_decks[0].sldVolume->SetValue(SystemVolume);
        // Set after the value, because a change of value runs ApplyVolume, which writes a tool tip
        // of its own with three decimals.
        m_decks[0].sldVolume->SetToolTipText(tip);
        m_decks[1].sldVolume->SetValue(SystemVolume);
        m_decks[1].sldVolume->SetToolTipText(tip);
    }
}

void frmMain::ApplyMixInterval(DeckState& deck) {
    // The two sliders set each other, here as with volume and balance. This needs SetValue to
    // raise no ValueChange for a value the slider already holds, or the decks would call each
    // other without end.
    Other(deck).sldMixInterval->SetValue(deck.sldMixInterval->Value());
    const QString text = QString::number(deck.sldMixInterval->Value()) + " seconds";
    m_decks[0].lblMixingInterval->setText(text);
    m_decks[1].lblMixingInterval->setText(text);
}

void frmMain::ApplyVolume(DeckState& deck) {
    // Stored first, since ApplyBalance works out both channel levels from SystemVolume.
    SystemVolume = deck.sldVolume->Value();
    char tip[32];
    std::snprintf(tip, sizeof tip, "%.3f", SystemVolume / 6553.0);
    deck.sldVolume->SetToolTipText(tip);
    Other(deck).sldVolume->SetValue(deck.sldVolume->Value());
    // ApplyBalance is what writes to the mixer. Balance is kept equal on both panels, so deck 1's
    // slider serves for either deck.
    ApplyBalance(m_decks[0]);
}

// Balance only lowers the side it moves away from; the other keeps the full master volume. With
// volume 60000 and balance 40 the right level stays 60000 and the left becomes 60 / 100 of it,
// 36000. The mixer is written last, with levels made from the current volume and balance.
void frmMain::ApplyBalance(DeckState& deck) {
    const LONG b = deck.sldBalance->Value();
    const double v = SystemVolume;
    // Rounded half to even, as the toolkit converts to whole numbers.
    RightVolume = b >= 0 ? SystemVolume : static_cast<LONG>(std::nearbyint((b + 100) / 100.0 * v));
    LeftVolume = b <= 0 ? SystemVolume : static_cast<LONG>(std::nearbyint((100 - b) / 100.0 * v));
    // The division drops the fraction towards zero, and both labels use the same half, so they add
    // up to 100: a balance of 25 gives 12 and shows 38% and 62%.
    const LONG h = b / 2;
    const QString left = QString::number(50 - h) + "%";
    const QString right = QString::number(h + 50) + "%";
    for (DeckState& each : m_decks) {
        each.lblBalanceLeft->setText(left);
        each.lblBalanceRight->setText(right);
    }
    Other(deck).sldBalance->SetValue(b);
    WriteMixerStereoLevels(MixerHandle, SystemVolumeControl, LeftVolume, RightVolume);
}

void frmMain::cmdSampleVolUp_Click() {
    // Unlike the other step buttons these cut the value to the bound.
    sldSampleVolume->SetValue(sldSampleVolume->Value() + 10 <= 100 ? sldSampleVolume->Value() + 10 : 100);
}

void frmMain::cmdSampleVolDown_Click() {
    sldSampleVolume->SetValue(sldSampleVolume->Value() - 10 >= 0 ? sldSampleVolume->Value() - 10 : 0);
}

// ---- Playlist -----------------------------------------------------------------------------------

void frmMain::cmdAddFileList_Click() {
    // Makes a cancelled dialog come back as a failed result, which the test after ShowOpen turns
    // into an early return.
    cmdgAudio.CancelError = true;
    cmdgAudio.DialogTitle = "Open audio";
    cmdgAudio.Filter =
        "All supported audio formats|*.*;*.cda;*.wav;*.mp3;*.ogg;*.wma;*.aif|WAV files (*.wav)|*.wav|MP3 "
        "files "
        "(*.mp3)|*.mp3|Audio tracks (*.cda)|*.cda|Ogg Vorbis (*.ogg)|*.ogg|Windows Media Audio "
        "(*.wma)|*.wma|AIF "
        "(Mac) (*.aif)|*.aif";
    // Several chosen files come back in one string, so the buffer has to be far larger than one
    // path.
    cmdgAudio.MaxFileSize = 32000;
    cmdgAudio.Flags = 0xC0200;
    if (FAILED(cmdgAudio.ShowOpen()))
        return;

    // Splits the result at its zero bytes. One chosen file is a single path without any; several
    // files come as the folder followed by the bare names, with a zero byte between the parts.
    std::vector<std::string> parts;
    const std::string& chosen = cmdgAudio.FileName();
    std::size_t start = 0;
    for (std::size_t nul; (nul = chosen.find('\0', start)) != std::string::npos; start = nul + 1)
        parts.push_back(chosen.substr(start, nul - start));
    parts.push_back(chosen.substr(start));

    std::vector<std::pair<std::string, std::string>> files;  // name, path
    if (parts.size() <= 2) {
        files.emplace_back(cmdgAudio.FileTitle(), chosen);
    } else {
        // Three or more parts mean a folder and at least two names. They are joined with exactly
        // one slash: "/music" and "a.mp3" give "/music/a.mp3", while a folder that already ends in
        // a slash, such as "/", gets no second one.
        const std::string& folder = parts[0];
        for (std::size_t i = 1; i < parts.size(); ++i)
            files.emplace_back(parts[i], folder.ends_with('/') ? folder + parts[i] : folder + "/" + parts[i]);
    }
    ListClickBlock block(*this);
    for (const auto& [name, path] : files) {
        std::string text;
        // A name too short for its type ending ends the command; the files before it stay.
        if (!AudioDisplayText(name, EndingMatch::CaseSensitive, &text))
            return;
        if (FAILED(lstAudio->AddItem(text)))
            return;
        // Both lists get the entry or neither does: if the path cannot be added, the title just
        // added goes again, which keeps the rows matched.
        if (FAILED(lstPath->AddItem(path))) {
            lstAudio->RemoveItem(lstAudio->ListCount() - 1);
            return;
        }
    }
}

void frmMain::cmdAddFolderList_Click() {
    std::string startFolder = LastPlaylistFolder;
    // The slash at the end is dropped, except when the folder is the root "/", which would
    // otherwise become empty.
    if (startFolder.size() > 1 && startFolder.ends_with('/'))
        startFolder.pop_back();
    const std::string folder = BrowseForFolder(startFolder, this);
    if (folder.empty())
        return;
    LastPlaylistFolder = folder;
    // Made on first use and then shared with cmdAddSampleFolderList_Click, so each command sets
    // its own patterns before it searches.
    if (!FileSearch)
        FileSearch = std::make_unique<cFileSearch>();
    FileSearch->SetFilePatterns("*.mp3;*.wav;*.ogg;*.wma");
    FileSearch->FindFilesWithPatterns(folder, true);
    const LONG found = FileSearch->FilesFound();
    if (found == 0)
        return;
    ListClickBlock block(*this);
    for (LONG i = 0; i < found; ++i) {
        std::string path;
        FileSearch->File(i, &path);
        std::string text;
        // A name that yields no display text is passed over and the loop goes on, whereas
        // cmdAddFileList_Click ends at such a name.
        if (!AudioDisplayText(FileNamePart(path), EndingMatch::Mp3AnyCase, &text))
            continue;
        if (FAILED(lstPath->AddItem(path)))
            break;
        // Here the path went in first, so it is the path that is taken back. `break` instead of
        // `return` lets ResetSearch run after the loop.
        if (FAILED(lstAudio->AddItem(text))) {
            lstPath->RemoveItem(lstPath->ListCount() - 1);
            break;
        }
    }
    FileSearch->ResetSearch(false);
}

// `to` is the row the entry has after the move, because the insertion follows the removal: moving
// row 1 to 3 in A B C D leaves A C D, then gives A C D B. Text and path are copied before the rows
// are removed.
void frmMain::MovePlaylistEntry(LONG from, LONG to) {
    {
        ListClickBlock block(*this);
        const std::string text = lstAudio->List(from);
        const std::string path = lstPath->List(from);
        lstPath->RemoveItem(from);
        lstAudio->RemoveItem(from);
        lstAudio->AddItem(text, to);
        lstPath->AddItem(path, to);
        // Clears the selection while clicks are blocked. Removing the row may already have made
        // `to` the current row, and selecting it again would then be no change and raise no click.
        lstAudio->SetListIndex(-1);
    }
    // Selecting from code is a change of selection: the list click runs for it.
    lstAudio->SetListIndex(to);
}

void frmMain::cmdLstUp_Click() {
    const LONG i = lstAudio->ListIndex();
    // Covers two cases at once: -1 for no selection, and 0 for an entry that is already first.
    if (i > 0)
        MovePlaylistEntry(i, i - 1);
}

void frmMain::cmdLstDown_Click() {
    const LONG i = lstAudio->ListIndex();
    if (i >= 0 && i != lstAudio->ListCount() - 1)
        MovePlaylistEntry(i, i + 1);
}

void frmMain::cmdLstFirst_Click() {
    const LONG i = lstAudio->ListIndex();
    if (i > 0)
        MovePlaylistEntry(i, 0);
}

void frmMain::cmdLstLast_Click() {
    const LONG i = lstAudio->ListIndex();
    if (i >= 0 && i != lstAudio->ListCount() - 1)
        MovePlaylistEntry(i, lstAudio->ListCount() - 1);
}

void frmMain::cmdLstRemove_Click() {
    const LONG i = lstAudio->ListIndex();
    if (i < 0)
        return;
    ListClickBlock block(*this);
    lstPath->RemoveItem(i);
    lstAudio->RemoveItem(i);
    // With nothing selected, pressing Delete again does not take out the next entry as well.
    lstAudio->SetListIndex(-1);
}

void frmMain::cmdNewPlaylist_Click() {
    // Only the lists are emptied; a deck keeps the track it has loaded or is playing.
    ListClickBlock block(*this);
    lstAudio->Clear();
    lstPath->Clear();
}

void frmMain::cmdOpenPlaylist_Click() {
    cmdgPlaylist.DialogTitle = "Open Spinvale playlist";
    cmdgPlaylist.Filter = "Spinvale playlist|*.svl|All files|*.*";
    cmdgPlaylist.FilterIndex = 1;
    cmdgPlaylist.Flags = 4;
    if (cmdgPlaylist.ShowOpen() != S_OK)
        return;
    ListClickBlock block(*this);
    // Cleared only after a file has been chosen, so cancelling the dialog keeps the current
    // playlist.
    lstAudio->Clear();
    lstPath->Clear();
    LoadList(*lstAudio, *lstPath, cmdgPlaylist.FileName());
}

void frmMain::cmdSavePlaylist_Click() {
    cmdgPlaylist.DialogTitle = "Save Spinvale playlist";
    cmdgPlaylist.Filter = "Spinvale playlist|*.svl";
    cmdgPlaylist.FilterIndex = 1;
    cmdgPlaylist.Flags = 4;
    if (cmdgPlaylist.ShowSave() != S_OK)
        return;
    SaveList(*lstAudio, *lstPath, cmdgPlaylist.FileName());
}

void frmMain::cmdScan_Click() {
    // A window that exists already is reused, and raise() brings it forward if it is open behind
    // another one. It works directly on both playlist boxes through the references given here.
    if (!SearchWindow)
        SearchWindow = new frmSearchAudio(*lstAudio, *lstPath);
    SearchWindow->show();
    SearchWindow->raise();
}

void frmMain::lstAudio_Click() {
    // A click loads the entry into the front deck, ready for Play, but only while neither deck is
    // live, so looking through the list never disturbs the music.
    if (lstPath->ListCount() == 0 || Deck1Live || Deck2Live)
        return;
    const LONG index = lstAudio->ListIndex();
    DeckState& front = Deck2Front ? m_decks[1] : m_decks[0];
    const std::string path = lstPath->List(index);
    front.SoundTouch.put_SourceFilename(path);
    front.File = path;
    if (front.SoundTouch.SetupGraph() != 0)
        return;
    TickerFill(front, lstAudio->List(index), kRestSeparator, kTickerSpeed);
    LONG duration = 0;
    if (!MeasureLength(front, &duration))
        return;
    front.Duration = duration;
    // Without a usable length the progress bar keeps its old maximum.
    if (front.Duration < 1)
        return;
    front.SongProgress->put_Max(front.Duration);
}

void frmMain::lstAudio_DblClick() {
    DeckState& front = Deck2Front ? m_decks[1] : m_decks[0];
    // Set before the call, because SetSoundTouchAudio plays whatever `File` names. Unlike a single
    // click, this takes effect while a deck is live too.
    front.File = lstPath->List(lstAudio->ListIndex());
    SetSoundTouchAudio(front);
}

void frmMain::lstAudio_MouseDown() {
    // The press has already moved the selection, so this is the row under the pointer. Text, path
    // and row are remembered for lstAudio_MouseMove; -1 with empty strings means that there is
    // nothing to drag.
    const LONG index = lstAudio->ListIndex();
    DragText = index >= 0 ? lstAudio->List(index) : std::string();
    DragPath = index >= 0 ? lstPath->List(index) : std::string();
    DragIndex = static_cast<SHORT>(index);
    lstAudio->setCursor(DragCursor());
    DraggingItem = true;
}

void frmMain::lstAudio_MouseMove() {
    // While dragging, the entry follows the selection: with A B C and A held, reaching row 1
    // removes A and inserts it there, giving B A C. Equal rows mean that the pointer has not left
    // the entry.
    const LONG selected = lstAudio->ListIndex();
    if (DraggingItem && DragIndex >= 0 && selected >= 0 && selected != DragIndex) {
        {
            ListClickBlock block(*this);
            lstAudio->RemoveItem(DragIndex);
            lstPath->RemoveItem(DragIndex);
            lstAudio->AddItem(DragText, selected);
            lstPath->AddItem(DragPath, selected);
            lstAudio->SetListIndex(-1);
        }
        lstAudio->SetListIndex(selected);
    }
    // Read again after each move, so DragIndex names the row the entry occupies now and the next
    // step starts from there.
    const LONG index = lstAudio->ListIndex();
    DragText = index >= 0 ? lstAudio->List(index) : std::string();
    DragPath = index >= 0 ? lstPath->List(index) : std::string();
    DragIndex = static_cast<SHORT>(index);
}

void frmMain::lstAudio_MouseUp() {
    lstAudio->unsetCursor();
    DraggingItem = false;
}

// ---- Samples ------------------------------------------------------------------------------------

void frmMain::SetSampleFolders() {
    const char* folders[] = {"/samples/scratches/",  "/samples/laughter/",       "/samples/cartoons/",
                             "/samples/malespoken/", "/samples/femalespoken/",   "/samples/scats/",
                             "/samples/animals/",    "/samples/transportation/", "/samples/shouts/"};
    for (std::size_t i = 0; i < 9; ++i) {
        // A missing folder ends the procedure: it and the lists after it keep their folder.
        if (FAILED(m_sampleLists[i]->SetPath(m_programFolder + folders[i])))
            return;
    }
}

void frmMain::cmbSampleGrup_Click() {
    const std::string text = cmbSampleGrup->currentText().toStdString();
    const char* texts[] = {"Scratches", "Laughter", "Cartoons",       "Male spoken", "Female spoken",
                           "Scats",     "Animals",  "Transportation", "Shouts"};
    for (std::size_t i = 0; i < 9; ++i) {
        if (text == texts[i])
            m_sampleLists[i]->ZOrder();
    }
}

SHORT frmMain::FindIdleSampleChannel() {
    // Selects each channel in turn, so the one tested last stays selected in dmcSample. The result
    // is 0 when all are busy; both callers select the returned channel themselves and ask
    // ChannelBusy once more before loading.
    for (SHORT channel = 1; channel <= DMC2::kChannels; ++channel) {
        dmcSample->SetChannel(channel);
        if (!dmcSample->ChannelBusy())
            return channel;
    }
    return 0;
}

void frmMain::PlaySampleFile(FileListBox* list) {
    dmcSample->SetChannel(FindIdleSampleChannel());
    // Files from the category lists are played only over running music; lstSample_Click has no
    // such condition.
    if (!Deck1Live && !Deck2Live)
        return;
    if (dmcSample->ChannelBusy())
        return;
    dmcSample->LoadChannel(list->Path() + "/" + list->FileName());
    dmcSample->PlayChannel(false);
    // The slider has no change handler and is read here alone, so moving it later affects the next
    // sample and not the one already sounding.
    dmcSample->SetChannelVolume(sldSampleVolume->Value());
}

void frmMain::lstSample_Click() {
    const LONG index = lstSample->ListIndex();
    // The index is used for the hidden path list, so a click without a selected row must end here.
    if (index < 0)
        return;
    dmcSample->SetChannel(FindIdleSampleChannel());
    if (dmcSample->ChannelBusy())
        return;
    dmcSample->LoadChannel(lstSamplePath->List(index));
    dmcSample->PlayChannel(false);
    dmcSample->SetChannelVolume(sldSampleVolume->Value());
}

void frmMain::cmdAddSampleFolderList_Click() {
    std::string startFolder = LastSampleFolder;
    if (startFolder.size() > 1 && startFolder.ends_with('/'))
        startFolder.pop_back();
    const std::string folder = BrowseForFolder(startFolder, this);
    if (folder.empty())
        return;
    LastSampleFolder = folder;
    if (!FileSearch)
        FileSearch = std::make_unique<cFileSearch>();
    // Narrower than the playlist's patterns: only mp3 and wav files are taken into the sample
    // list.
    FileSearch->SetFilePatterns("*.mp3;*.wav");
    FileSearch->FindFilesWithPatterns(folder, true);
    const LONG found = FileSearch->FilesFound();
    if (found == 0)
        return;
    // No ListClickBlock is needed: this list answers to itemClicked, which comes from the mouse
    // and not from changes made in code.
    for (LONG i = 0; i < found; ++i) {
        std::string path;
        FileSearch->File(i, &path);
        std::string text;
        if (!AudioDisplayText(FileNamePart(path), EndingMatch::Mp3AnyCase, &text))
            continue;
        // Path first, then title, with the path taken back if the title fails, so that the two
        // sample lists stay matched row for row.
        if (FAILED(lstSamplePath->AddItem(path)))
            break;
        if (FAILED(lstSample->AddItem(text))) {
            lstSamplePath->RemoveItem(lstSamplePath->ListCount() - 1);
            break;
        }
    }
    FileSearch->ResetSearch(false);
}

void frmMain::cmdNewSampleList_Click() {
    lstSample->Clear();
    lstSamplePath->Clear();
}

void frmMain::cmdOpenSampleList_Click() {
    cmdgSampleList.DialogTitle = "Open Spinvale samplelist";
    cmdgSampleList.Filter = "Spinvale samplelist|*.sls|All files|*.*";
    cmdgSampleList.FilterIndex = 1;
    cmdgSampleList.Flags = 4;
    if (cmdgSampleList.ShowOpen() != S_OK)
        return;
    // As with the playlist, nothing is cleared until a file has been chosen.
    lstSample->Clear();
    lstSamplePath->Clear();
    LoadList(*lstSample, *lstSamplePath, cmdgSampleList.FileName());
}

void frmMain::cmdSaveSampleList_Click() {
    cmdgSampleList.DialogTitle = "Save Spinvale samplelist";
    cmdgSampleList.Filter = "Spinvale samplelist|*.sls";
    cmdgSampleList.FilterIndex = 1;
    cmdgSampleList.Flags = 4;
    if (cmdgSampleList.ShowSave() != S_OK)
        return;
    SaveList(*lstSample, *lstSamplePath, cmdgSampleList.FileName());
}
