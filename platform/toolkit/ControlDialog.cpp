/*
 * Builds a modal Qt dialog from a template, one child widget per item, and returns the id of the
 * button that closed it.
 */
#include "platform/toolkit/ControlDialog.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "platform/base/MessageBox.h"

INT_PTR ShowControlDialog(const DialogTemplate& dialog) {
    QDialog box(QApplication::activeWindow());
    box.setWindowTitle(QString::fromStdString(dialog.caption));
    // Template units become pixels by doubling, here and for each item: a width of 100 gives 200
    // pixels.
    box.setFixedSize(dialog.cx * 2, dialog.cy * 2);
    QFont font(QString::fromStdString(dialog.fontName));
    if (dialog.fontPointSize > 0) font.setPointSize(dialog.fontPointSize);
    box.setFont(font);
    // Stands when the box is closed without a button, for instance with Escape, where exec would
    // return 0 instead.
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
            // Any kind other than text or icon becomes a button.
            auto* button = new QPushButton(QString::fromStdString(item.text), &box);
            button->setGeometry(place);
            button->setDefault(item.kind == DialogItem::Kind::DefaultButton);
            const int id = item.id;
            // result is captured by reference, which holds because exec returns before this
            // function does; id is a copy, as it ends with each turn of the loop.
            QObject::connect(button, &QPushButton::clicked, &box, [&box, &result, id] {
                result = id;
                box.done(id);
            });
        }
    }
    box.exec();
    return result;
}
