#pragma once
// The console's settings. The web addresses can be replaced by the environment variables
// SPINVALE_HOME_PAGE_URL and SPINVALE_SUPPORT_PAGE_URL. User-interface thread only.
#include <string>

inline constexpr const char* kDefaultHomePageUrl = "https://www.spinvale.example/";
inline constexpr const char* kDefaultSupportPageUrl = "https://www.spinvale.example/support/index.htm";

std::string HomePageUrl();
std::string SupportPageUrl();

// The folder picker's title wherever the console asks for a folder of audio files.
inline constexpr const char* kBrowseForFolderTitle = "Add folder with audio files to playlist";

// The program's version, shown by the about box.
inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 0;
inline constexpr int kVersionRevision = 0;
inline constexpr const char* kAppTitle = "Spinvale";
