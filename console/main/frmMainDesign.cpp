#include "console/main/frmMain.h"

#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "console/dmc2/DMC2.h"
#include "console/main/Settings.h"
#include "console/main/SmartMenuXP.h"
#include "console/main/SmartNetButton.h"
#include "console/main/XTab.h"
#include "console/main/frmAbout.h"
#include "console/main/frmSearchAudio.h"
#include "console/main/modMain.h"
#include "console/slider/cpvSlider.h"
#include "console/support/MsgScroller.h"
#include "console/support/Nebular1.h"
#include "console/support/Picprogress.h"
#include "console/support/ProgressBar.h"
#include "console/support/cFileSearch.h"
#include "console/support/modList.h"
#include "platform/toolkit/BrowseForFolderModule.h"
#include "platform/toolkit/Errors.h"
#include "platform/toolkit/FileListBox.h"
#include "platform/toolkit/Font.h"
#include "platform/toolkit/MessageBoxWindow.h"
#include "platform/toolkit/PropertyBag.h"
#include "platform/toolkit/Shell.h"

namespace {

constexpr const char* kRestSeparator = "\u00B7 Spinvale \u00B7";
constexpr const char* kMixingSeparator = "   Mixing to... ";
constexpr SHORT kTickerSpeed = 3;

// Twips to the toolkit's pixels.
int Px(int twips) {
    return static_cast<int>(std::lround(twips / 15.0));
}

// The last three characters of `name` are exactly "mp3".
bool EndsInLowerMp3(const std::string& name) {
    return name.size() >= 3 && name.compare(name.size() - 3, 3, "mp3") == 0;
}

// The drag cursor: an arrow whose tip is the hot spot (16, 8), above a small dotted rectangle.
QCursor DragCursor() {
    QBitmap shape(32, 32);
    QBitmap mask(32, 32);
    shape.fill(Qt::color0);
    mask.fill(Qt::color0);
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
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyRelease) {
            // A release the focus widget leaves unhandled goes on to its parents; only its first
            // delivery counts.
            QWidget* first = QApplication::focusWidget() ? QApplication::focusWidget() : m_form;
            auto* key = static_cast<QKeyEvent*>(event);
            if (watched == first && first->window() == m_form && !key->isAutoRepeat()) {
                LONG shift = 0;
                if (key->modifiers() & Qt::ShiftModifier)
                    shift |= 1;
                if (key->modifiers() & Qt::ControlModifier)
                    shift |= 2;
                if (key->modifiers() & Qt::AltModifier)
                    shift |= 4;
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
    if (auto* menu = window->findChild<SmartMenuXP*>())
        menu->lower();
    if (auto* button = window->findChild<SmartNetButton*>("cmdQuillmark"))
        button->setVisible(true);
}

}  // namespace

class frmMain::ListClickBlock {
  public:
    explicit ListClickBlock(frmMain& form) : m_form(form) { ++m_form.m_listClickBlocks; }
    ~ListClickBlock() { --m_form.m_listClickBlocks; }
    ListClickBlock(const ListClickBlock&) = delete;
    ListClickBlock& operator=(const ListClickBlock&) = delete;

  private:
    frmMain& m_form;
};

void PlaylistBox::mousePressEvent(QMouseEvent* event) {
    const int before = currentRow();
    ListBox::mousePressEvent(event);
    if (before >= 0 && currentRow() == before && itemAt(event->position().toPoint()) && ClickOnSelected)
        ClickOnSelected();
    if (MouseDown)
        MouseDown();
}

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
    if (!options.CreateEngine)
        options.CreateEngine = [](int) { return CreateTempodeckControl(); };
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
    if (m_decks[0].SoundTouch.Control() && m_decks[1].SoundTouch.Control())
        return true;
    // The runner and the library lie beside the program, as the build puts them.
    MsgBox("The Tempodeck engine is not registered, so Spinvale cannot play. Register it with:\n" +
               m_programFolder + "/regsvr " + m_programFolder + "/libtempodeck.so",
           MB_OK | MB_ICONERROR, kAppTitle);
    return false;
}

