/*
 * Supplies two page addresses, each replaceable from the environment, and opens targets through an
 * installed opener or else the desktop.
 */
#include "console/main/Settings.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <cstdlib>
#include <utility>

namespace {

std::string FromEnvironment(const char* name, const char* fallback) {
    // A variable that is set but empty counts as unset.
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

ShellOpener& InstalledOpener() {
    static ShellOpener opener;
    return opener;
}

}  // namespace

std::string HomePageUrl() {
    return FromEnvironment("SPINVALE_HOME_PAGE_URL", kDefaultHomePageUrl);
}
std::string SupportPageUrl() {
    return FromEnvironment("SPINVALE_SUPPORT_PAGE_URL", kDefaultSupportPageUrl);
}

bool ShellOpen(const std::string& target) {
    if (InstalledOpener())
        return InstalledOpener()(target);
    QString text = QString::fromStdString(target);
    // A leading slash marks a local path; fromLocalFile keeps characters such as '#' in a file
    // name from being parsed as parts of an address.
    QUrl url = text.startsWith('/') ? QUrl::fromLocalFile(text) : QUrl(text);
    // Only local files can be checked beforehand; other addresses go straight to the desktop.
    if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile()))
        return false;
    return QDesktopServices::openUrl(url);
}

ShellOpener SetShellOpener(ShellOpener opener) {
    // The previous opener is returned so that it can be restored.
    return std::exchange(InstalledOpener(), std::move(opener));
}
