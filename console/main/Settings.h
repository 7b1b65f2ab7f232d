#pragma once
// The console's settings and its way to open documents. The web addresses can be replaced by
// the environment variables SPINVALE_HOME_PAGE_URL and SPINVALE_SUPPORT_PAGE_URL.
// User-interface thread only.
#include <functional>
#include <string>

inline constexpr const char* kDefaultHomePageUrl = "https://www.spinvale.example/";
inline constexpr const char* kDefaultSupportPageUrl = "https://www.spinvale.example/support/index.htm";

std::string HomePageUrl();
std::string SupportPageUrl();

// Opens a web address or a document with its default handler; false when nothing opened it.
bool ShellOpen(const std::string& target);
// Tests install a recorder; an empty one restores the desktop's handler.
using ShellOpener = std::function<bool(const std::string& target)>;
ShellOpener SetShellOpener(ShellOpener opener);

// The program's version, shown by the about box.
inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 0;
inline constexpr int kVersionRevision = 0;
inline constexpr const char* kAppTitle = "Spinvale";
