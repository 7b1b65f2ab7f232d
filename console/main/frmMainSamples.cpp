/*
 * Plays short samples from nine folder lists, or from a list that the user builds as a text and
 * path pair like the playlist. A click looks for an idle channel of dmcSample, loads the file
 * there, starts it and then applies the volume slider. The load, play and volume calls name no
 * channel: they act on the one chosen by the SetChannel before them.
 */
#include <QComboBox>

#include "console/dmc2/DMC2.h"
#include "console/main/frmMain.h"
#include "console/slider/cpvSlider.h"
#include "console/support/modList.h"
#include "platform/toolkit/FileListBox.h"

// ---- Sample volume ----------------------------------------------------------------------------

void frmMain::cmdSampleVolUp_Click() {
    // Unlike the other step buttons these cut the value to the bound.
    sldSampleVolume->SetValue(sldSampleVolume->Value() + 10 <= 100 ? sldSampleVolume->Value() + 10 : 100);
}

void frmMain::cmdSampleVolDown_Click() {
    // From 7 a full step would give -3, so the value becomes 0.
    sldSampleVolume->SetValue(sldSampleVolume->Value() - 10 >= 0 ? sldSampleVolume->Value() - 10 : 0);
}

// ---- Samples ------------------------------------------------------------------------------------

void frmMain::SetSampleFolders() {
    // The order must match m_sampleLists and the names in cmbSampleGrup_Click, since all three are
    // paired by index alone.
    const char* folders[] = {"/samples/scratches/",  "/samples/laughter/",       "/samples/cartoons/",
                             "/samples/malespoken/", "/samples/femalespoken/",   "/samples/scats/",
                             "/samples/animals/",    "/samples/transportation/", "/samples/shouts/"};
    for (std::size_t i = 0; i < 9; ++i) {
        // A missing folder ends the procedure: it and the lists after it keep their folder.
        if (FAILED(m_sampleLists[i]->SetPath(m_programFolder + folders[i]))) return;
    }
}

void frmMain::cmbSampleGrup_Click() {
    const std::string text = cmbSampleGrup->currentText().toStdString();
    const char* texts[] = {"Scratches", "Laughter", "Cartoons",       "Male spoken", "Female spoken",
                           "Scats",     "Animals",  "Transportation", "Shouts"};
    for (std::size_t i = 0; i < 9; ++i) {
        if (text == texts[i]) m_sampleLists[i]->ZOrder();
    }
}

// Probing selects each channel in turn, so the idle one that is returned is also left selected.
// The result is 0 when every channel is busy.
SHORT frmMain::FindIdleSampleChannel() {
    for (SHORT channel = 1; channel <= DMC2::kChannels; ++channel) {
        dmcSample->SetChannel(channel);
        if (!dmcSample->ChannelBusy()) return channel;
    }
    return 0;
}

void frmMain::PlaySampleFile(FileListBox* list) {
    dmcSample->SetChannel(FindIdleSampleChannel());
    if (!Deck1Live && !Deck2Live) return;
    // When no idle channel was found, this test is what keeps a playing sample from being loaded
    // over.
    if (dmcSample->ChannelBusy()) return;
    dmcSample->LoadChannel(list->Path() + "/" + list->FileName());
    dmcSample->PlayChannel(false);
    // The slider is read once per start; moving it later does not reach this sample from here.
    dmcSample->SetChannelVolume(sldSampleVolume->Value());
}

// Unlike PlaySampleFile, this does not require a live deck.
void frmMain::lstSample_Click() {
    const LONG index = lstSample->ListIndex();
    if (index < 0) return;
    dmcSample->SetChannel(FindIdleSampleChannel());
    if (dmcSample->ChannelBusy()) return;
    dmcSample->LoadChannel(lstSamplePath->List(index));
    dmcSample->PlayChannel(false);
    dmcSample->SetChannelVolume(sldSampleVolume->Value());
}

void frmMain::cmdAddSampleFolderList_Click() {
    AddFolderToLists(LastSampleFolder, "*.mp3;*.wav", *lstSample, *lstSamplePath);
}

void frmMain::cmdNewSampleList_Click() {
    lstSample->Clear();
    lstSamplePath->Clear();
}

void frmMain::cmdOpenSampleList_Click() {
    if (!AskForListFile(cmdgSampleList, "Open Spinvale samplelist", "Spinvale samplelist|*.sls|All files|*.*", false))
        return;
    ReplaceList(*lstSample, *lstSamplePath, cmdgSampleList.FileName());
}

void frmMain::cmdSaveSampleList_Click() {
    if (!AskForListFile(cmdgSampleList, "Save Spinvale samplelist", "Spinvale samplelist|*.sls", true)) return;
    SaveList(*lstSample, *lstSamplePath, cmdgSampleList.FileName());
}
