/*
 * Paints a picture as repeated tiles, or a version text inside a dashed frame while there is no
 * picture. setBitMap stores a copy and asks for a repaint. paintEvent takes its positions from
 * tileRects, which works them out afresh from the current size, so a resize needs no bookkeeping
 * here.
 */
#include "dialogs/TILEMAP.h"

#include "platform/systemlook.h"

#include <QPaintEvent>
#include <QPainter>

TTiledBitmap::TTiledBitmap(QWidget* parent) : QWidget(parent)
{
    setDefaults();
}

void TTiledBitmap::setDefaults()
{
    m_version = QStringLiteral("1.01");
    resize(65, 65);
}

void TTiledBitmap::setBitMap(const QPixmap* bitmap)
{
    if (bitmap == &m_bitmap)
        return;
    if (!bitmap || bitmap->isNull()) {
        m_bitmap = QPixmap();
        setDefaults();
    } else {
        m_bitmap = *bitmap;
    }
    update();
}

std::vector<QRect> TTiledBitmap::tileRects() const
{
    std::vector<QRect> tiles;
    // The logical size, not the pixel count: a 400-pixel picture with a device pixel ratio of 2
    // counts as 200.
    const QSize picture = m_bitmap.deviceIndependentSize().toSize();
    const int bw = picture.width();
    const int bh = picture.height();
    if (bw <= 0 || bh <= 0)
        return tiles;
    // Both loops include nx and ny to cover the remainder. A 200 x 200 picture in 448 x 291 gives
    // nx = 2 and ny = 1: columns at 0, 200 and 400, rows at y = 91 and -109.
    const int nx = width() / bw;
    const int ny = height() / bh;
    tiles.reserve(static_cast<std::size_t>(nx + 1) * static_cast<std::size_t>(ny + 1));
    // Counted from the lower left corner upward, so the uncut tiles lie along
    // the lower edge whatever the height.
    for (int r = 0; r <= ny; ++r) {
        for (int c = 0; c <= nx; ++c)
            tiles.emplace_back(c * bw, height() - (r + 1) * bh, bw, bh);
    }
    return tiles;
}

void TTiledBitmap::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (!m_bitmap.isNull()) {
        for (const QRect& tile : tileRects()) {
            if (tile.intersects(event->rect()))
                painter.drawPixmap(tile.topLeft(), m_bitmap);
        }
        return;
    }

    painter.fillRect(rect(), palette().color(backgroundRole()));
    painter.setPen(Qt::black);
    painter.setFont(mapFont(QStringLiteral("WarpSans"), 9));
    // The text's base line starts 20 pixels in from the lower left corner.
    painter.drawText(QPoint(20, height() - 20), QStringLiteral("TiledBitmap v") + m_version);
    QPen frame(Qt::black);
    frame.setDashPattern({8, 4});
    painter.setPen(frame);
    painter.setBrush(Qt::NoBrush);
    // A one-pixel outline reaches one pixel past the rectangle's size, so it is shrunk to keep the
    // right and lower lines visible.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
