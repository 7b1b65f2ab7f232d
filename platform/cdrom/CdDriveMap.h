#pragma once
// The drive map behind OpenCdRomDevice: drive letters to device or image paths.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cdrom/CdRom.h"

struct CdDriveMapping {
    char letter;  // upper case
    std::string path;
};

// Parses a CD_DRIVES value: entries "X=path" separated by ';', blanks around each part ignored,
// empty entries skipped. A malformed entry or a letter named twice fails with E_INVALIDARG and
// a text naming the entry in `error`; `map` is then left empty.
HRESULT ParseCdDriveMap(std::string_view setting, std::vector<CdDriveMapping>* map, std::string* error);

// The path of drive `letter`: from `setting` when it is given (a CD_DRIVES value), otherwise
// D: alone, mapped to the first CD drive found. ERROR_FILE_NOT_FOUND for an unmapped letter.
HRESULT ResolveCdDrive(char letter, const char* setting, std::string* path, std::string* error);

// The first CD drive that exists: /dev/cdrom, then /dev/sr0 to /dev/sr31; empty when none.
std::string FindFirstCdDrive();

// Opens a path of the map: a ".cue", ".toc" (cdrdao) or ".nrg" (Nero) file, in any case, as a
// disc image, anything else as a drive. Only a regular file is opened as an image and only a
// block device as a drive; anything else (a FIFO, a folder, another device) is refused at once
// with HRESULT_FROM_WIN32(ERROR_BAD_FORMAT) and a text on the debug output.
HRESULT OpenCdRomPath(const std::string& path, std::unique_ptr<CdRomDevice>* device);
