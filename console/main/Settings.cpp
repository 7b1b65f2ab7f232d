/*
 * Reads each address from its environment variable on every call and falls back to the built-in
 * default when the variable is unset or empty.
 */
#include "console/main/Settings.h"

#include <cstdlib>

namespace {

std::string FromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

}  // namespace

std::string HomePageUrl() { return FromEnvironment("SPINVALE_HOME_PAGE_URL", kDefaultHomePageUrl); }
std::string SupportPageUrl() { return FromEnvironment("SPINVALE_SUPPORT_PAGE_URL", kDefaultSupportPageUrl); }
