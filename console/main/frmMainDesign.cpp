#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "console/dmc2/DMC2.h"
#include "console/main/Settings.h"
#include "console/main/SmartMenuXP.h"
#include "console/main/SmartNetButton.h"
#include "console/main/XTab.h"
#include "console/main/frmMain.h"
#include "console/main/frmSearchAudio.h"
#include "console/main/modMain.h"
#include "console/slider/cpvSlider.h"
#include "console/support/MsgScroller.h"
#include "console/support/Picprogress.h"
#include "console/support/ProgressBar.h"
#include "console/support/cFileSearch.h"
#include "console/support/modList.h"
#include "platform/toolkit/BackdropLabel.h"
#include "platform/toolkit/Errors.h"
#include "platform/toolkit/FileListBox.h"
#include "platform/toolkit/Font.h"
#include "platform/toolkit/MessageBoxWindow.h"
#include "platform/toolkit/PropertyBag.h"

namespace {

// Twips to the toolkit's pixels.
int Px(int twips) { return static_cast<int>(std::lround(twips / 15.0)); }

// The window's key preview: every key release in the window reaches Form_KeyUp first.
class KeyPreview : public QObject {
  public:
    explicit KeyPreview(frmMain* form) : m_form(form) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyRelease) {
            // A release the focus widget leaves unhandled goes on to its parents; only its first
            // delivery counts.
            QWidget* first = QApplication::focusWidget() ? QApplication::focusWidget() : m_form;
            auto* key = static_cast<QKeyEvent*>(event);
            if (watched == first && first->window() == m_form && !key->isAutoRepeat()) {
                LONG shift = 0;
                if (key->modifiers() & Qt::ShiftModifier) shift |= 1;
                if (key->modifiers() & Qt::ControlModifier) shift |= 2;
                if (key->modifiers() & Qt::AltModifier) shift |= 4;
                m_form->Form_KeyUp(key->key() == Qt::Key_Delete ? 46 : 0, shift);
            }
        }
        return false;
    }

  private:
    frmMain* m_form;
};

}  // namespace

void PlaylistBox::mousePressEvent(QMouseEvent* event) {
    const int before = currentRow();
    ListBox::mousePressEvent(event);
    if (before >= 0 && currentRow() == before && itemAt(event->position().toPoint()) && ClickOnSelected)
        ClickOnSelected();
    if (MouseDown) MouseDown();
}

void PlaylistBox::mouseMoveEvent(QMouseEvent* event) {
    ListBox::mouseMoveEvent(event);
    if (MouseMove) MouseMove();
}

void PlaylistBox::mouseReleaseEvent(QMouseEvent* event) {
    ListBox::mouseReleaseEvent(event);
    if (MouseUp) MouseUp();
}

// ---- Construction ---------------------------------------------------------------------------

frmMain::frmMain(Options options) : m_programFolder(std::move(options.ProgramFolder)) {
    if (!options.CreateEngine) options.CreateEngine = [](int) { return CreateTempodeckControl(); };
    setWindowTitle("Spinvale");
    DMC = std::make_unique<DMC2>();
    dmcSample = std::make_unique<DMC2>();
    CreateControls();
    m_decks[0].SoundTouch = TempodeckDeck(options.CreateEngine(1));
    m_decks[1].SoundTouch = TempodeckDeck(options.CreateEngine(2));
    SoundTouchSample = TempodeckDeck(options.CreateEngine(3));
    m_keyPreview = std::make_unique<KeyPreview>(this);
    qApp->installEventFilter(m_keyPreview.get());
}

bool frmMain::CheckEngine() {
    if (m_decks[0].SoundTouch.Control() && m_decks[1].SoundTouch.Control()) return true;
    // The runner and the library lie beside the program, as the build puts them.
    MsgBox("The Tempodeck engine is not registered, so Spinvale cannot play. Register it with:\n" + m_programFolder +
               "/regsvr " + m_programFolder + "/libtempodeck.so",
           MB_OK | MB_ICONERROR, kAppTitle);
    return false;
}

