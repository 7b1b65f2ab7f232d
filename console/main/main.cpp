// The console program: the main window over the window toolkit, with the engine controls
// created through the class registry; without a registered engine it says how to register one
// and exits with status 1. SPINVALE_QUIT_AFTER_MS closes the window after that many
// milliseconds (through its normal unload), so that a test can start and end the program.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>

#include "console/main/frmMain.h"
#include "platform/com/Com.h"
#include "platform/olectl/Dialog.h"
#include "platform/toolkit/MessageBoxWindow.h"

namespace {

// A control's modal dialog (the engine's About box) as a toolkit window: dialog units are
// taken as two pixels each way, and a button closes the dialog with its id.
INT_PTR ShowControlDialog(const DialogTemplate& dialog) {
    QDialog box(QApplication::activeWindow());
    box.setWindowTitle(QString::fromStdString(dialog.caption));
    box.setFixedSize(dialog.cx * 2, dialog.cy * 2);
    QFont font(QString::fromStdString(dialog.fontName));
    if (dialog.fontPointSize > 0)
        font.setPointSize(dialog.fontPointSize);
    box.setFont(font);
    INT_PTR result = IDCANCEL;
    for (const DialogItem& item : dialog.items) {
        QRect place(item.x * 2, item.y * 2, item.cx * 2, item.cy * 2);
        if (item.kind == DialogItem::Kind::Text) {
            auto* label = new QLabel(QString::fromStdString(item.text), &box);
            label->setGeometry(place);
        } else if (item.kind == DialogItem::Kind::Icon) {
            auto* icon = new QLabel(&box);
            icon->setPixmap(QApplication::windowIcon().pixmap(place.size()));
            icon->setGeometry(place);
        } else {
            auto* button = new QPushButton(QString::fromStdString(item.text), &box);
            button->setGeometry(place);
            button->setDefault(item.kind == DialogItem::Kind::DefaultButton);
            const int id = item.id;
            QObject::connect(button, &QPushButton::clicked, &box, [&box, &result, id] {
                result = id;
                box.done(id);
            });
        }
    }
    box.exec();
    return result;
}

}  // namespace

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
