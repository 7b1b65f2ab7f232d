/*
 * Fills the search window's list with the full paths found under a chosen folder and passes all or
 * the selected ones on to the playlist. Each path goes through AddToPlaylist, which derives the
 * display text and appends to both lists of the pair.
 */
#include "console/main/frmSearchAudio.h"

#include <QListWidget>

#include "console/main/Settings.h"
#include "console/main/SmartNetButton.h"
#include "console/main/modMain.h"
#include "console/support/cFileSearch.h"
#include "platform/toolkit/BrowseForFolderModule.h"
#include "platform/toolkit/ListBox.h"
#include "platform/toolkit/Text.h"

frmSearchAudio::frmSearchAudio(ListBox& lstAudio, ListBox& lstPath) : m_lstAudio(lstAudio), m_lstPath(lstPath) {
    // Closing destroys the window, and the child controls go with it, so the button handlers that
    // capture `this` do not outlive it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Search for audio files");
    setFixedSize(480, 360);
    auto* search = new SmartNetButton(this);
    search->SetCaption("Search drives or folders");
    search->SetPicture(GlyphPicture("?", Qt::darkBlue));
    search->setGeometry(8, 8, 200, 26);
    search->SetClickHandler([this] { cmdSearch_Click(); });
    lstFoundAudios = new QListWidget(this);
    lstFoundAudios->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstFoundAudios->setGeometry(8, 40, 464, 276);
    auto* addSelected = new SmartNetButton(this);
    addSelected->SetCaption("Add selected audio files");
    addSelected->SetPicture(GlyphPicture("+", Qt::darkGreen));
    addSelected->setGeometry(8, 324, 200, 26);
    addSelected->SetClickHandler([this] { cmdAddSelected_Click(); });
    auto* addAll = new SmartNetButton(this);
    addAll->SetCaption("Add all audio files");
    addAll->SetPicture(GlyphPicture("+", Qt::darkGreen));
    addAll->setGeometry(272, 324, 200, 26);
    addAll->SetClickHandler([this] { cmdAddAll_Click(); });
    Form_Load();
}

// Defined here because destroying the unique_ptr needs the full cFileSearch type, which the header
// only declares.
frmSearchAudio::~frmSearchAudio() = default;

void frmSearchAudio::cmdSearch_Click() {
    std::string startFolder = LastSearchFolder;
    if (startFolder.size() > 1 && startFolder.ends_with('/')) startFolder.pop_back();
    const std::string folder = BrowseForFolder(startFolder, this, kBrowseForFolderTitle);
    if (folder.empty()) return;
    LastSearchFolder = folder;
    // Cleared only after a folder was chosen, so cancelling the dialog keeps the earlier results.
    lstFoundAudios->clear();
    if (!FileSearch) FileSearch = std::make_unique<cFileSearch>();
    FileSearch->SetFilePatterns("*.mp3;*.wav;*.ogg;*.wma");
    FileSearch->FindFilesWithPatterns(folder, true);
    if (FileSearch->FilesFound() != 0) {
        for (LONG i = 0; i < FileSearch->FilesFound(); ++i) {
            std::string path;
            FileSearch->File(i, &path);
            lstFoundAudios->addItem(ToQString(path));
        }
        FileSearch->ResetSearch(false);
    }
}

// "/music/Song.MP3" is shown as "Song (MP3 file)", while the path list keeps the full path.
void frmSearchAudio::AddToPlaylist(const std::string& path) {
    std::string text;
    // A name too short for a type ending cannot be shown; the pair stays aligned without it.
    if (!AudioDisplayText(FileNamePart(path), EndingMatch::Mp3AnyCase, &text)) return;
    if (FAILED(m_lstPath.AddItem(path))) return;
    // When the text is refused, the path just appended is the last row and is removed again.
    if (FAILED(m_lstAudio.AddItem(text))) m_lstPath.RemoveItem(m_lstPath.ListCount() - 1);
}

void frmSearchAudio::cmdAddAll_Click() {
    for (int i = 0; i < lstFoundAudios->count(); ++i) AddToPlaylist(FromQString(lstFoundAudios->item(i)->text()));
    hide();
}

void frmSearchAudio::cmdAddSelected_Click() {
    // Walking all rows instead of asking for the selection adds the files in the order shown, not
    // the order in which they were picked.
    for (int i = 0; i < lstFoundAudios->count(); ++i) {
        if (lstFoundAudios->item(i)->isSelected()) AddToPlaylist(FromQString(lstFoundAudios->item(i)->text()));
    }
    // Hiding keeps the results for the next time; close() would delete the window.
    hide();
}
