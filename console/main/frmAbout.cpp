/*
 * Builds the about box and starts the system information tool. The constructor places the labels
 * and buttons, connects the buttons to their handlers and finishes with Form_Load, which fills in
 * the texts. StartSysInfo looks for the tool through GetKeyValue in two registry places, and one
 * message covers every way the search or the start can fail.
 */
#include "console/main/frmAbout.h"

#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "console/main/Settings.h"
#include "platform/toolkit/MessageBoxWindow.h"
#include "platform/toolkit/Shell.h"

namespace {

// The lookup only reads: asking for any right to change the key would fail for a user who
// cannot write the registry, as though the tool were not installed.
constexpr REGSAM kLookupAccess = KEY_READ;

}  // namespace

// Reads one value through a buffer of 1024 bytes; a longer one makes the query fail, just as a
// missing one does. Failing to open the key or to read the value clears `value` and returns false,
// so no earlier text is left in it.
bool GetKeyValue(HKEY root, const std::string& keyName, const std::string& valueName, std::string& value) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, keyName.c_str(), 0, kLookupAccess, &key) != ERROR_SUCCESS) {
        value.clear();
        return false;
    }
    std::vector<BYTE> buffer(1024, 0);
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD type = 0;
    if (RegQueryValueExA(key, valueName.c_str(), nullptr, &type, buffer.data(), &size) != ERROR_SUCCESS) {
        value.clear();
        // From here on the key is open, so each way out has to close it.
        RegCloseKey(key);
        return false;
    }
    size = std::min<DWORD>(size, static_cast<DWORD>(buffer.size()));
    std::string text(reinterpret_cast<const char*>(buffer.data()), size);
    // A stored string usually counts its closing null. Left in, it would end up in the middle of
    // the path that StartSysInfo extends.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    if (type == REG_SZ) {
        value = text;
    } else if (type == REG_DWORD) {
        // The digits of each byte, last byte first, after the caller's text, marked hexadecimal.
        std::string digits;
        for (auto it = text.rbegin(); it != text.rend(); ++it) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(static_cast<unsigned char>(*it)));
            digits += hex;
        }
        value = "&h" + value + digits;
    }
    RegCloseKey(key);
    return true;
}

frmAbout::frmAbout(QWidget* parent) : QDialog(parent) {
    // The children sit at absolute positions worked out for this size, with margins of 16: the OK
    // button ends at 252 + 92 = 344, which is 360 - 16.
    setFixedSize(360, 220);
    QFont font("MS Sans Serif");
    // Each child gets the dialog as its parent, and Qt deletes it along with the dialog.
    lblTitle = new QLabel(this);
    lblTitle->setGeometry(16, 12, 328, 24);
    QFont titleFont = font;
    titleFont.setPointSize(14);
    titleFont.setBold(true);
    lblTitle->setFont(titleFont);
    lblVersion = new QLabel(this);
    lblVersion->setGeometry(16, 40, 328, 18);
    lblVersion->setFont(font);
    auto* label1 = new QLabel(
        "Thanks to Anna, Bram, Chidi and Dora, and to the people of Harbourlight Studio, for their ears and "
        "their patience.",
        this);
    label1->setWordWrap(true);
    label1->setGeometry(16, 66, 328, 48);
    label1->setFont(font);
    auto* label2 = new QLabel("Copyright \u00A9 2004-2026 the makers of Spinvale. All rights reserved.", this);
    label2->setWordWrap(true);
    label2->setGeometry(16, 118, 328, 36);
    label2->setFont(font);
    auto* ok = new QPushButton("OK", this);
    ok->setGeometry(252, 176, 92, 28);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    auto* sysInfo = new QPushButton("&System Info...", this);
    sysInfo->setGeometry(150, 176, 96, 28);
    connect(sysInfo, &QPushButton::clicked, this, [this] { cmdSysInfo_Click(); });
    // Must follow the creation of lblTitle and lblVersion, which it writes to.
    Form_Load();
}

void frmAbout::Form_Load() {
    setWindowTitle(QString("About ") + kAppTitle);
    lblVersion->setText(QString("Version %1.%2.%3").arg(kVersionMajor).arg(kVersionMinor).arg(kVersionRevision));
    lblTitle->setText(kAppTitle);
}

void frmAbout::StartSysInfo() {
    std::string path;
    std::string folder;
    bool found = false;
    // This value is taken as the program's full path. The second place is asked only when this one
    // cannot be read, and it gives just a folder, to which the file name is added.
    if (GetKeyValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO", "PATH", path)) {
        found = true;
    } else if (GetKeyValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Shared Tools Location", "MSINFO", folder)) {
        path = folder + "/MSINFO32.EXE";
        std::error_code error;
        // The form with an error code returns false for a path that cannot be examined, where the
        // other form would throw.
        found = std::filesystem::is_regular_file(path, error);
    }
    if (found && StartProgram(path)) return;
    MsgBox("System Information Is Unavailable At This Time", MB_OK, kAppTitle);
}
