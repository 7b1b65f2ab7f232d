/*
 * Keeps the main window's playlist in two parallel lists: row n of lstAudio shows a text and row n
 * of lstPath holds the path to play, so an entry is added, moved or removed in both. Entries come
 * from the open dialog, a folder search or a list file, are reordered by buttons or by dragging,
 * and a click hands the selected path to the deck in front. The playlist handlers change the pair
 * under a ListClickBlock, and a moved row is selected again only after that block has ended. The
 * folder and list-file helpers also serve the sample list.
 */
#include <QBitmap>
#include <QPainter>

#include "console/main/Settings.h"
#include "console/main/frmMain.h"
#include "console/main/frmSearchAudio.h"
#include "console/main/modMain.h"
#include "console/support/ProgressBar.h"
#include "console/support/cFileSearch.h"
#include "console/support/modList.h"
#include "platform/toolkit/BrowseForFolderModule.h"

namespace {

// The drag cursor: an arrow whose tip is the hot spot (16, 8), above a small dotted rectangle.
QCursor DragCursor() {
    QBitmap shape(32, 32);
    QBitmap mask(32, 32);
    // A new QBitmap has undefined pixels, so both are cleared before anything is drawn.
    shape.fill(Qt::color0);
    mask.fill(Qt::color0);
    // Shape and mask get the same pixels: where both are 1 the cursor is black, where both are 0
    // it is transparent.
    for (QBitmap* bitmap : {&shape, &mask}) {
        QPainter painter(bitmap);
        painter.setPen(Qt::color1);
        QPolygon arrow;
        arrow << QPoint(16, 8) << QPoint(16, 20) << QPoint(19, 17) << QPoint(22, 22) << QPoint(23, 21) << QPoint(20, 16)
              << QPoint(24, 16);
        painter.setBrush(Qt::color1);
        painter.drawPolygon(arrow);
        // Every second pixel gives 9 dots along each horizontal side (12 to 28) and 4 down each
        // vertical side (24 to 30).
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

}  // namespace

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
    if (FAILED(cmdgAudio.ShowOpen())) return;

    std::vector<std::string> parts;
    const std::string& chosen = cmdgAudio.FileName();
    std::size_t start = 0;
    // Several chosen files arrive as one string, the folder and then the names, with a NUL between
    // them. "/music", "a.mp3" and "b.mp3" make three parts and the paths /music/a.mp3 and
    // /music/b.mp3.
    for (std::size_t nul; (nul = chosen.find('\0', start)) != std::string::npos; start = nul + 1)
        parts.push_back(chosen.substr(start, nul - start));
    // No NUL follows the last part, so the loop leaves it over; a string without any NUL is this
    // part alone.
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
        if (!AudioDisplayText(name, EndingMatch::CaseSensitive, &text)) return;
        if (FAILED(lstAudio->AddItem(text))) return;
        // If the path is refused, the text just appended is the last row and is taken out again,
        // so the rows keep matching.
        if (FAILED(lstPath->AddItem(path))) {
            lstAudio->RemoveItem(lstAudio->ListCount() - 1);
            return;
        }
    }
}

void frmMain::cmdAddFolderList_Click() {
    ListClickBlock block(*this);
    AddFolderToLists(LastPlaylistFolder, "*.mp3;*.wav;*.ogg;*.wma", *lstAudio, *lstPath);
}

// `lastFolder` is both where the dialog starts and where the choice is kept, so the playlist and
// the sample list each remember their own folder.
void frmMain::AddFolderToLists(std::string& lastFolder, const char* patterns, ListBox& texts, ListBox& paths) {
    std::string startFolder = lastFolder;
    // The final slash is dropped, but a lone "/" has to stay, or the root would become an empty
    // string.
    if (startFolder.size() > 1 && startFolder.ends_with('/')) startFolder.pop_back();
    const std::string folder = BrowseForFolder(startFolder, this, kBrowseForFolderTitle);
    if (folder.empty()) return;
    lastFolder = folder;
    if (!FileSearch) FileSearch = std::make_unique<cFileSearch>();
    FileSearch->SetFilePatterns(patterns);
    FileSearch->FindFilesWithPatterns(folder, true);
    const LONG found = FileSearch->FilesFound();
    if (found == 0) return;
    for (LONG i = 0; i < found; ++i) {
        std::string path;
        FileSearch->File(i, &path);
        std::string text;
        // A name that is too short skips only its own file, while a list that refuses a row ends
        // the loop; the search is reset below in both cases.
        if (!AudioDisplayText(FileNamePart(path), EndingMatch::Mp3AnyCase, &text)) continue;
        if (FAILED(paths.AddItem(path))) break;
        if (FAILED(texts.AddItem(text))) {
            paths.RemoveItem(paths.ListCount() - 1);
            break;
        }
    }
    FileSearch->ResetSearch(false);
}

