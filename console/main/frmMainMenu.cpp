#include "console/main/Settings.h"
#include "console/main/SmartMenuXP.h"
#include "console/main/SmartNetButton.h"
#include "console/main/frmAbout.h"
#include "console/main/frmMain.h"
#include "console/slider/cpvSlider.h"
#include "platform/toolkit/Shell.h"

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
        if (FAILED(SmartMenuXP1->AddItem(SHORT{0}, menu.key, 0, menu.caption, QIcon(), 0, 0, 0, -1, -1))) return;
        for (const Entry& entry : menu.entries) {
            QIcon icon;
            if (entry.icon) {
                if (auto* button = findChild<SmartNetButton*>(entry.icon)) icon = button->Picture();
            }
            if (FAILED(SmartMenuXP1->AddItem(std::string(menu.key), entry.key, entry.kind, entry.caption, icon,
                                             entry.shift, entry.keyCode, 0, -1, -1)))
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
        if (live) command(*live);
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

void frmMain::cmdQuillmark_Click() { ShellOpen(HomePageUrl()); }
