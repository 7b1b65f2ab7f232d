/*
 * Wraps the base layer's atomic writer and bounded reader and translates their results into
 * toolkit file errors.
 */
#include "platform/toolkit/SaveFile.h"

#include <filesystem>
#include <system_error>

#include "platform/toolkit/Errors.h"

HRESULT SaveFile::Open(const std::string& path) { return ToolkitFileError(m_file.Open(path)); }

HRESULT SaveFile::Write(std::string_view bytes) {
    HRESULT hr = m_file.Write(bytes);
    // E_UNEXPECTED bypasses the translation, here and in Commit, so the caller receives that code
    // itself.
    return hr == E_UNEXPECTED ? hr : ToolkitFileError(hr);
}

HRESULT SaveFile::Commit() {
    HRESULT hr = m_file.Commit();
    return hr == E_UNEXPECTED ? hr : ToolkitFileError(hr);
}

void SaveFile::Cancel() { m_file.Cancel(); }

HRESULT ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string* bytes) {
    HRESULT hr = ToolkitFileError(ReadRegularFile(path, maxBytes, bytes));
    // A missing file in an existing folder is "file not found"; a missing folder "path not found".
    if (hr == CTL_E_FILENOTFOUND) {
        std::error_code ec;
        std::filesystem::path parent = std::filesystem::path(path).parent_path();
        // A bare name such as "a.dat" has an empty parent and stays "file not found". The
        // error_code overload keeps a failed folder check from throwing.
        if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) return CTL_E_PATHNOTFOUND;
    }
    return hr;
}
