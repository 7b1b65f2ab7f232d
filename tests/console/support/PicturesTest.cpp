// Offscreen pictures of the console's controls as the main window sets them up, saved as PNG
// files under the build's "pictures" folder, with pixel checks of what each must show.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QVBoxLayout>

#include "console/support/MsgScroller.h"
#include "console/support/Picprogress.h"
#include "console/support/ProgressBar.h"

namespace {

QString PictureFile(const char* name) {
    QDir().mkpath(QStringLiteral(SPINVALE_PICTURES_DIR));
    return QStringLiteral(SPINVALE_PICTURES_DIR "/") + QLatin1String(name);
}

VARIANT I2(SHORT v) {
    VARIANT x{};
    x.vt = VT_I2;
    x.iVal = v;
    return x;
}

TEST(Pictures, ATickerScrollsALongTitle) {
    // The main window's stored ticker, then the deck's TickerFill.
    PropertyBag stored;
    stored.WriteProperty("Border", LONG{0});
    stored.WriteProperty("Font", StdFont{"BankGothic", 9.75, 400});
    stored.WriteProperty("ScrollSpeed", LONG{1});
    stored.WriteProperty("Seperator", std::string("\u00B7 Spinvale \u00B7"));
    stored.WriteProperty("Pan", false);
    MsgScroller ticker;
    ticker.ScrollTimer().UseManualTicks();
    ASSERT_EQ(ticker.Load(stored), S_OK);
    ticker.SetSize(484, 16);
    ticker.RemoveItem(I2(1));
    ticker.AddItem("The Quillmark Orchestra - A Remarkably Long Title For One Deck, Extended Club Mix (MP3 file)");
    ticker.put_Seperator("\u00B7 Spinvale \u00B7");
    ticker.put_ScrollSpeed(3);
    ticker.put_Scroll(true);
    ASSERT_TRUE(ticker.Layout().Scrolling);
    ASSERT_GT(ticker.Layout().TotalWidth, 484) << "the title does not fit";

    ticker.ScrollTimer().Tick();
    QImage first = ticker.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_TRUE(first.save(PictureFile("ticker-first-tick.png")));
    for (int i = 0; i < 40; ++i) ticker.ScrollTimer().Tick();
    QImage later = ticker.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_TRUE(later.save(PictureFile("ticker-after-40-ticks.png")));

    // 40 ticks of 3 pixels move the whole strip 120 pixels to the left.
    EXPECT_EQ(ticker.Layout().ScrollOffset, 123);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x + 120 < 484; ++x)
            ASSERT_EQ(later.pixelColor(x, y), first.pixelColor(x + 120, y)) << x << "," << y;
    // Text is drawn in the button text colour over the button face.
    bool dark = false;
    for (int x = 0; x < 484 && !dark; ++x) dark = later.pixelColor(x, 8).lightness() < 100;
    EXPECT_TRUE(dark);

    // Near the end of the title the separator follows it, then the title starts again.
    while (ticker.Layout().ScrollOffset < ticker.Layout().TotalWidth - 250) ticker.ScrollTimer().Tick();
    ASSERT_TRUE(ticker.grab().toImage().save(PictureFile("ticker-wrapping.png")));
    std::vector<HotSpot> spots = ticker.Layout().HotSpots;
    ASSERT_EQ(spots.size(), 2u);
    EXPECT_EQ(spots[0].ItemIndex, 1);
    EXPECT_EQ(spots[1].ItemIndex, 1);
    EXPECT_EQ(spots[1].Left - spots[0].Right, ticker.Layout().SeparatorWidth);
    EXPECT_LT(spots[1].Left, 484);
}

TEST(Pictures, APositionBarAtHalfWay) {
    ProgressBar bar;
    PropertyBag stored;
    stored.WriteProperty("Value", LONG{0});
    stored.WriteProperty("Max", LONG{0});
    bar.Load(stored);
    bar.SetSize(486, 12);
    QImage empty = bar.grab().toImage();
    bar.put_Max(200000);
    bar.put_Value(100000);
    QImage half = bar.grab().toImage();
    ASSERT_TRUE(half.save(PictureFile("position-bar-50.png")));
    EXPECT_EQ(bar.picActive().width(), 243);
    // The fill, from 2 pixels left of the edge, shows on columns 0 to 240 below row 1.
    for (int x = 0; x < 486; ++x)
        EXPECT_EQ(half.pixelColor(x, 6) != empty.pixelColor(x, 6), x <= 240) << "column " << x;
}

TEST(Pictures, APairOfLevelMeters) {
    std::string keysec = QCoreApplication::applicationDirPath().toStdString() + "/util/keysec.dat";
    QImage picture = QImage(QString::fromStdString(keysec)).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(picture.isNull());
    struct Row {
        float level;
        const char* file;
        int columns;
    };
    const Row rows[] = {
        {0.5f, "level-meters-0.50.png", 6}, {0.75f, "level-meters-0.75.png", 47}, {1.0f, "level-meters-1.00.png", 198}};
    for (const Row& row : rows) {
        QWidget panel;
        auto* layout = new QVBoxLayout(&panel);
        layout->setContentsMargins(4, 4, 4, 4);
        layout->setSpacing(3);
        auto* left = new Picprogress;
        auto* right = new Picprogress;
        layout->addWidget(left);
        layout->addWidget(right);
        for (Picprogress* meter : {left, right}) {
            ASSERT_EQ(meter->put_image(keysec), S_OK);
            meter->setFixedSize(meter->size());
            // Both meters of a deck show the deck's one level.
            meter->put_percent(row.level);
        }
        panel.adjustSize();
        ASSERT_TRUE(panel.grab().toImage().save(PictureFile(row.file)));
        for (Picprogress* meter : {left, right}) {
            QImage area = meter->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(1, 1, 198, 8);
            // Within the level every pixel is the picture's; past it the grey bar shows.
            for (int x = 0; x < row.columns; ++x)
                for (int y = 0; y < 8; ++y) ASSERT_EQ(area.pixelColor(x, y), picture.pixelColor(x, y)) << x << "," << y;
            for (int x = row.columns; x < 198; ++x)
                ASSERT_EQ(area.pixelColor(x, 4).red(), area.pixelColor(x, 4).green()) << "grey at " << x;
        }
    }
}

}  // namespace
