#include "platform/gradient.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

TGradient::TGradient(QWidget* parent) : QWidget(parent)
{
    // Every pixel is painted: nothing behind needs to be drawn first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TGradient::setColors(const QColor& bottom, const QColor& top)
{
    m_bottom = bottom;
    m_top = top;
    update();
}

QColor TGradient::rowColor(int y) const
{
    const int last = height() - 1;
    if (last <= 0)
        return m_bottom;
    // The share of the top colour grows from 0 at the lower row to 1 at the upper.
    const int up = last - y;
    const auto blend = [&](int bottom, int top) {
        const int difference = top - bottom;
        const int rounded = (2 * difference * up + (difference < 0 ? -last : last)) / (2 * last);
        return bottom + rounded;
    };
    return QColor(blend(m_bottom.red(), m_top.red()), blend(m_bottom.green(), m_top.green()),
                  blend(m_bottom.blue(), m_top.blue()));
}

void TGradient::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect dirty = event->rect();
    const int from = std::max(dirty.top(), 0);
    const int to = std::min(dirty.bottom(), height() - 1);
    // A row is one colour: filled as a rectangle one pixel high, which takes
    // the raster engine's quick path where a line would be stroked.
    for (int y = from; y <= to; ++y)
        painter.fillRect(QRect(dirty.left(), y, dirty.width(), 1), rowColor(y));
}