frmMain::~frmMain() {
    qApp->removeEventFilter(m_keyPreview.get());
    if (MixerHandle) mixerClose(MixerHandle);
    for (DeckState& deck : m_decks) {
        deck.tmrPosition.SetEnabled(false);
        deck.tmrMix.SetEnabled(false);
    }
    // The engine controls go with the window: their destruction stops playback.
    m_decks[0].SoundTouch.Release();
    m_decks[1].SoundTouch.Release();
    SoundTouchSample.Release();
    if (SearchWindow) delete SearchWindow.data();
}

namespace {

// The design size of the window's client area and the places of the controls on it, in twips.
// The deck panels keep their height (the panel exchange slides them by it); the panels, the
// maker's button and the tab strip follow the client area's width, and the tab strip its height.
constexpr int kClientWidth = 7515;
constexpr int kClientHeight = 9270;
constexpr int kPanelLeft = 75;
constexpr int kPanelWidth = 7400;
constexpr int kPanelHeight = 2910;
constexpr int kTabsLeft = 45;
constexpr int kTabsTop = 3435;
constexpr int kTabsWidth = 7395;
constexpr int kTabsHeight = 5775;
constexpr int kQuillmarkLeft = 6060;
constexpr int kQuillmarkTop = 2970;
constexpr int kQuillmarkWidth = 1380;
constexpr int kQuillmarkHeight = 345;

// The room a level meter has in its panel: its design size. A larger picture is cut off there
// instead of covering the controls beside it.
constexpr int kMeterRoomWidth = 206;
constexpr int kMeterRoomHeight = 26;

// Captions and values inside a deck panel are a point smaller than the window's text: every
// row of a panel then fits its design width.
void UseSmallFont(QWidget* widget) {
    QFont font = widget->font();
    font.setPointSize(8);
    font.setBold(false);
    widget->setFont(font);
}

QLabel* MakeLabel(QWidget* parent, const char* text) { return new QLabel(QString::fromUtf8(text), parent); }

// A panel caption or value label. `widest` is the widest text it can show: the label keeps that
// width, so a changing value neither moves its neighbours nor gets cut.
QLabel* MakePanelLabel(QWidget* parent, const char* text, const char* widest = nullptr) {
    QLabel* label = MakeLabel(parent, text);
    UseSmallFont(label);
    if (widest) label->setFixedWidth(label->fontMetrics().horizontalAdvance(QString::fromUtf8(widest)) + 2);
    return label;
}

SmartNetButton* MakeButton(QWidget* parent, const char* name, const QString& glyph, const QColor& colour,
                           const char* tooltip, std::function<void()> click, int w = 22, int h = 22) {
    auto* button = new SmartNetButton(parent);
    button->setObjectName(name);
    button->SetPicture(GlyphPicture(glyph, colour));
    button->SetToolTipText(tooltip);
    button->setFixedSize(w, h);
    button->SetClickHandler(std::move(click));
    return button;
}

cpvSlider* MakeSlider(QWidget* parent, cpvSlider::Design design) {
    auto* slider = new cpvSlider(design, Qt::Horizontal, parent);
    slider->setFixedHeight(18);
    slider->setMinimumWidth(40);
    return slider;
}

// The ticker as the window's design stores it: no border, the labels' face at 9.75 points,
// the slow speed, the rest separator and no panning by the user.
void LoadTickerDesign(MsgScroller* ticker, const char* separator) {
    PropertyBag design;
    design.WriteProperty("Border", LONG{0});
    design.WriteProperty("Font", StdFont{QApplication::font().family().toStdString(), 9.75, 400});
    design.WriteProperty("ScrollSpeed", LONG{1});
    design.WriteProperty("Seperator", std::string(separator));
    design.WriteProperty("Pan", false);
    ticker->Load(design);
}

// The position bar as the window's design stores it: no track yet, so Value writes wait for a
// duration in Max.
void LoadPositionBarDesign(ProgressBar* bar) {
    PropertyBag design;
    design.WriteProperty("Value", LONG{0});
    design.WriteProperty("Max", LONG{0});
    bar->Load(design);
}

}  // namespace

