/*
 * Draws a text cell through a cache of finished images. Draw looks for an entry matching in text,
 * font, both colours and size, has Add render one on a miss, then copies it to the cell's corner.
 * Cells that can't be cached go straight to Paint, which Add also uses, so both routes draw alike.
 */
#include "console/support/TextCellCache.h"

#include <QPainter>

namespace {

constexpr int kFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;

std::size_t PixelsOf(QSize size) { return static_cast<std::size_t>(size.width()) * size.height(); }

}  // namespace

void TextCellCache::Paint(QPainter& painter, const QRect& cell, const QString& text, QColor ink, QColor paper) {
    painter.fillRect(cell, paper);
    painter.setPen(ink);
    painter.drawText(cell, kFlags, text);
}

void TextCellCache::Draw(QPainter& painter, const QRect& cell, const QString& text, QColor ink, QColor paper) {
    if (cell.isEmpty()) return;
    // The copy matches a straight drawing only on an image of the same kind at one pixel a point.
    const auto* target = dynamic_cast<const QImage*>(painter.device());
    if (!target || target->devicePixelRatio() != 1.0 || PixelsOf(cell.size()) > kMaxPixels / 4) {
        Paint(painter, cell, text, ink, paper);
        return;
    }
    const QFont& font = painter.font();
    const QImage* image = Find(text, font, ink, paper, cell.size());
    // Either pointer leads into m_entries and holds only until the next Add, which may erase or
    // reallocate.
    if (!image) image = &Add(painter, *target, text, font, ink, paper, cell.size());
    painter.drawImage(cell.topLeft(), *image);
}

const QImage* TextCellCache::Find(const QString& text, const QFont& font, QColor ink, QColor paper, QSize size) const {
    for (const Entry& e : m_entries)
        if (e.Size == size && e.Ink == ink.rgba() && e.Paper == paper.rgba() && e.Text == text && e.Font == font)
            return &e.Image;
    return nullptr;
}

const QImage& TextCellCache::Add(QPainter& painter, const QImage& target, const QString& text, const QFont& font,
                                 QColor ink, QColor paper, QSize size) {
    std::size_t pixels = PixelsOf(size);
    std::size_t dropped = 0;
    // Age decides, not use: a hit doesn't move an entry. With 1000 x 20 cells, 52 fit (1,040,000
    // pixels) and the 53rd drops the first. Draw's quarter limit ensures that room can be made.
    while (dropped < m_entries.size() && m_pixels + pixels > kMaxPixels)
        m_pixels -= PixelsOf(m_entries[dropped++].Size);
    m_entries.erase(m_entries.begin(), m_entries.begin() + static_cast<std::ptrdiff_t>(dropped));

    QImage image(size, target.format());
    // Fonts sized in points scale with the device's resolution, so the text would change size
    // without these.
    image.setDotsPerMeterX(target.dotsPerMeterX());
    image.setDotsPerMeterY(target.dotsPerMeterY());
    QPainter cellPainter(&image);
    cellPainter.setRenderHints(painter.renderHints());
    cellPainter.setFont(font);
    Paint(cellPainter, QRect(QPoint(0, 0), size), text, ink, paper);
    // The painter must let go of the image before it is moved into the entry.
    cellPainter.end();

    m_pixels += pixels;
    m_entries.push_back({text, font, ink.rgba(), paper.rgba(), size, std::move(image)});
    return m_entries.back().Image;
}
