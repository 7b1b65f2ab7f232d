#include <QGroupBox>
#include <QLabel>
#include <cmath>
#include <cstdio>
#include <limits>

#include "console/dmc2/DMC2.h"
#include "console/main/Settings.h"
#include "console/main/SmartMenuXP.h"
#include "console/main/SmartNetButton.h"
#include "console/main/XTab.h"
#include "console/main/frmMain.h"
#include "console/main/modMain.h"
#include "console/slider/cpvSlider.h"
#include "console/support/MsgScroller.h"
#include "console/support/Nebular1.h"
#include "console/support/Picprogress.h"
#include "console/support/ProgressBar.h"
#include "platform/toolkit/MessageBoxWindow.h"

namespace {

constexpr const char* kMixingSeparator = "   Mixing to... ";

// The last three characters of `name` are exactly "mp3".
bool EndsInLowerMp3(const std::string& name) {
    return name.size() >= 3 && name.compare(name.size() - 3, 3, "mp3") == 0;
}

// Readies the controls that the sliding panel crosses: the menu bar goes behind, the maker's
// button stays shown.
void ReadyForSlide(QWidget* window) {
    if (auto* menu = window->findChild<SmartMenuXP*>()) menu->lower();
    if (auto* button = window->findChild<SmartNetButton*>("cmdQuillmark")) button->setVisible(true);
}

}  // namespace

// ---- Deck loading and immediate play ----------------------------------------------------------

bool frmMain::MeasureLength(DeckState& deck, LONG* duration) {
    if (!EndsInLowerMp3(deck.File)) {
        *duration = deck.SoundTouch.GetDuration();
        return true;
    }
    DMC->OpenFile(deck.File);
    double milliseconds = std::nearbyint(DMC->FileLength()) * 1000.0;
    DMC->CloseFile();
    if (milliseconds > std::numeric_limits<LONG>::max()) return false;
    *duration = static_cast<LONG>(milliseconds);
    return true;
}

bool frmMain::BuildDeck(DeckState& deck) {
    deck.LoadFailed = true;
    deck.Paused = false;
    deck.StopPressed = false;
    if (deck.SoundTouch.SetupGraph() != 0) return false;
    LONG duration = 0;
    if (!MeasureLength(deck, &duration)) return false;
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
    if (!BuildDeck(deck)) return;
    TickerFill(deck, lstAudio->List(lstAudio->ListIndex()), kRestSeparator, kTickerSpeed);
    deck.SongProgress->put_Max(deck.Duration);
    deck.SongProgress->put_Value(deck.SoundTouch.GetPosition());
    deck.SoundTouch.Play();
    GoLive(deck);
}

void frmMain::GoLive(DeckState& deck) {
    DeckState& other = Other(deck);
    deck.Live = true;
    other.Live = false;
    deck.tmrPosition.SetEnabled(true);
    other.tmrPosition.SetEnabled(false);
    PrepareAudio(other);
}

// ---- Position timers and time display -----------------------------------------------------------

std::string frmMain::FormatPosition(LONG position) { return TimeText(position); }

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
        if (!deck.StopPressed) deck.tmrMix.SetEnabled(false);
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
        if (lstPath->List(0) != other.File) PrepareAudio(other);
    }
    mix = deck.sldMixInterval->Value();
    position = deck.SoundTouch.GetPosition();
    const long long start = static_cast<long long>(deck.Duration) - 8000 - (mix * 1000LL) / 2;
    if ((ended || position >= start) && test && !deck.Paused) MixAndPlay(other, ended);

    if (ShowRemainingTime) {
        if (auto text = FormatRemainingTime(deck.SoundTouch.GetPosition(), deck.Duration))
            deck.lblTime->setText(QString::fromStdString(*text));
    } else {
        deck.lblTime->setText(QString::fromStdString(FormatPosition(deck.SoundTouch.GetPosition())));
    }
}

// ---- Cross-fade -------------------------------------------------------------------------------

void frmMain::TickerFill(DeckState& deck, const std::string& Message, const std::string& Separator, SHORT Speed) {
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
    if (lstPath->List(0) != into.File) PrepareAudio(into);
    MixAndPlay(into);
}

void frmMain::MixAndPlay(DeckState& into, bool outgoingEnded) {
    // Nothing is faded into a deck without a playable track: it gets the next playable entry
    // first, and with none left the live deck plays on to its end.
    if (into.LoadFailed) PrepareAudio(into);
    if (lstPath->ListCount() == 0 || into.LoadFailed) return;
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
        Deck2Front = SwapDeckPanels(m_decks[0].fraPlayer, m_decks[1].fraPlayer, xTab, Deck2Front, ReadyForSlide);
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
        from.SoundTouch.put_Gain(static_cast<float>(static_cast<double>(from.SoundTouch.get_Gain()) - 1.0 / 60.0));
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

// ---- Mix interval, master volume and balance ---------------------------------------------------

void frmMain::InitSystemVolume() {
    if (mixerOpen(&MixerHandle, 0) != MMSYSERR_NOERROR) {
        MsgBox("Couldn't open the mixer please check if a audio mixer is installed then retry.", MB_OK, kAppTitle);
        return;
    }
    if (FindMixerVolumeControl(MixerHandle, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME,
                               SystemVolumeControl))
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