frmMain::~frmMain() {
    qApp->removeEventFilter(m_keyPreview.get());
    if (MixerHandle)
        mixerClose(MixerHandle);
    for (DeckState& deck : m_decks) {
        deck.tmrPosition.SetEnabled(false);
        deck.tmrMix.SetEnabled(false);
    }
    // The engine controls go with the window: their destruction stops playback.
    m_decks[0].SoundTouch.Release();
    m_decks[1].SoundTouch.Release();
    SoundTouchSample.Release();
    if (SearchWindow)
        delete SearchWindow.data();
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

QLabel* MakeLabel(QWidget* parent, const char* text) {
    return new QLabel(QString::fromUtf8(text), parent);
}

// A panel caption or value label. `widest` is the widest text it can show: the label keeps that
// width, so a changing value neither moves its neighbours nor gets cut.
QLabel* MakePanelLabel(QWidget* parent, const char* text, const char* widest = nullptr) {
    QLabel* label = MakeLabel(parent, text);
    UseSmallFont(label);
    if (widest)
        label->setFixedWidth(label->fontMetrics().horizontalAdvance(QString::fromUtf8(widest)) + 2);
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
    auto stepButtons = [&name](QWidget* parent, const char* down, const char* up, const char* reset,
                               cpvSlider* slider, LONG step, LONG value) {
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(0);
        buttons->addWidget(MakeButton(
            parent, name(down).c_str(), "-", Qt::red, "Down", [slider, step] { StepDown(slider, step); }, 18,
            18));
        buttons->addWidget(MakeButton(
            parent, name(up).c_str(), "+", Qt::darkGreen, "Up", [slider, step] { StepUp(slider, step); }, 18,
            18));
        buttons->addWidget(MakeButton(
            parent, name(reset).c_str(), "\u21BA", Qt::black, "Reset",
            [slider, value] { Reset(slider, value); }, 18, 18));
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
    deck.lblTime = MakeLabel(p, "00:00:00");
    QFont timeFont = deck.lblTime->font();
    timeFont.setPointSize(12);
    timeFont.setBold(true);
    deck.lblTime->setFont(timeFont);
    deck.lblTime->setCursor(Qt::PointingHandCursor);
    deck.lblTime->installEventFilter(this);
    left->addWidget(deck.lblTime);
    left->addStretch(1);

    auto* transport = new QHBoxLayout;
    transport->setSpacing(2);
    left->addLayout(transport);
    deck.cmdPlay = MakeButton(p, name("cmdPlay").c_str(), "\u25B6", Qt::darkGreen, "Play",
                              [this, &deck] { PlayClick(deck); });
    deck.cmdPause = MakeButton(p, name("cmdPause").c_str(), "\u2016", Qt::darkBlue, "Pause",
                               [this, &deck] { PauseClick(deck); });
    deck.cmdStop = MakeButton(p, name("cmdStop").c_str(), "\u25A0", Qt::darkRed, "Stop",
                              [this, &deck] { StopClick(deck); });
    deck.cmdRewind = MakeButton(p, name("cmdRewind").c_str(), "\u00AB", Qt::black, "5 seconds back",
                                [this, &deck] { RewindClick(deck); });
    deck.cmdFForward = MakeButton(p, name("cmdFForward").c_str(), "\u00BB", Qt::black, "5 seconds forward",
                                  [this, &deck] { FForwardClick(deck); });
    deck.cmdMix = MakeButton(p, name("cmdMix").c_str(), "\u21C4", Qt::darkMagenta, "Mix to next now",
                             [this, &deck] { MixClick(deck); });
    deck.cmdOpen = MakeButton(p, name("cmdOpen").c_str(), "+", Qt::darkGreen, "Add file to playlist",
                              [this] { cmdAddFileList_Click(); });
    for (SmartNetButton* button : {deck.cmdPlay, deck.cmdPause, deck.cmdStop, deck.cmdRewind,
                                   deck.cmdFForward, deck.cmdMix, deck.cmdOpen})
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
        grid->addLayout(stepButtons(p, row.names[0], row.names[1], row.names[2], slider, row.step, row.reset),
                        rowIndex, kButtons);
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
    grid->addLayout(
        stepButtons(p, "cmdMixIntervalDown", "cmdMixIntervalUp", "cmdMixIntervalReset", mix, 1, 8), rowIndex,
        kButtons);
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
        client, "cmdQuillmark", "\u2302", Qt::darkBlue, "Visit our home page",
        [this] { cmdQuillmark_Click(); }, Px(kQuillmarkWidth), Px(kQuillmarkHeight));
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
        if (m_listClickBlocks == 0 && row >= 0)
            lstAudio_Click();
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
    playlistTools->addWidget(MakeButton(page, "cmdAddFolderList", "\u25A4", Qt::darkGreen,
                                        "Add folder to playlist", [this] { cmdAddFolderList_Click(); }));
    playlistTools->addSpacing(6);
    playlistTools->addWidget(
        MakeButton(page, "cmdLstUp", "\u2191", Qt::black, "Move selected up", [this] { cmdLstUp_Click(); }));
    playlistTools->addWidget(MakeButton(page, "cmdLstDown", "\u2193", Qt::black, "Move selcted down",
                                        [this] { cmdLstDown_Click(); }));
    playlistTools->addWidget(MakeButton(page, "cmdLstFirst", "\u21D1", Qt::black, "Move selected first",
                                        [this] { cmdLstFirst_Click(); }));
    playlistTools->addWidget(MakeButton(page, "cmdLstLast", "\u21D3", Qt::black, "Move selcted last",
                                        [this] { cmdLstLast_Click(); }));
    playlistTools->addWidget(MakeButton(page, "cmdLstRemove", "\u2715", Qt::red, "Delete selected item",
                                        [this] { cmdLstRemove_Click(); }));
    playlistTools->addSpacing(6);
    playlistTools->addWidget(MakeButton(page, "cmdNewPlaylist", "\u2610", Qt::black, "New playlist",
                                        [this] { cmdNewPlaylist_Click(); }));
    playlistTools->addWidget(MakeButton(page, "cmdOpenPlaylist", "\u25B3", Qt::black, "Open playlist",
                                        [this] { cmdOpenPlaylist_Click(); }));
    playlistTools->addWidget(MakeButton(page, "cmdSavePlaylist", "\u25BD", Qt::black, "Save playlist",
                                        [this] { cmdSavePlaylist_Click(); }));
    playlistTools->addSpacing(6);
    playlistTools->addWidget(MakeButton(page, "cmdScan", "?", Qt::darkBlue, "Search for audio files",
                                        [this] { cmdScan_Click(); }));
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
    for (const char* text : {"Scratches", "Shouts", "Scats", "Male spoken", "Female spoken", "Animals",
                             "Cartoons", "Transportation", "Laughter"})
        cmbSampleGrup->addItem(text);
    connect(cmbSampleGrup, &QComboBox::textActivated, this, [this] { cmbSampleGrup_Click(); });
    pads->addWidget(cmbSampleGrup);
    // The nine category lists lie on one another; the chosen one is brought to the front.
    auto* padStack = new QStackedLayout;
    padStack->setStackingMode(QStackedLayout::StackAll);
    pads->addLayout(padStack, 1);
    FileListBox** lists[] = {&flbScratches,  &flbLaughter,       &flbCartoons,
                             &flbMaleSpoken, &flbFemaleSpoken,   &flbScats,
                             &flbAnimals,    &flbTransportation, &flbShouts};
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
    sampleVolume->addWidget(MakeButton(page, "cmdSampleVolDown", "-", Qt::red, "Sample volume down",
                                       [this] { cmdSampleVolDown_Click(); }));
    sampleVolume->addWidget(MakeButton(page, "cmdSampleVolUp", "+", Qt::darkGreen, "Sample volume up",
                                       [this] { cmdSampleVolUp_Click(); }));
    auto* sampleTools = new QVBoxLayout;
    sampleTools->setSpacing(2);
    samplePage->addLayout(sampleTools);
    sampleTools->addWidget(MakeButton(page, "cmdAddSampleFolderList", "\u25A4", Qt::darkGreen,
                                      "Add folder to samplelist",
                                      [this] { cmdAddSampleFolderList_Click(); }));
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
        if (watched == m_client)
            LayOutClient();
        for (DeckState& deck : m_decks) {
            if (watched == deck.VUleft || watched == deck.VUright)
                FitMeterSlot(static_cast<Picprogress*>(watched));
        }
    }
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
    if (m_unloaded)
        return;
    m_unloaded = true;
    DMC->Shutdown();
    dmcSample->Shutdown();
    if (m_savePlaylist)
        SaveList(*lstAudio, *lstPath, m_programFolder + "/default.svl");
    QWidgetList windows = QApplication::topLevelWidgets();
    for (qsizetype i = windows.size() - 1; i >= 0; --i) {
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

void frmMain::Form_KeyUp(LONG KeyCode, LONG) {
    // Delete acts on the playlist only while the playlist's page is the one in front.
    if (KeyCode == 46 && lstAudio->isVisibleTo(xTab))
        cmdLstRemove_Click();
}

// ---- Deck loading and immediate play ----------------------------------------------------------

bool frmMain::MeasureLength(DeckState& deck, LONG* duration) {
    if (!EndsInLowerMp3(deck.File)) {
        *duration = deck.SoundTouch.GetDuration();
        return true;
    }
    DMC->OpenFile(deck.File);
    double milliseconds = std::nearbyint(DMC->FileLength()) * 1000.0;
    DMC->CloseFile();
    if (milliseconds > std::numeric_limits<LONG>::max())
        return false;
    *duration = static_cast<LONG>(milliseconds);
    return true;
}

bool frmMain::BuildDeck(DeckState& deck) {
    deck.LoadFailed = true;
    deck.Paused = false;
    deck.StopPressed = false;
    if (deck.SoundTouch.SetupGraph() != 0)
        return false;
    LONG duration = 0;
    if (!MeasureLength(deck, &duration))
        return false;
    deck.Duration = duration;
    // Without a length neither the automix points nor the bar can follow the track.
    deck.LoadFailed = deck.Duration <= 0;
    return !deck.LoadFailed;
}

void frmMain::PrepareAudio(DeckState& deck) {
    // An entry that cannot be played leaves the queue and the next is tried. Every failure
    // shortens the queue, so each entry is tried at most once.
    while (lstPath->ListCount() > 0) {
        const std::string head = lstPath->List(0);
        deck.SoundTouch.put_SourceFilename(head);
        deck.File = head;
        if (BuildDeck(deck)) {
            TickerFill(deck, lstAudio->List(0), kRestSeparator, kTickerSpeed);
            deck.SongProgress->put_Max(deck.Duration);
            deck.SongProgress->put_Value(deck.SoundTouch.GetPosition());
            return;
        }
        ListClickBlock block(*this);
        lstAudio->RemoveItem(0);
        lstPath->RemoveItem(0);
    }
}

void frmMain::SetSoundTouchAudio(DeckState& deck) {
    deck.SoundTouch.put_SourceFilename(deck.File);
    if (!BuildDeck(deck))
        return;
    TickerFill(deck, lstAudio->List(lstAudio->ListIndex()), kRestSeparator, kTickerSpeed);
    deck.SongProgress->put_Max(deck.Duration);
    deck.SongProgress->put_Value(deck.SoundTouch.GetPosition());
    deck.SoundTouch.Play();
    DeckState& other = Other(deck);
    deck.Live = true;
    other.Live = false;
    deck.tmrPosition.SetEnabled(true);
    other.tmrPosition.SetEnabled(false);
    PrepareAudio(other);
}

// ---- Transport buttons and cue points -----------------------------------------------------------

void frmMain::PlayClick(DeckState& deck) {
    deck.SoundTouch.put_Gain(1.0f);
    deck.Paused = false;
    deck.StopPressed = false;
    // A deck without a playable track stays silent; its position timer's first tick then
    // hands over to the other deck.
    if (!deck.LoadFailed)
        deck.SoundTouch.Play();
    DeckState& other = Other(deck);
    deck.Live = true;
    other.Live = false;
    deck.tmrPosition.SetEnabled(true);
    other.tmrPosition.SetEnabled(false);
    PrepareAudio(other);
}

void frmMain::StopClick(DeckState& deck) {
    deck.Paused = false;
    deck.StopPressed = true;
    deck.SoundTouch.Stop();
    deck.SoundTouch.SetPosition(1);
    deck.SongProgress->put_Value(1);
}

void frmMain::PauseClick(DeckState& deck) {
    // One reading of the state, so that one press does at most one of the two things.
    const LONG state = deck.SoundTouch.GetState();
    if (state == 0 && deck.Paused) {
        deck.SoundTouch.Play();
        deck.Paused = false;
    }
    if (state == 2 && !deck.Paused) {
        deck.SoundTouch.Stop();
        deck.Paused = true;
    }
}

void frmMain::RewindClick(DeckState& deck) {
    if (deck.SoundTouch.GetPosition() - 5000 >= 0)
        deck.SoundTouch.SetPosition(deck.SoundTouch.GetPosition() - 5000);
}

void frmMain::FForwardClick(DeckState& deck) {
    if (static_cast<long long>(deck.SoundTouch.GetPosition()) + 5000 <= deck.SoundTouch.GetDuration())
        deck.SoundTouch.SetPosition(deck.SoundTouch.GetPosition() + 5000);
}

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
    if (cue > 0 && live)
        live->SoundTouch.SetPosition(cue);
}

void frmMain::cmdCueReset_Click(int Index) {
    if (Index < 0 || Index > 7)
        return;
    CuePoints[static_cast<std::size_t>(Index)] = 0;
    lblCueTime[static_cast<std::size_t>(Index)]->setText(QString::fromStdString(FormatPosition(0)));
}

void frmMain::ResetCuePoints() {
    for (int i = 0; i < 8; ++i) cmdCueReset_Click(i);
}

// ---- Position timers and time display -----------------------------------------------------------

std::string frmMain::FormatPosition(LONG position) {
    return TimeText(position);
}

std::optional<std::string> frmMain::FormatRemainingTime(LONG position, LONG duration) {
    const long long remaining = static_cast<long long>(duration) - position;
    if (remaining < std::numeric_limits<LONG>::min() || remaining > std::numeric_limits<LONG>::max())
        return std::nullopt;
    return TimeText(static_cast<LONG>(remaining));
}

void frmMain::PositionTick(DeckState& deck) {
    DeckState& other = Other(deck);
    deck.SongProgress->put_Value(deck.SoundTouch.GetPosition());
    const LONG state = deck.SoundTouch.GetState();
    // The live deck has stopped by itself (its stream ended, perhaps before its length said,
    // or it holds nothing playable): the next track comes in now, not at a start point that
    // will never come.
    bool ended = false;
    // Whether the deck's track decides when the next one comes: not when the deck has stopped
    // without being live, for the other deck is the one playing then.
    bool leads = true;
    if (deck.Paused) {
        // A paused deck stays live, followed and where it stopped.
        deck.VUleft->put_percent(0);
        deck.VUright->put_percent(0);
    } else if (state != 2) {
        ended = deck.Live && !deck.StopPressed;
        leads = deck.Live;
        // A fade into a deck that has fallen silent ends there; the live deck's own mix then
        // brings in the next track.
        if (!deck.StopPressed)
            deck.tmrMix.SetEnabled(false);
        deck.VUleft->put_percent(0);
        deck.VUright->put_percent(0);
        deck.SongProgress->put_Value(0);
        deck.Live = false;
        deck.SoundTouch.SetPosition(0);
        deck.lblTime->setText(QString::fromStdString(FormatPosition(deck.SoundTouch.GetPosition())));
        deck.tmrPosition.SetEnabled(false);
    } else {
        deck.VUleft->put_percent(static_cast<float>(deck.SoundTouch.get_StreamLevel()));
        deck.VUright->put_percent(static_cast<float>(deck.SoundTouch.get_StreamLevel()));
    }

    // Neither test runs during a fade: the deck fading out still plays its track and must not
    // be reloaded; the end of the fade loads it.
    const bool test = leads && !deck.tmrMix.Enabled() && !other.tmrMix.Enabled();
    // The preload point lies 7 s before the start point, so the other deck normally holds the
    // playlist head when the mix starts.
    LONG mix = deck.sldMixInterval->Value();
    LONG position = deck.SoundTouch.GetPosition();
    const long long preload = static_cast<long long>(deck.Duration) - 15000 - (mix * 1000LL) / 2;
    if ((ended || position >= preload) && test) {
        if (lstPath->List(0) != other.File)
            PrepareAudio(other);
    }
    mix = deck.sldMixInterval->Value();
    position = deck.SoundTouch.GetPosition();
    const long long start = static_cast<long long>(deck.Duration) - 8000 - (mix * 1000LL) / 2;
    if ((ended || position >= start) && test && !deck.Paused)
        MixAndPlay(other, ended);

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

void frmMain::MixClick(DeckState& from) {
    DeckState& into = Other(from);
    if (lstPath->List(0) != into.File)
        PrepareAudio(into);
    MixAndPlay(into);
}

void frmMain::MixAndPlay(DeckState& into, bool outgoingEnded) {
    // Nothing is faded into a deck without a playable track: it gets the next playable entry
    // first, and with none left the live deck plays on to its end.
    if (into.LoadFailed)
        PrepareAudio(into);
    if (lstPath->ListCount() == 0 || into.LoadFailed)
        return;
    DeckState& from = Other(into);
    // The newer mix wins: a fade into the other deck stops at the gain it has reached.
    from.tmrMix.SetEnabled(false);
    into.Paused = false;
    into.StopPressed = false;
    into.Title = lstAudio->List(0);
    TickerFill(into, into.Title, kMixingSeparator, kTickerSpeed);
    {
        ListClickBlock block(*this);
        lstAudio->RemoveItem(0);
        lstPath->RemoveItem(0);
    }
    lstAudio->update();
    if (outgoingEnded)
        into.SoundTouch.put_Gain(1.0f);
    else if (from.Live)
        into.SoundTouch.put_Gain(0.0f);
    into.SoundTouch.Play();
    if (SmartMenuXP1->Value("mnuAnimate") == 1) {
        Deck2Front =
            SwapDeckPanels(m_decks[0].fraPlayer, m_decks[1].fraPlayer, xTab, Deck2Front, ReadyForSlide);
    } else {
        into.fraPlayer->raise();
        into.fraPlayer->setTitle("Mixing ...");
        Deck2Front = IsDeck2(into);
    }
    into.tmrPosition.SetEnabled(true);
    into.tmrMix.SetEnabled(true);
    ResetCuePoints();
}

void frmMain::MixTick(DeckState& into) {
    DeckState& from = Other(into);
    // 10 ms of timer period per second of mix interval.
    into.tmrMix.SetInterval((from.sldMixInterval->Value() * 1000) / 100);
    if (into.SoundTouch.get_Gain() > 0.4f)
        from.SoundTouch.put_Gain(
            static_cast<float>(static_cast<double>(from.SoundTouch.get_Gain()) - 1.0 / 60.0));
    into.SoundTouch.put_Gain(static_cast<float>(static_cast<double>(into.SoundTouch.get_Gain()) + 0.01));
    if (into.SoundTouch.get_Gain() >= 1.0f) {
        TickerFill(into, into.Title, kRestSeparator, kTickerSpeed);
        into.fraPlayer->setTitle("Spinvale");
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
        if (FAILED(SmartMenuXP1->AddItem(SHORT{0}, menu.key, 0, menu.caption, QIcon(), 0, 0, 0, -1, -1)))
            return;
        for (const Entry& entry : menu.entries) {
            QIcon icon;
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
        PlayClick(front);
    } else if (key == "mnuPause") {
        onLive([this](DeckState& d) { PauseClick(d); });
    } else if (key == "mnuStop") {
        onLive([this](DeckState& d) { StopClick(d); });
    } else if (key == "mnuExit") {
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
    return QString::number(value / 10) + "%";
}

}  // namespace

void frmMain::ApplyTempo(DeckState& deck) {
    deck.SoundTouch.SetTempoAbsolute(Thousandths(deck.sldTempo->Value()));
    deck.lblTempo->setText(PercentText(deck.sldTempo->Value()));
}

void frmMain::ApplySpeed(DeckState& deck) {
    deck.SoundTouch.SetRateAbsolute(Thousandths(deck.sldSpeed->Value()));
    deck.lblRate->setText(PercentText(deck.sldSpeed->Value()));
}

// Both pitch sliders set the engine's one pitch. Moving one off neutral sets the other neutral
// first; a slider that arrives at neutral leaves the other alone, so that reset does not bounce
// back onto the moved slider and the moved value reaches the engine last.
void frmMain::ApplyPitchGrad(DeckState& deck) {
    if (deck.sldPitchGrad->Value() != 1000)
        deck.sldPitchSemi->SetValue(0);
    deck.SoundTouch.SetPitchAbsolute(Thousandths(deck.sldPitchGrad->Value()));
    deck.lblPitchGrade->setText(PercentText(deck.sldPitchGrad->Value()));
}

void frmMain::ApplyPitchSemi(DeckState& deck) {
    if (deck.sldPitchSemi->Value() != 0)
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
    if (static_cast<long long>(slider->Value()) + step <= slider->Max())
        slider->SetValue(slider->Value() + step);
}

void frmMain::Reset(cpvSlider* slider, LONG value) {
    slider->SetValue(value);
}

// ---- Mix interval, master volume, balance and sample volume -----------------------------------------

void frmMain::InitSystemVolume() {
    if (mixerOpen(&MixerHandle, 0) != MMSYSERR_NOERROR) {
        MsgBox("Couldn't open the mixer please check if a audio mixer is installed then retry.", MB_OK,
               kAppTitle);
        return;
    }
    if (FindMixerVolumeControl(MixerHandle, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS,
                               MIXERCONTROL_CONTROLTYPE_VOLUME, SystemVolumeControl))
        SystemVolume = ReadMixerControlValue(MixerHandle, SystemVolumeControl);
    if (SystemVolume != -1) {
        const std::string tip = std::to_string(static_cast<LONG>(std::nearbyint(SystemVolume / 6553.0)));
        m_decks[0].sldVolume->SetValue(SystemVolume);
        m_decks[0].sldVolume->SetToolTipText(tip);
        m_decks[1].sldVolume->SetValue(SystemVolume);
        m_decks[1].sldVolume->SetToolTipText(tip);
    }
}

void frmMain::ApplyMixInterval(DeckState& deck) {
    Other(deck).sldMixInterval->SetValue(deck.sldMixInterval->Value());
    const QString text = QString::number(deck.sldMixInterval->Value()) + " seconds";
    m_decks[0].lblMixingInterval->setText(text);
    m_decks[1].lblMixingInterval->setText(text);
}

void frmMain::ApplyVolume(DeckState& deck) {
    SystemVolume = deck.sldVolume->Value();
    char tip[32];
    std::snprintf(tip, sizeof tip, "%.3f", SystemVolume / 6553.0);
    deck.sldVolume->SetToolTipText(tip);
    Other(deck).sldVolume->SetValue(deck.sldVolume->Value());
    ApplyBalance(m_decks[0]);
}

void frmMain::ApplyBalance(DeckState& deck) {
    const LONG b = deck.sldBalance->Value();
    const double v = SystemVolume;
    // Rounded half to even, as the toolkit converts to whole numbers.
    RightVolume = b >= 0 ? SystemVolume : static_cast<LONG>(std::nearbyint((b + 100) / 100.0 * v));
    LeftVolume = b <= 0 ? SystemVolume : static_cast<LONG>(std::nearbyint((100 - b) / 100.0 * v));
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
    cmdgAudio.CancelError = true;
    cmdgAudio.DialogTitle = "Open audio";
    cmdgAudio.Filter =
        "All supported audio formats|*.*;*.cda;*.wav;*.mp3;*.ogg;*.wma;*.aif|WAV files (*.wav)|*.wav|MP3 "
        "files "
        "(*.mp3)|*.mp3|Audio tracks (*.cda)|*.cda|Ogg Vorbis (*.ogg)|*.ogg|Windows Media Audio "
        "(*.wma)|*.wma|AIF "
        "(Mac) (*.aif)|*.aif";
    cmdgAudio.MaxFileSize = 32000;
    cmdgAudio.Flags = 0xC0200;
    if (FAILED(cmdgAudio.ShowOpen()))
        return;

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
        if (FAILED(lstPath->AddItem(path))) {
            lstAudio->RemoveItem(lstAudio->ListCount() - 1);
            return;
        }
    }
}

void frmMain::cmdAddFolderList_Click() {
    std::string startFolder = LastPlaylistFolder;
    if (startFolder.size() > 1 && startFolder.ends_with('/'))
        startFolder.pop_back();
    const std::string folder = BrowseForFolder(startFolder, this, kBrowseForFolderTitle);
    if (folder.empty())
        return;
    LastPlaylistFolder = folder;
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
        if (!AudioDisplayText(FileNamePart(path), EndingMatch::Mp3AnyCase, &text))
            continue;
        if (FAILED(lstPath->AddItem(path)))
            break;
        if (FAILED(lstAudio->AddItem(text))) {
            lstPath->RemoveItem(lstPath->ListCount() - 1);
            break;
        }
    }
    FileSearch->ResetSearch(false);
}

void frmMain::MovePlaylistEntry(LONG from, LONG to) {
    {
        ListClickBlock block(*this);
        const std::string text = lstAudio->List(from);
        const std::string path = lstPath->List(from);
        lstPath->RemoveItem(from);
        lstAudio->RemoveItem(from);
        lstAudio->AddItem(text, to);
        lstPath->AddItem(path, to);
        lstAudio->SetListIndex(-1);
    }
    // Selecting from code is a change of selection: the list click runs for it.
    lstAudio->SetListIndex(to);
}

void frmMain::cmdLstUp_Click() {
    const LONG i = lstAudio->ListIndex();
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
    lstAudio->SetListIndex(-1);
}

void frmMain::cmdNewPlaylist_Click() {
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
    ReplaceList(*lstAudio, *lstPath, cmdgPlaylist.FileName());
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
    if (!SearchWindow)
        SearchWindow = new frmSearchAudio(*lstAudio, *lstPath);
    SearchWindow->show();
    SearchWindow->raise();
}

void frmMain::lstAudio_Click() {
    if (lstPath->ListCount() == 0 || Deck1Live || Deck2Live)
        return;
    const LONG index = lstAudio->ListIndex();
    DeckState& front = Deck2Front ? m_decks[1] : m_decks[0];
    const std::string path = lstPath->List(index);
    front.SoundTouch.put_SourceFilename(path);
    front.File = path;
    if (!BuildDeck(front))
        return;
    TickerFill(front, lstAudio->List(index), kRestSeparator, kTickerSpeed);
    front.SongProgress->put_Max(front.Duration);
}

void frmMain::lstAudio_DblClick() {
    DeckState& front = Deck2Front ? m_decks[1] : m_decks[0];
    front.File = lstPath->List(lstAudio->ListIndex());
    SetSoundTouchAudio(front);
}

void frmMain::lstAudio_MouseDown() {
    const LONG index = lstAudio->ListIndex();
    DragText = index >= 0 ? lstAudio->List(index) : std::string();
    DragPath = index >= 0 ? lstPath->List(index) : std::string();
    DragIndex = static_cast<SHORT>(index);
    lstAudio->setCursor(DragCursor());
    DraggingItem = true;
}

void frmMain::lstAudio_MouseMove() {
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
    for (SHORT channel = 1; channel <= DMC2::kChannels; ++channel) {
        dmcSample->SetChannel(channel);
        if (!dmcSample->ChannelBusy())
            return channel;
    }
    return 0;
}

void frmMain::PlaySampleFile(FileListBox* list) {
    dmcSample->SetChannel(FindIdleSampleChannel());
    if (!Deck1Live && !Deck2Live)
        return;
    if (dmcSample->ChannelBusy())
        return;
    dmcSample->LoadChannel(list->Path() + "/" + list->FileName());
    dmcSample->PlayChannel(false);
    dmcSample->SetChannelVolume(sldSampleVolume->Value());
}

void frmMain::lstSample_Click() {
    const LONG index = lstSample->ListIndex();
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
    const std::string folder = BrowseForFolder(startFolder, this, kBrowseForFolderTitle);
    if (folder.empty())
        return;
    LastSampleFolder = folder;
    if (!FileSearch)
        FileSearch = std::make_unique<cFileSearch>();
    FileSearch->SetFilePatterns("*.mp3;*.wav");
    FileSearch->FindFilesWithPatterns(folder, true);
    const LONG found = FileSearch->FilesFound();
    if (found == 0)
        return;
    for (LONG i = 0; i < found; ++i) {
        std::string path;
        FileSearch->File(i, &path);
        std::string text;
        if (!AudioDisplayText(FileNamePart(path), EndingMatch::Mp3AnyCase, &text))
            continue;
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
    ReplaceList(*lstSample, *lstSamplePath, cmdgSampleList.FileName());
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
