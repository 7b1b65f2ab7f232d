#include "console/support/modList.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/toolkit/Errors.h"
#include "platform/toolkit/MessageBoxWindow.h"

namespace {

void ReportError(const std::string& description) { MsgBox(description, MB_OK | MB_ICONEXCLAMATION, "Error"); }

bool HoldsLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Lines ended by CR LF; a lone LF or CR and a last line without an end are read too.
std::vector<std::string> SplitLines(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(bytes.substr(start));
            break;
        }
        lines.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
        if (bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n') ++start;
    }
    return lines;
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
    std::string bytes;
    HRESULT hr = ReadWholeFile(file, &bytes);
    if (FAILED(hr)) {
        ReportError(ErrorDescription(hr));
        return hr;
    }
    std::vector<std::string> lines = SplitLines(bytes);
    bool loneDisplayLine = lines.size() % 2 != 0;
    std::size_t pairs = lines.size() / 2;
    // Both lists take the same number of entries, as many as both have room for.
    LONG free = std::min(ListBox::kMaxEntries - display.ListCount(), ListBox::kMaxEntries - paths.ListCount());
    std::size_t room = static_cast<std::size_t>(std::max<LONG>(0, free));
    std::size_t taken = std::min(pairs, room);
    std::vector<std::string> texts;
    std::vector<std::string> files;
    texts.reserve(taken);
    files.reserve(taken);
    for (std::size_t i = 0; i < taken; ++i) {
        texts.push_back(std::move(lines[2 * i]));
        files.push_back(std::move(lines[2 * i + 1]));
    }
    display.AddItems(texts);
    paths.AddItems(files);
    hr = S_OK;
    if (taken < pairs)
        hr = CTL_E_OUTOFMEMORY;
    else if (loneDisplayLine)
        hr = CTL_E_INPUTPASTENDOFFILE;
    if (FAILED(hr))
        ReportError(ErrorDescription(hr));
    return hr;
}