void frmMain::CreateDeckPanel(DeckState& deck, int index, QWidget* parent) {
    const bool two = index == 1;
    auto name = [two](const char* base) { return std::string(base) + (two ? "2" : ""); };
    // A slider's step down, step up and reset buttons, side by side.
    auto stepButtons = [&name](QWidget* parent, const char* down, const char* up, const char* reset, cpvSlider* slider,
                               LONG step, LONG value) {
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(0);
        buttons->addWidget(MakeButton(
            parent, name(down).c_str(), "-", Qt::red, "Down", [slider, step] { StepDown(slider, step); }, 18, 18));
        buttons->addWidget(MakeButton(
            parent, name(up).c_str(), "+", Qt::darkGreen, "Up", [slider, step] { StepUp(slider, step); }, 18, 18));
        buttons->addWidget(MakeButton(
            parent, name(reset).c_str(), "\u21BA", Qt::black, "Reset", [slider, value] { Reset(slider, value); }, 18,
            18));
        return buttons;
    };
    deck.fraPlayer = new QGroupBox("Spinvale", parent);
    deck.fraPlayer->setObjectName(two ? "fraPlayer1" : "fraPlayer0");
    deck.fraPlayer->setGeometry(Px(kPanelLeft), 0, Px(kPanelWidth), Px(kPanelHeight));
    deck.fraPlayer->setAutoFillBackground(true);
    // A bold caption names the deck's state ("Mixing ..."); the panel's texts set their own face.
    QFont captionFont = deck.fraPlayer->font();
    captionFont.setBold(true);
    deck.fraPlayer->setFont(captionFont);
    SetTopTwips(deck.fraPlayer, 0);
    QWidget* p = deck.fraPlayer;

    // Top to bottom: the ticker and the position bar across the panel; the meters, the time
    // and the transport buttons beside the slider rows; the mixer's volume and balance below
    // them. One grid holds the lower part, so that the captions, sliders, values and buttons of
    // every row line up.
    auto* panel = new QVBoxLayout(p);
    panel->setContentsMargins(3, 2, 3, 3);
    panel->setSpacing(4);

    deck.Ticker = new MsgScroller(p);
    LoadTickerDesign(deck.Ticker, kRestSeparator);
    deck.Ticker->setFixedHeight(16);
    panel->addWidget(deck.Ticker);
    deck.SongProgress = new ProgressBar(p);
    LoadPositionBarDesign(deck.SongProgress);
    deck.SongProgress->SetSize(486, 12);
    // Its pictures end at the design width: a longer bar would show an empty track past them.
    deck.SongProgress->setFixedHeight(12);
    deck.SongProgress->setMaximumWidth(486);
    deck.SongProgress->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* position = new QHBoxLayout;
    position->addWidget(deck.SongProgress, 1);
    position->addStretch(0);
    panel->addLayout(position);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(3);
    grid->setColumnMinimumWidth(1, 6);
    grid->setColumnStretch(3, 1);
    panel->addLayout(grid);
    constexpr int kCaption = 2, kSlider = 3, kValue = 4, kButtons = 5;

    auto* left = new QVBoxLayout;
    left->setSpacing(3);
    grid->addLayout(left, 0, 0, 5, 1);
    for (Picprogress** meter : {&deck.VUleft, &deck.VUright}) {
        auto* slot = new QWidget(p);
        *meter = new Picprogress(slot);
        (*meter)->InitNew();
        (*meter)->installEventFilter(this);
        FitMeterSlot(*meter);
        left->addWidget(slot);
    }
    left->addStretch(1);
    deck.lblTime = new BackdropLabel(QStringLiteral("00:00:00"), p);
    QFont timeFont = deck.lblTime->font();
    timeFont.setPointSize(12);
    timeFont.setBold(true);
    deck.lblTime->setFont(timeFont);
    // The text changes at every position tick: a label of fixed size takes a new text without
    // laying the panel out again. Wide enough for three digits of minutes.
    deck.lblTime->setFixedSize(deck.lblTime->fontMetrics().horizontalAdvance("000:00:00") + 2,
                               deck.lblTime->sizeHint().height());
    deck.lblTime->setCursor(Qt::PointingHandCursor);
    deck.lblTime->installEventFilter(this);
    left->addWidget(deck.lblTime);
    left->addStretch(1);

    auto* transport = new QHBoxLayout;
    transport->setSpacing(2);
    left->addLayout(transport);
    deck.cmdPlay =
        MakeButton(p, name("cmdPlay").c_str(), "\u25B6", Qt::darkGreen, "Play", [this, &deck] { PlayClick(deck); });
    deck.cmdPause =
        MakeButton(p, name("cmdPause").c_str(), "\u2016", Qt::darkBlue, "Pause", [this, &deck] { PauseClick(deck); });
    deck.cmdStop =
        MakeButton(p, name("cmdStop").c_str(), "\u25A0", Qt::darkRed, "Stop", [this, &deck] { StopClick(deck); });
    deck.cmdRewind = MakeButton(p, name("cmdRewind").c_str(), "\u00AB", Qt::black, "5 seconds back",
                                [this, &deck] { RewindClick(deck); });
    deck.cmdFForward = MakeButton(p, name("cmdFForward").c_str(), "\u00BB", Qt::black, "5 seconds forward",
                                  [this, &deck] { FForwardClick(deck); });
    deck.cmdMix = MakeButton(p, name("cmdMix").c_str(), "\u21C4", Qt::darkMagenta, "Mix to next now",
                             [this, &deck] { MixClick(deck); });
    deck.cmdOpen = MakeButton(p, name("cmdOpen").c_str(), "+", Qt::darkGreen, "Add file to playlist",
                              [this] { cmdAddFileList_Click(); });
    for (SmartNetButton* button :
         {deck.cmdPlay, deck.cmdPause, deck.cmdStop, deck.cmdRewind, deck.cmdFForward, deck.cmdMix, deck.cmdOpen})
        transport->addWidget(button);
    transport->addStretch(1);

    // The slider rows: the four sound rows, then the mix interval, whose longer value takes
    // room from its slider.
    struct Row {
        const char* names[3];  // down, up and reset buttons of deck 1
        const char* caption;
        cpvSlider::Design design;
        cpvSlider** slider;
        QLabel** label;
        const char* labelText;
        const char* widestText;
        LONG step;
        LONG reset;
        void (frmMain::*apply)(DeckState&);
    };
    const Row rows[] = {
        {{"cmdTempoDown", "cmdTempoUp", "cmdTempoReset"},
         "Tempo",
         {500, 1500, 1000},
         &deck.sldTempo,
         &deck.lblTempo,
         "100%",
         "150%",
         10,
         1000,
         &frmMain::ApplyTempo},
        {{"cmdTempoPitchDown", "cmdTempoPitchUp", "cmdRateReset"},
         "Tempo and pitch",
         {500, 1500, 1000},
         &deck.sldSpeed,
         &deck.lblRate,
         "100%",
         "150%",
         10,
         1000,
         &frmMain::ApplySpeed},
        {{"cmdGradualDown", "cmdGradualUp", "cmdPitchResetGrad"},
         "Gradual pitch",
         {500, 1500, 1000},
         &deck.sldPitchGrad,
         &deck.lblPitchGrade,
         "100%",
         "150%",
         10,
         1000,
         &frmMain::ApplyPitchGrad},
        {{"cmdSemitoneDown", "cmdSemitoneUp", "cmdPitchResetSemi"},
         "Semitone pitch",
         {-12, 12, 0},
         &deck.sldPitchSemi,
         &deck.lblPitchSemi,
         "0",
         "-12",
         1,
         0,
         &frmMain::ApplyPitchSemi},
    };
    int rowIndex = 0;
    for (const Row& row : rows) {
        grid->addWidget(MakePanelLabel(p, row.caption), rowIndex, kCaption);
        cpvSlider* slider = MakeSlider(p, row.design);
        *row.slider = slider;
        grid->addWidget(slider, rowIndex, kSlider);
        *row.label = MakePanelLabel(p, row.labelText, row.widestText);
        grid->addWidget(*row.label, rowIndex, kValue);
        grid->addLayout(stepButtons(p, row.names[0], row.names[1], row.names[2], slider, row.step, row.reset), rowIndex,
                        kButtons);
        auto apply = row.apply;
        connect(slider, &cpvSlider::ValueChange, this, [this, &deck, apply] { (this->*apply)(deck); });
        ++rowIndex;
    }

    // The shared settings, mirrored on both panels.
    grid->addWidget(MakePanelLabel(p, "Mixing interval :"), rowIndex, kCaption);
    auto* mixValue = new QHBoxLayout;
    mixValue->setSpacing(4);
    deck.sldMixInterval = MakeSlider(p, {2, 14, 8});
    mixValue->addWidget(deck.sldMixInterval, 1);
    deck.lblMixingInterval = MakePanelLabel(p, "8 seconds", "14 seconds");
    mixValue->addWidget(deck.lblMixingInterval);
    grid->addLayout(mixValue, rowIndex, kSlider, 1, 2);
    cpvSlider* mix = deck.sldMixInterval;
    grid->addLayout(stepButtons(p, "cmdMixIntervalDown", "cmdMixIntervalUp", "cmdMixIntervalReset", mix, 1, 8),
                    rowIndex, kButtons);
    connect(mix, &cpvSlider::ValueChange, this, [this, &deck] { ApplyMixInterval(deck); });

    ++rowIndex;

    auto* volume = new QHBoxLayout;
    volume->setSpacing(4);
    grid->addLayout(volume, rowIndex, 0);
    volume->addWidget(MakePanelLabel(p, "Master volume"));
    deck.sldVolume = MakeSlider(p, {0, 65535, 0});
    volume->addWidget(deck.sldVolume, 1);
    connect(deck.sldVolume, &cpvSlider::ValueChange, this, [this, &deck] { ApplyVolume(deck); });
    grid->addWidget(MakePanelLabel(p, "Balance"), rowIndex, kCaption);
    auto* balance = new QHBoxLayout;
    balance->setSpacing(4);
    grid->addLayout(balance, rowIndex, kSlider, 1, 3);
    deck.lblBalanceLeft = MakePanelLabel(p, "50%", "100%");
    deck.lblBalanceLeft->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    balance->addWidget(deck.lblBalanceLeft);
    deck.sldBalance = MakeSlider(p, {-100, 100, 0});
    balance->addWidget(deck.sldBalance, 1);
    deck.lblBalanceRight = MakePanelLabel(p, "50%", "100%");
    balance->addWidget(deck.lblBalanceRight);
    connect(deck.sldBalance, &cpvSlider::ValueChange, this, [this, &deck] { ApplyBalance(deck); });

    deck.tmrPosition.SetInterval(30);
    deck.tmrPosition.SetHandler([this, &deck] { PositionTick(deck); });
    deck.tmrMix.SetInterval(80);
    deck.tmrMix.SetHandler([this, &deck] { MixTick(deck); });
}