// `to` is the row's index after the move, in either direction. Moving 1 to 2 in A, B, C first
// leaves A, C and then inserts at 2, giving A, C, B. Both arguments must be existing rows.
void frmMain::MovePlaylistEntry(LONG from, LONG to) {
    {
        ListClickBlock block(*this);
        const std::string text = lstAudio->List(from);
        const std::string path = lstPath->List(from);
        lstPath->RemoveItem(from);
        lstAudio->RemoveItem(from);
        lstAudio->AddItem(text, to);
        lstPath->AddItem(path, to);
        // With the selection cleared under the block, selecting `to` below is a real change even
        // if the list had already moved its selection there.
        lstAudio->SetListIndex(-1);
    }
    // Selecting from code is a change of selection: the list click runs for it.
    lstAudio->SetListIndex(to);
}

void frmMain::cmdLstUp_Click() {
    const LONG i = lstAudio->ListIndex();
    // One test covers both no selection (-1) and the top row (0), neither of which can move up.
    if (i > 0) MovePlaylistEntry(i, i - 1);
}

void frmMain::cmdLstDown_Click() {
    const LONG i = lstAudio->ListIndex();
    if (i >= 0 && i != lstAudio->ListCount() - 1) MovePlaylistEntry(i, i + 1);
}

void frmMain::cmdLstFirst_Click() {
    const LONG i = lstAudio->ListIndex();
    if (i > 0) MovePlaylistEntry(i, 0);
}

void frmMain::cmdLstLast_Click() {
    const LONG i = lstAudio->ListIndex();
    // The count is taken before the removal: with 4 rows the target is 3, which is just past the 3
    // rows left, so the entry lands at the end.
    if (i >= 0 && i != lstAudio->ListCount() - 1) MovePlaylistEntry(i, lstAudio->ListCount() - 1);
}

void frmMain::cmdLstRemove_Click() {
    const LONG i = lstAudio->ListIndex();
    if (i < 0) return;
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
    if (!AskForListFile(cmdgPlaylist, "Open Spinvale playlist", "Spinvale playlist|*.svl|All files|*.*", false)) return;
    ListClickBlock block(*this);
    ReplaceList(*lstAudio, *lstPath, cmdgPlaylist.FileName());
}

void frmMain::cmdSavePlaylist_Click() {
    if (!AskForListFile(cmdgPlaylist, "Save Spinvale playlist", "Spinvale playlist|*.svl", true)) return;
    SaveList(*lstAudio, *lstPath, cmdgPlaylist.FileName());
}

// One dialog object serves both opening and saving, so its fields are set afresh on each call.
// Only S_OK counts as a choice.
bool frmMain::AskForListFile(CommonDialog& dialog, const char* title, const char* filter, bool save) {
    dialog.DialogTitle = title;
    dialog.Filter = filter;
    dialog.FilterIndex = 1;
    dialog.Flags = 4;
    return (save ? dialog.ShowSave() : dialog.ShowOpen()) == S_OK;
}

void frmMain::cmdScan_Click() {
    // The add buttons of the search window only hide it, so a later scan shows the same window
    // with its results still listed.
    if (!SearchWindow) SearchWindow = new frmSearchAudio(*lstAudio, *lstPath);
    SearchWindow->show();
    SearchWindow->raise();
}

void frmMain::lstAudio_Click() {
    // While either deck is live, a click must not replace the song in the front deck.
    if (lstPath->ListCount() == 0 || Deck1Live || Deck2Live) return;
    const LONG index = lstAudio->ListIndex();
    DeckState& front = Deck2Front ? m_decks[1] : m_decks[0];
    const std::string path = lstPath->List(index);
    front.SoundTouch.put_SourceFilename(path);
    front.File = path;
    // If the deck cannot be built, the ticker and the progress range stay as they were; Duration
    // is read only after a successful build.
    if (!BuildDeck(front)) return;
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
    // Without a selected row the strings are empty and DragIndex is -1, which the test in
    // lstAudio_MouseMove refuses.
    DragText = index >= 0 ? lstAudio->List(index) : std::string();
    DragPath = index >= 0 ? lstPath->List(index) : std::string();
    DragIndex = static_cast<SHORT>(index);
    lstAudio->setCursor(DragCursor());
    DraggingItem = true;
}

void frmMain::lstAudio_MouseMove() {
    const LONG selected = lstAudio->ListIndex();
    // Once the selection has left the dragged row, the entry follows it: dragging row 0 of A, B, C
    // onto row 2 gives B, C, A.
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
    // The entry now stands at the selected row; recording it again lets the next mouse move start
    // from there.
    const LONG index = lstAudio->ListIndex();
    DragText = index >= 0 ? lstAudio->List(index) : std::string();
    DragPath = index >= 0 ? lstPath->List(index) : std::string();
    DragIndex = static_cast<SHORT>(index);
}

void frmMain::lstAudio_MouseUp() {
    lstAudio->unsetCursor();
    DraggingItem = false;
}
