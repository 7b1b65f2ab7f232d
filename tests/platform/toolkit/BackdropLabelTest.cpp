#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <memory>

#include "platform/toolkit/BackdropLabel.h"

namespace {

struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void Settle() {
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
}

// A framed panel, whose inside the style shades apart from the window, holding the label.
struct Panel {
    Panel() : style(QStyleFactory::create(QStringLiteral("Fusion"))) {
        box.setStyle(style.get());
        auto* layout = new QVBoxLayout(&box);
        label = new BackdropLabel(QStringLiteral("00:00:00"), &box);
        label->setStyle(style.get());
        label->setFixedSize(120, 30);
        layout->addWidget(label);
        box.resize(200, 100);
        box.show();
        Settle();
    }
    std::unique_ptr<QStyle> style;
    QGroupBox box;
    BackdropLabel* label = nullptr;
};

TEST(BackdropLabel, AroundItsTextItShowsWhatThePanelShowsThere) {
    Panel panel;
    const QPoint corner = panel.label->geometry().topLeft() + QPoint(2, 2);
    const QPoint farCorner = panel.label->geometry().bottomRight() - QPoint(2, 2);
    const QImage shown = panel.box.grab().toImage();
    panel.label->hide();
    Settle();
    const QImage bare = panel.box.grab().toImage();
    EXPECT_EQ(shown.pixelColor(corner), bare.pixelColor(corner));
    EXPECT_EQ(shown.pixelColor(farCorner), bare.pixelColor(farCorner));
    EXPECT_NE(bare.pixelColor(corner), panel.box.palette().color(QPalette::Window))
        << "the panel's inside is shaded, so a plain fill would show as a box";
}

TEST(BackdropLabel, ANewTextRepaintsTheLabelAndNotThePanel) {
    Panel panel;
    PaintCounter boxPaints, labelPaints;
    panel.box.installEventFilter(&boxPaints);
    panel.label->installEventFilter(&labelPaints);
    for (int i = 1; i <= 5; ++i) {
        panel.label->setText(QStringLiteral("00:00:0%1").arg(i));
        Settle();
    }
    EXPECT_EQ(labelPaints.paints, 5);
    EXPECT_EQ(boxPaints.paints, 0);

    // Moved within the panel, it shows the panel at its new place.
    panel.label->move(panel.label->pos() + QPoint(7, 3));
    Settle();
    const QPoint corner = panel.label->geometry().topLeft() + QPoint(2, 2);
    const QImage shown = panel.box.grab().toImage();
    panel.label->hide();
    Settle();
    EXPECT_EQ(shown.pixelColor(corner), panel.box.grab().toImage().pixelColor(corner));
}

}  // namespace
