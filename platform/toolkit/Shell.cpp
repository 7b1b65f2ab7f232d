/*
 * Sends each request to the installed replacement if there is one, else to Qt's desktop or process
 * services. The setters return the previous function, so a caller can put it back.
 */
#include "platform/toolkit/Shell.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <utility>

namespace {

ShellOpener& InstalledOpener() {
    static ShellOpener opener;
    return opener;
}

ProgramStarter& InstalledStarter() {
    static ProgramStarter starter;
    return starter;
}

}  // namespace

bool ShellOpen(const std::string& target) {
    if (InstalledOpener()) return InstalledOpener()(target);
    QString text = QString::fromStdString(target);
    // A path is not parsed as a URL, since a '#' or '%' in a file name would change its meaning.
    QUrl url = text.startsWith('/') ? QUrl::fromLocalFile(text) : QUrl(text);
    if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) return false;
    return QDesktopServices::openUrl(url);
}

ShellOpener SetShellOpener(ShellOpener opener) { return std::exchange(InstalledOpener(), std::move(opener)); }

bool StartProgram(const std::string& path) {
    if (InstalledStarter()) return InstalledStarter()(path);
    // The path is the program alone, with an empty argument list, so spaces in it split nothing.
    return QProcess::startDetached(QString::fromStdString(path), {});
}

ProgramStarter SetProgramStarter(ProgramStarter starter) {
    return std::exchange(InstalledStarter(), std::move(starter));
}
