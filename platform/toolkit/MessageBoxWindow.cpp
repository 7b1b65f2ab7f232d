/*
 * Turns Win32-style message box calls into modal Qt windows. MsgBox passes its text to
 * MessageBoxA; once InstallMessageBoxWindow has registered ShowBox as the handler, ShowBox maps
 * the flags to an icon and buttons and the pressed button back to an ID.
 */
#include "platform/toolkit/MessageBoxWindow.h"

#include <QApplication>
#include <QMessageBox>
#include <string>

namespace {

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

int ShowBox(std::string_view text, std::string_view caption, UINT flags) {
    QMessageBox box;
    box.setWindowTitle(FromUtf8(caption));
    box.setText(FromUtf8(text));
    // The icon is a number in bits 4 to 7, not a set of flags, so the whole field is compared. For
    // example, flags 0x24 give 0x20 here, the question icon, and 4 below, the Yes and No buttons.
    switch (flags & 0xF0u) {
        case MB_ICONERROR:
            box.setIcon(QMessageBox::Critical);
            break;
        case MB_ICONQUESTION:
            box.setIcon(QMessageBox::Question);
            break;
        case MB_ICONEXCLAMATION:
            box.setIcon(QMessageBox::Warning);
            break;
        case MB_ICONINFORMATION:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            break;
    }
    switch (flags & 0xFu) {
        case MB_OKCANCEL:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
        case MB_YESNO:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        default:
            box.setStandardButtons(QMessageBox::Ok);
            break;
    }
    switch (box.exec()) {
        case QMessageBox::Cancel:
            return IDCANCEL;
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        default:
            return IDOK;
    }
}

}  // namespace

bool InstallMessageBoxWindow() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return false;
    // Setting a handler is the only way used here to learn of an earlier one, so ShowBox goes in
    // first and an earlier handler is put straight back.
    MessageBoxHandler previous = SetMessageBoxHandler(ShowBox);
    if (previous) {
        SetMessageBoxHandler(std::move(previous));
        return false;
    }
    return true;
}

int MsgBox(std::string_view text, UINT flags, std::string_view title) {
    // A string_view need not end in a null, which MessageBoxA's C strings require, hence the
    // copies.
    std::string t(text);
    std::string c(title);
    return MessageBoxA(nullptr, t.c_str(), c.c_str(), flags);
}
