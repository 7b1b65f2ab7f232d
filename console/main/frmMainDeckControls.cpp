#include <QLabel>

#include "console/main/frmMain.h"
#include "console/slider/cpvSlider.h"
#include "console/support/ProgressBar.h"

// ---- Transport buttons and cue points -----------------------------------------------------------

void frmMain::PlayClick(DeckState& deck) {
    deck.SoundTouch.put_Gain(1.0f);
    deck.Paused = false;
    deck.StopPressed = false;
    // A deck without a playable track stays silent; its position timer's first tick then
    // hands over to the other deck.
    if (!deck.LoadFailed) deck.SoundTouch.Play();
    GoLive(deck);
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
    if (deck.SoundTouch.GetPosition() - 5000 >= 0) deck.SoundTouch.SetPosition(deck.SoundTouch.GetPosition() - 5000);
}

void frmMain::FForwardClick(DeckState& deck) {
    if (static_cast<long long>(deck.SoundTouch.GetPosition()) + 5000 <= deck.SoundTouch.GetDuration())
        deck.SoundTouch.SetPosition(deck.SoundTouch.GetPosition() + 5000);
}

DeckState* frmMain::LiveDeck() {
    if (Deck1Live) return &m_decks[0];
    if (Deck2Live) return &m_decks[1];
    return nullptr;
}

void frmMain::cmdCueRecord_Click(int Index) {
    DeckState* live = LiveDeck();
    if (!live || Index < 0 || Index > 7) return;
    CuePoints[static_cast<std::size_t>(Index)] = live->SoundTouch.GetPosition();
    lblCueTime[static_cast<std::size_t>(Index)]->setText(
        QString::fromStdString(FormatPosition(CuePoints[static_cast<std::size_t>(Index)])));
}

void frmMain::cmdCuePlay_Click(int Index) {
    if (Index < 0 || Index > 7) return;
    const LONG cue = CuePoints[static_cast<std::size_t>(Index)];
    DeckState* live = LiveDeck();
    if (cue > 0 && live) live->SoundTouch.SetPosition(cue);
}

void frmMain::cmdCueReset_Click(int Index) {
    if (Index < 0 || Index > 7) return;
    CuePoints[static_cast<std::size_t>(Index)] = 0;
    lblCueTime[static_cast<std::size_t>(Index)]->setText(QString::fromStdString(FormatPosition(0)));
}

void frmMain::ResetCuePoints() {
    for (int i = 0; i < 8; ++i) cmdCueReset_Click(i);
}

// ---- Tempo, rate and pitch ------------------------------------------------------------------------

namespace {

// The value as thousandths, rounded to single precision.
float Thousandths(LONG value) { return static_cast<float>(value / 1000.0); }

QString PercentText(LONG value) { return QString::number(value / 10) + "%"; }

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
    if (deck.sldPitchGrad->Value() != 1000) deck.sldPitchSemi->SetValue(0);
    deck.SoundTouch.SetPitchAbsolute(Thousandths(deck.sldPitchGrad->Value()));
    deck.lblPitchGrade->setText(PercentText(deck.sldPitchGrad->Value()));
}

void frmMain::ApplyPitchSemi(DeckState& deck) {
    if (deck.sldPitchSemi->Value() != 0) deck.sldPitchGrad->SetValue(1000);
    deck.SoundTouch.SetPitchSemitones(static_cast<float>(deck.sldPitchSemi->Value()));
    deck.lblPitchSemi->setText(QString::number(deck.sldPitchSemi->Value()));
}

void frmMain::StepDown(cpvSlider* slider, LONG step) {
    // A step that would pass the bound is refused, not cut to it.
    if (static_cast<long long>(slider->Value()) - step >= slider->Min()) slider->SetValue(slider->Value() - step);
}

void frmMain::StepUp(cpvSlider* slider, LONG step) {
    if (static_cast<long long>(slider->Value()) + step <= slider->Max()) slider->SetValue(slider->Value() + step);
}

void frmMain::Reset(cpvSlider* slider, LONG value) { slider->SetValue(value); }
