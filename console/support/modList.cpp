#include "console/support/modList.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <vector>

#include "platform/toolkit/Errors.h"
#include "platform/toolkit/MessageBoxWindow.h"

namespace {

void ReportError(const std::string& description) { MsgBox(description, MB_OK | MB_ICONEXCLAMATION, "Error"); }

bool HoldsLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// The next line of `bytes` from `*start`, which moves past its end. Lines end in CR LF; a lone
// LF or CR and a last line without an end are read too.
std::string_view NextLine(std::string_view bytes, std::size_t* start) {
    std::size_t from = *start;
    std::size_t end = bytes.find_first_of("\r\n", from);
    if (end == std::string_view::npos) {
        *start = bytes.size();
        return bytes.substr(from);
    }
    *start = end + 1;
    if (bytes[end] == '\r' && *start < bytes.size() && bytes[*start] == '\n') ++*start;
    return bytes.substr(from, end - from);
}

// Splits `bytes` into at most `room` pairs; S_OK, or the failure of a file that holds more
// pairs or a last display line without its path (the pairs before it are kept).
HRESULT SplitPairs(std::string_view bytes, std::size_t room, std::vector<std::string>* texts,
                   std::vector<std::string>* files) {
    std::size_t start = 0;
    while (start < bytes.size()) {
        if (texts->size() == room) return CTL_E_OUTOFMEMORY;
        std::string_view text = NextLine(bytes, &start);
        if (start >= bytes.size()) return CTL_E_INPUTPASTENDOFFILE;
        std::string_view path = NextLine(bytes, &start);
        texts->emplace_back(text);
        files->emplace_back(path);
    }
    return S_OK;
}

// Reads the pairs of `file`, at most `room` of them, into `texts` and `files`.
HRESULT ReadPairs(const std::string& file, std::size_t room, std::vector<std::string>* texts,
                  std::vector<std::string>* files) {
    try {
        std::string bytes;
        HRESULT hr = ReadWholeFile(file, kMaxListFileBytes, &bytes);
        if (FAILED(hr)) return hr;
        return SplitPairs(bytes, room, texts, files);
    } catch (const std::bad_alloc&) {
        return CTL_E_OUTOFMEMORY;
    }
}

// Appends the pairs to both lists, or to neither.
HRESULT AddPairs(ListBox& display, ListBox& paths, const std::vector<std::string>& texts,
                 const std::vector<std::string>& files) {
    try {
        HRESULT hr = display.AddItems(texts);
        if (SUCCEEDED(hr)) hr = paths.AddItems(files);
        return hr;
    } catch (const std::bad_alloc&) {
        return CTL_E_OUTOFMEMORY;
    }
}

}  // namespace

void SaveList(ListBox& display, ListBox& paths, const std::string& file) {
    SaveFile out;
    SaveList(display, paths, file, out);
}

void SaveList(ListBox& display, ListBox& paths, const std::string& file, SaveFile& out) {
    LONG count = display.ListCount();
    if (paths.ListCount() < count) {
        ReportError(ErrorDescription(CTL_E_ILLEGALFUNCTIONCALL));
        return;
    }
    std::string bytes;
    LONG refused = 0;
    try {
        for (LONG i = 0; i < count; ++i) {
            std::string text = display.List(i);
            std::string path = paths.List(i);
            if (HoldsLineBreak(text) || HoldsLineBreak(path)) {
                ++refused;
                continue;
            }
            bytes += text;
            bytes += "\r\n";
            bytes += path;
            bytes += "\r\n";
        }
    } catch (const std::bad_alloc&) {
        ReportError(ErrorDescription(CTL_E_OUTOFMEMORY));
        return;
    }
    HRESULT hr = out.Open(file);
    if (SUCCEEDED(hr)) hr = out.Write(bytes);
    if (SUCCEEDED(hr)) hr = out.Commit();
    if (FAILED(hr)) {
        out.Cancel();
        ReportError(ErrorDescription(hr));
        return;
    }
    if (refused > 0)
        ReportError(std::to_string(refused) + (refused == 1 ? " entry was" : " entries were") +
                    " not saved: a list file cannot hold a line break inside a text or path");
}

HRESULT LoadList(ListBox& display, ListBox& paths, const std::string& file) {
    // Both lists take the same number of entries, as many as both have room for.
    LONG free = std::min(ListBox::kMaxEntries - display.ListCount(), ListBox::kMaxEntries - paths.ListCount());
    std::vector<std::string> texts;
    std::vector<std::string> files;
    HRESULT hr = ReadPairs(file, static_cast<std::size_t>(std::max<LONG>(0, free)), &texts, &files);
    HRESULT added = AddPairs(display, paths, texts, files);
    if (SUCCEEDED(hr)) hr = added;
    if (FAILED(hr)) ReportError(ErrorDescription(hr));
    return hr;
}

HRESULT ReplaceList(ListBox& display, ListBox& paths, const std::string& file) {
    std::vector<std::string> texts;
    std::vector<std::string> files;
    HRESULT hr = ReadPairs(file, static_cast<std::size_t>(ListBox::kMaxEntries), &texts, &files);
    if (SUCCEEDED(hr)) {
        display.Clear();
        paths.Clear();
        hr = AddPairs(display, paths, texts, files);
    }
    if (FAILED(hr)) ReportError(ErrorDescription(hr));
    return hr;
}