void frmMain::FitMeterSlot(Picprogress* meter) {
    meter->parentWidget()->setFixedSize(std::min(meter->width(), kMeterRoomWidth),
                                        std::min(meter->height(), kMeterRoomHeight));
}

void frmMain::LayOutClient() {
    // Only widths and heights change here: the tops stay where the panel exchange put them.
    const int width = m_client->width();
    const int height = m_client->height();
    const int panelWidth = Px(kPanelWidth) + width - Px(kClientWidth);
    for (DeckState& deck : m_decks) deck.fraPlayer->resize(panelWidth, Px(kPanelHeight));
    cmdQuillmark->move(Px(kQuillmarkLeft) + width - Px(kClientWidth), cmdQuillmark->y());
    xTab->resize(Px(kTabsWidth) + width - Px(kClientWidth), Px(kTabsHeight) + height - Px(kClientHeight));
}

void frmMain::CreateControls() {
    m_client = new QWidget(this);
    QWidget* client = m_client;
    client->setMinimumSize(Px(kClientWidth), Px(kClientHeight));
    client->resize(Px(kClientWidth), Px(kClientHeight));
    setCentralWidget(client);

    SmartMenuXP1 = new SmartMenuXP(this);
    setMenuBar(SmartMenuXP1);
    SmartMenuXP1->SetItemClickHandler([this](LONG id) { DispatchMenuCommand(id); });

    // Deck 2's panel first, so that deck 1's lies in front at start.
    CreateDeckPanel(m_decks[1], 1, client);
    CreateDeckPanel(m_decks[0], 0, client);

    cmdQuillmark = MakeButton(
        client, "cmdQuillmark", "\u2302", Qt::darkBlue, "Visit our home page", [this] { cmdQuillmark_Click(); },
        Px(kQuillmarkWidth), Px(kQuillmarkHeight));
    cmdQuillmark->move(Px(kQuillmarkLeft), Px(kQuillmarkTop));
    cmdQuillmark->SetCaption("Spinvale");

    xTab = new XTab(client);
    xTab->setGeometry(Px(kTabsLeft), Px(kTabsTop), Px(kTabsWidth), Px(kTabsHeight));
    SetTopTwips(xTab, kTabsTop);

    // Playlist page: the list, and its buttons in a column at its right.
    QWidget* page = xTab->AddPage("Playlist");
    auto* playlistPage = new QHBoxLayout(page);
    playlistPage->setContentsMargins(4, 4, 4, 4);
    playlistPage->setSpacing(6);
    lstAudio = new PlaylistBox(page);
    lstAudio->setToolTip("Double click to play, drag to reorder");
    lstAudio->MouseDown = [this] { lstAudio_MouseDown(); };
    lstAudio->MouseMove = [this] { lstAudio_MouseMove(); };
    lstAudio->MouseUp = [this] { lstAudio_MouseUp(); };
    lstAudio->ClickOnSelected = [this] { lstAudio_Click(); };
    connect(lstAudio, &QListWidget::currentRowChanged, this, [this](int row) {
        if (m_listClickBlocks == 0 && row >= 0) lstAudio_Click();
    });
    connect(lstAudio, &QListWidget::itemDoubleClicked, this, [this] { lstAudio_DblClick(); });
    playlistPage->addWidget(lstAudio, 1);
    lstPath = new ListBox(page);
    lstPath->hide();
    auto* playlistTools = new QVBoxLayout;
    playlistTools->setSpacing(2);
    playlistPage->addLayout(playlistTools);
    playlistTools->addWidget(MakeButton(page, "cmdAddFileList", "+", Qt::darkGreen, "Add file to playlist",
                                        [this] { cmdAddFileList_Click(); }));
    playlistTools->addWidget(MakeButton(page, "cmdAddFolderList", "\u25A4", Qt::darkGreen, "Add folder to playlist",
                                        [this] { cmdAddFolderList_Click(); }));
    playlistTools->addSpacing(6);
    playlistTools->addWidget(
        MakeButton(page, "cmdLstUp", "\u2191", Qt::black, "Move selected up", [this] { cmdLstUp_Click(); }));
    playlistTools->addWidget(
        MakeButton(page, "cmdLstDown", "\u2193", Qt::black, "Move selcted down", [this] { cmdLstDown_Click(); }));
    playlistTools->addWidget(
        MakeButton(page, "cmdLstFirst", "\u21D1", Qt::black, "Move selected first", [this] { cmdLstFirst_Click(); }));
    playlistTools->addWidget(
        MakeButton(page, "cmdLstLast", "\u21D3", Qt::black, "Move selcted last", [this] { cmdLstLast_Click(); }));
    playlistTools->addWidget(
        MakeButton(page, "cmdLstRemove", "\u2715", Qt::red, "Delete selected item", [this] { cmdLstRemove_Click(); }));
    playlistTools->addSpacing(6);
    playlistTools->addWidget(
        MakeButton(page, "cmdNewPlaylist", "\u2610", Qt::black, "New playlist", [this] { cmdNewPlaylist_Click(); }));
    playlistTools->addWidget(
        MakeButton(page, "cmdOpenPlaylist", "\u25B3", Qt::black, "Open playlist", [this] { cmdOpenPlaylist_Click(); }));
    playlistTools->addWidget(
        MakeButton(page, "cmdSavePlaylist", "\u25BD", Qt::black, "Save playlist", [this] { cmdSavePlaylist_Click(); }));
    playlistTools->addSpacing(6);
    playlistTools->addWidget(
        MakeButton(page, "cmdScan", "?", Qt::darkBlue, "Search for audio files", [this] { cmdScan_Click(); }));
    playlistTools->addStretch(1);

    // Sample page: the category pads on the left, the sample list with its volume in the
    // middle, the sample list's buttons on the right.
    page = xTab->AddPage("Samples");
    auto* samplePage = new QHBoxLayout(page);
    samplePage->setContentsMargins(4, 4, 4, 4);
    samplePage->setSpacing(6);
    auto* pads = new QVBoxLayout;
    pads->setSpacing(4);
    samplePage->addLayout(pads, 1);
    cmbSampleGrup = new QComboBox(page);
    for (const char* text : {"Scratches", "Shouts", "Scats", "Male spoken", "Female spoken", "Animals", "Cartoons",
                             "Transportation", "Laughter"})
        cmbSampleGrup->addItem(text);
    connect(cmbSampleGrup, &QComboBox::textActivated, this, [this] { cmbSampleGrup_Click(); });
    pads->addWidget(cmbSampleGrup);
    // The nine category lists lie on one another; the chosen one is brought to the front.
    auto* padStack = new QStackedLayout;
    padStack->setStackingMode(QStackedLayout::StackAll);
    pads->addLayout(padStack, 1);
    FileListBox** lists[] = {&flbScratches, &flbLaughter, &flbCartoons,       &flbMaleSpoken, &flbFemaleSpoken,
                             &flbScats,     &flbAnimals,  &flbTransportation, &flbShouts};
    for (std::size_t i = 0; i < 9; ++i) {
        auto* list = new FileListBox(page);
        list->setToolTip("Click to play samples while music is playing");
        list->SetClickHandler([this, list] { PlaySampleFile(list); });
        padStack->addWidget(list);
        *lists[i] = list;
        m_sampleLists[i] = list;
    }
    flbScratches->ZOrder();
    auto* sampleList = new QVBoxLayout;
    sampleList->setSpacing(4);
    samplePage->addLayout(sampleList, 1);
    lstSample = new ListBox(page);
    lstSample->setToolTip("Click to play samples");
    connect(lstSample, &QListWidget::itemClicked, this, [this] { lstSample_Click(); });
    sampleList->addWidget(lstSample, 1);
    lstSamplePath = new ListBox(page);
    lstSamplePath->hide();
    auto* sampleVolume = new QHBoxLayout;
    sampleVolume->setSpacing(4);
    sampleList->addLayout(sampleVolume);
    sampleVolume->addWidget(MakeLabel(page, "Volume"));
    sldSampleVolume = MakeSlider(page, {0, 100, 70});
    sampleVolume->addWidget(sldSampleVolume, 1);
    sampleVolume->addWidget(
        MakeButton(page, "cmdSampleVolDown", "-", Qt::red, "Sample volume down", [this] { cmdSampleVolDown_Click(); }));
    sampleVolume->addWidget(
        MakeButton(page, "cmdSampleVolUp", "+", Qt::darkGreen, "Sample volume up", [this] { cmdSampleVolUp_Click(); }));
    auto* sampleTools = new QVBoxLayout;
    sampleTools->setSpacing(2);
    samplePage->addLayout(sampleTools);
    sampleTools->addWidget(MakeButton(page, "cmdAddSampleFolderList", "\u25A4", Qt::darkGreen,
                                      "Add folder to samplelist", [this] { cmdAddSampleFolderList_Click(); }));
    sampleTools->addSpacing(6);
    sampleTools->addWidget(MakeButton(page, "cmdNewSampleList", "\u2610", Qt::black, "New samplelist",
                                      [this] { cmdNewSampleList_Click(); }));
    sampleTools->addWidget(MakeButton(page, "cmdOpenSampleList", "\u25B3", Qt::black, "Open samplelist",
                                      [this] { cmdOpenSampleList_Click(); }));
    sampleTools->addWidget(MakeButton(page, "cmdSaveSampleList", "\u25BD", Qt::black, "Save samplelist",
                                      [this] { cmdSaveSampleList_Click(); }));
    sampleTools->addStretch(1);

    // Cue page: eight slots of record, play and reset with their time.
    page = xTab->AddPage("Cue points");
    auto* cuePage = new QGridLayout(page);
    cuePage->setContentsMargins(8, 8, 8, 8);
    cuePage->setHorizontalSpacing(8);
    cuePage->setVerticalSpacing(4);
    for (int i = 0; i < 8; ++i) {
        cuePage->addWidget(MakeLabel(page, ("Cue " + std::to_string(i + 1)).c_str()), i, 0);
        QLabel* time = MakeLabel(page, "00:00:00");
        lblCueTime[static_cast<std::size_t>(i)] = time;
        cuePage->addWidget(time, i, 1);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(2);
        buttons->addWidget(MakeButton(page, "cmdCueRecord", "\u25CF", Qt::red, "Record cue point",
                                      [this, i] { cmdCueRecord_Click(i); }));
        buttons->addWidget(MakeButton(page, "cmdCuePlay", "\u25B6", Qt::darkGreen, "Play cue point",
                                      [this, i] { cmdCuePlay_Click(i); }));
        buttons->addWidget(MakeButton(page, "cmdCueReset", "\u21BA", Qt::black, "Reset cue point",
                                      [this, i] { cmdCueReset_Click(i); }));
        cuePage->addLayout(buttons, i, 2);
    }
    cuePage->setColumnStretch(3, 1);
    cuePage->setRowStretch(8, 1);

    // Buttons that only hold the menu's pictures; they are never shown.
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
    for (const auto& holder : holders)
        MakeButton(client, holder.name, QString::fromUtf8(holder.glyph), holder.colour, "", {})->hide();

    client->installEventFilter(this);
    LayOutClient();
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (watched == m_client) LayOutClient();
        for (DeckState& deck : m_decks) {
            if (watched == deck.VUleft || watched == deck.VUright) FitMeterSlot(static_cast<Picprogress*>(watched));
        }
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == m_decks[0].lblTime) lblTime_Click();
        if (watched == m_decks[1].lblTime) lblTime2_Click();
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- Life of the window -----------------------------------------------------------------------

