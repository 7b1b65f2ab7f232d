#pragma once
// The back end over libcdio: Linux CD-ROM drives, and the disc images libcdio reads (cdrdao TOC
// files and Nero NRG files). A drive's CD-Text is its own raw answer; an image's is made from
// the texts libcdio parsed from it.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cdrom/CdRom.h"

enum class CdioSource {
    Drive,
    CdrdaoToc,
    NeroImage,
};

// Opens `path`, a device or a regular file the drive map has checked, as `source`. A TOC file
// is refused when it is over 1 MB or names a data file that is not a regular file, since
// libcdio would read all of it or wait on it; libcdio takes its relative data-file names from
// the working folder. Failures: ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_BAD_FORMAT for
// what libcdio cannot open, each with a text on the debug output, where libcdio's own messages
// go too (an assertion libcdio reports does not end the program). Callable from any thread.
HRESULT OpenCdioDevice(const std::string& path, CdioSource source, std::unique_ptr<CdRomDevice>* device);

// The data files a TOC file's text names: the string after each FILE, AUDIOFILE and DATAFILE.
std::vector<std::string> CdrdaoTocDataFiles(std::string_view text);
