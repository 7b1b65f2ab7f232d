#pragma once
// The drive back end: a Linux CD-ROM device through the kernel's CD-ROM ioctls (table of
// contents, CDDA reads) and, for CD-Text, the MMC READ TOC/PMA/ATIP command (format 5) sent
// through the SCSI generic interface.
#include <linux/cdrom.h>

#include <memory>
#include <string>

#include "platform/cdrom/CdRom.h"

// The table of contents from the kernel's header and entries: `entries` holds the entries of
// the header's first to last track, then the lead-out, `count` of them, each read in MSF form. At most 100 entries are
// kept; the header's track numbers are copied as they are.
void FillCdromToc(const cdrom_tochdr& header, const cdrom_tocentry* entries, std::size_t count, CDROM_TOC* toc);

// Opens the drive at `path` (read-only, without waiting for a disc). Callable from any thread.
HRESULT OpenLinuxCdDrive(const std::string& path, std::unique_ptr<CdRomDevice>* device);
