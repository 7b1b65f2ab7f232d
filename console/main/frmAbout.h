#pragma once
// The about box: the program's title and version, a thank-you note, the maker's rights, and a
// button that starts the system-information tool named in the registry. Modal; Enter and
// Escape close it like OK. User-interface thread only.
#include <QDialog>
#include <string>

#include "platform/base/Types.h"
#include "platform/com/Registry.h"

class QLabel;

// Reads value `valueName` of key `keyName` under `root` as text into `value`: a REG_SZ value
// without its terminating zero byte, a REG_DWORD as "&h", the text `value` held and the hexadecimal
// digits of its bytes from the last to the first, any other type leaving `value` as it was. False (and
// `value` "") when the key cannot be opened or the value cannot be read.
bool GetKeyValue(HKEY root, const std::string& keyName, const std::string& valueName, std::string& value);

class frmAbout : public QDialog {
  public:
    explicit frmAbout(QWidget* parent = nullptr);

    void Form_Load();
    void cmdOK_Click() { accept(); }
    void cmdSysInfo_Click() { StartSysInfo(); }
    void StartSysInfo();

    QLabel* lblTitle = nullptr;
    QLabel* lblVersion = nullptr;
};
