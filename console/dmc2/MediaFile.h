#pragma once
// Opening the sound files the console names (paths from the user's list files) with FFmpeg, and
// measuring their length. Only an existing regular file is opened, through FFmpeg's file
// protocol alone and only by the demuxers of the formats the console plays, so no path can
// reach a pipe, a device, a network address or a playlist that names other files. Pure
// functions; callable from any thread.
#include <string>

#include "platform/base/HResult.h"

struct AVFormatContext;

// Opens `path` (UTF-8) into *format, which the caller closes with avformat_close_input.
// E_INVALIDARG for an empty path, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a missing one,
// E_ACCESSDENIED for anything but a regular file, VFW_E_UNKNOWN_FILE_TYPE for a file that is not
// a sound file of a played format.
HRESULT OpenMediaFile(const std::string& path, AVFormatContext** format);

// The playing time of the file's audio in seconds; 0 when the file cannot be opened or has no
// audio. Where the container's length is only a guess from the bit rate (an MP3 of variable
// rate without a header saying its length) the packets are read and their lengths added up.
double ProbeMediaLength(const std::string& path);
