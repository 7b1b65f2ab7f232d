#pragma once
// Single-line text cells drawn once and copied after. A scrolling ticker draws the same few
// cells at a new place every tick, and laying out and rasterising their text costs far more
// than copying the pixels it made. Runs on the user-interface thread.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <cstddef>
#include <vector>

class QPainter;

class TextCellCache {
  public:
    // At most this many pixels are kept; a cell of more than a quarter of them is drawn each time.
    static constexpr std::size_t kMaxPixels = std::size_t{1} << 20;

    // Fills `cell` with `paper` and draws `text` in `ink` and the painter's font over it, at the
    // left and centred on the cell's height, cut at the cell, through the painter's clip.
    // Pixels are the same as drawing it straight into the painter's image.
    void Draw(QPainter& painter, const QRect& cell, const QString& text, QColor ink, QColor paper);

    std::size_t Pixels() const { return m_pixels; }

  private:
    struct Entry {
        QString Text;
        QFont Font;
        QRgb Ink;
        QRgb Paper;
        QSize Size;
        QImage Image;
    };
    static void Paint(QPainter& painter, const QRect& cell, const QString& text, QColor ink, QColor paper);
    const QImage* Find(const QString& text, const QFont& font, QColor ink, QColor paper, QSize size) const;
    const QImage& Add(QPainter& painter, const QImage& target, const QString& text, const QFont& font, QColor ink,
                      QColor paper, QSize size);

    // Oldest first: the first are dropped when a new cell needs room.
    std::vector<Entry> m_entries;
    std::size_t m_pixels = 0;
};
