// The console program: the main window over the window toolkit, with the engine controls
// created through the class registry; without a registered engine it says how to register one
// and exits with status 1. SPINVALE_QUIT_AFTER_MS closes the window after that many
// milliseconds (through its normal unload), so that a test can start and end the program.
#include <QApplication>
#include <QTimer>
#include <cstdlib>

#include "console/main/frmMain.h"
#include "platform/com/Com.h"
#include "platform/olectl/Dialog.h"
#include "platform/toolkit/ControlDialog.h"
#include "platform/toolkit/MessageBoxWindow.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Spinvale");
    CoInitialize(nullptr);
    InstallMessageBoxWindow();
    SetDialogService(ShowControlDialog);
    int status = 0;
    {
        frmMain window({QApplication::applicationDirPath().toStdString(), {}});
        if (window.CheckEngine()) {
            window.Form_Load();
            window.show();
            if (const char* quit = std::getenv("SPINVALE_QUIT_AFTER_MS"); quit && *quit) {
                char* end = nullptr;
                long milliseconds = std::strtol(quit, &end, 10);
                if (end && *end == '\0' && milliseconds >= 0)
                    QTimer::singleShot(static_cast<int>(std::min(milliseconds, 86400000L)), &window,
                                       [&window] { window.close(); });
            }
            status = app.exec();
        } else {
            status = 1;
        }
    }
    SetDialogService({});
    CoUninitialize();
    return status;
}
