/*
 * Compares cells drawn through the cache with the same cells drawn straight by QPainter, pixel by
 * pixel. SameAsStraight makes both images from one Cell under one clip; the tests vary position,
 * clip and looks, drawing more than once so that kept copies are used too. The last test fills a
 * cache with many texts to hold it to its bound.
 */
#include <gtest/gtest.h>

#include <QFont>
#include <QPainter>
#include <functional>
#include <string>

#include "console/support/TextCellCache.h"

namespace {

// The straight drawing uses these flags, so a match also shows that the cache aligns its text the
// same way.
constexpr int kFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;

struct Cell {
    QRect rect;
    QString text;
    QColor ink;
    QColor paper;
    QFont font;
};

QImage Blank() {
    QImage image(320, 24, QImage::Format_RGB32);
    // The grey differs from the white paper of Base, so paint that spills outside the cell or the
    // clip shows up in the comparison.
    image.fill(QColor(240, 240, 240));
    return image;
}

// The cell drawn straight into the image, under the same clip.
void DrawStraight(QImage& image, const Cell& c, const QRect& clip) {
    QPainter p(&image);
    p.setClipRect(clip);
    p.setFont(c.font);
    p.fillRect(c.rect, c.paper);
    p.setPen(c.ink);
    p.drawText(c.rect, kFlags, c.text);
}

void DrawCached(TextCellCache& cache, QImage& image, const Cell& c, const QRect& clip) {
    QPainter p(&image);
    p.setClipRect(clip);
    // Draw takes no font argument; the cell's font reaches the cache only through the painter.
    p.setFont(c.font);
    cache.Draw(p, c.rect, c.text, c.ink, c.paper);
}

Cell Base() { return {QRect(7, 4, 90, 16), QStringLiteral("Now playing: Ágúst"), Qt::black, Qt::white, QFont()}; }

// Draws `c` through the cache and straight, each on a blank image, and says whether they match.
bool SameAsStraight(TextCellCache& cache, const Cell& c, const QRect& clip = QRect(0, 0, 320, 24)) {
    QImage cached = Blank();
    QImage straight = Blank();
    DrawCached(cache, cached, c, clip);
    DrawStraight(straight, c, clip);
    return cached == straight;
}

TEST(TextCellCache, ACopiedCellHasThePixelsOfOneDrawnInPlace) {
    struct Case {
        const char* name;
        QRect rect;
        QRect clip;
    } cases[] = {
        {"inside", QRect(7, 4, 90, 16), QRect(0, 0, 320, 24)},
        {"moved along", QRect(131, 4, 90, 16), QRect(0, 0, 320, 24)},
        {"cut at the left edge", QRect(-23, 4, 90, 16), QRect(0, 0, 320, 24)},
        {"cut at the right edge", QRect(270, 4, 90, 16), QRect(0, 0, 320, 24)},
        {"taller than the image", QRect(40, -6, 90, 36), QRect(0, 0, 320, 24)},
        {"under a narrower clip", QRect(40, 4, 90, 16), QRect(60, 0, 30, 24)},
    };
    // One cache serves all the cases. Five of them have the same text at 90 x 16, so a copy made
    // for one place or under one clip must still be right for the others.
    TextCellCache cache;
    for (const Case& c : cases) {
        Cell cell = Base();
        cell.rect = c.rect;
        // The first draw makes the copy; the second is taken from it.
        EXPECT_TRUE(SameAsStraight(cache, cell, c.clip)) << c.name << ", first draw";
        EXPECT_TRUE(SameAsStraight(cache, cell, c.clip)) << c.name << ", from the copy";
    }
}

TEST(TextCellCache, AChangeOfTextColourSizeOrFontDrawsTheNewCell) {
    QFont bold;
    bold.setBold(true);
    QFont large;
    large.setPointSize(QFont().pointSize() + 4);
    struct Case {
        const char* name;
        std::function<void(Cell&)> change;
    } cases[] = {
        {"text", [](Cell& c) { c.text = QStringLiteral("Next: Bjartur"); }},
        {"ink", [](Cell& c) { c.ink = Qt::red; }},
        {"paper", [](Cell& c) { c.paper = Qt::yellow; }},
        {"width", [](Cell& c) { c.rect.setWidth(60); }},
        {"height", [](Cell& c) { c.rect.setHeight(12); }},
        {"bold font", [bold](Cell& c) { c.font = bold; }},
        {"larger font", [large](Cell& c) { c.font = large; }},
    };
    for (const Case& c : cases) {
        // A new cache per case holds only the Base cell when the change comes. Exactly one trait
        // differs, so a cache that overlooked it would show the old cell. Going back to Base
        // checks that the changed cell has not replaced it wrongly.
        TextCellCache cache;
        ASSERT_TRUE(SameAsStraight(cache, Base())) << c.name;
        Cell changed = Base();
        c.change(changed);
        EXPECT_TRUE(SameAsStraight(cache, changed)) << c.name;
        EXPECT_TRUE(SameAsStraight(cache, Base())) << c.name << ", and back";
    }
}

TEST(TextCellCache, ItKeepsNoMoreThanItsBoundOverManyMessages) {
    TextCellCache cache;
    Cell cell = Base();
    cell.rect = QRect(0, 4, 200, 16);
    // Each text is new, at 200 x 16 = 3200 pixels, so keeping all 2000 would come to 6.4 million.
    // The bound is checked after every draw, not just at the end.
    for (int i = 0; i < 2000; ++i) {
        cell.text = QString::number(i);
        QImage image = Blank();
        DrawCached(cache, image, cell, image.rect());
        ASSERT_LE(cache.Pixels(), TextCellCache::kMaxPixels) << "after message " << i;
    }
    // Without this a cache that kept nothing would pass the loop.
    EXPECT_GT(cache.Pixels(), 0u);
    EXPECT_TRUE(SameAsStraight(cache, cell)) << "the newest is still drawn right";

    // A cell too large to keep is drawn all the same, and keeps nothing.
    std::size_t kept = cache.Pixels();
    Cell huge = Base();
    huge.rect = QRect(0, 0, 20000, 24);
    EXPECT_TRUE(SameAsStraight(cache, huge));
    // An equal count means the 20000 x 24 cell was not stored and did not push out what was there.
    EXPECT_EQ(cache.Pixels(), kept);
}

}  // namespace