void frmMain::Form_Load() {
    // Each step stands alone: one that fails leaves its own work undone and the next runs.
    // A playlist that could not be read whole stays on disk as it is: writing the queue back
    // at exit would lose what was not read.
    const HRESULT read = ReplaceList(*lstAudio, *lstPath, m_programFolder + "/default.svl");
    m_savePlaylist = SUCCEEDED(read) || read == CTL_E_FILENOTFOUND;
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
    if (m_unloaded) return;
    m_unloaded = true;
    DMC->Shutdown();
    dmcSample->Shutdown();
    if (m_savePlaylist) SaveList(*lstAudio, *lstPath, m_programFolder + "/default.svl");
    QWidgetList windows = QApplication::topLevelWidgets();
    for (qsizetype i = windows.size() - 1; i >= 0; --i) {
        if (windows[i] != this && windows[i]->isWindow() && !windows[i]->isHidden()) windows[i]->close();
    }
    if (SearchWindow) SearchWindow->close();
}

void frmMain::closeEvent(QCloseEvent* event) {
    Form_Unload();
    event->accept();
}

void frmMain::Form_KeyUp(LONG KeyCode, LONG) {
    // Delete acts on the playlist only while the playlist's page is the one in front.
    if (KeyCode == 46 && lstAudio->isVisibleTo(xTab)) cmdLstRemove_Click();
}
