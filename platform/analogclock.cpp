#include "platform/analogclock.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

TAnalogClock::TAnalogClock(QWidget* parent)
    : QWidget(parent), m_color(palette().color(QPalette::Base))
{
    m_ticker.setInterval(1000);
    connect(&m_ticker, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void TAnalogClock::setColorMember(QColor& member, const QColor& color)
{
    member = color;
    update();
}

void TAnalogClock::setColor(const QColor& color)
{
    setColorMember(m_color, color);
}

void TAnalogClock::setPenColor(const QColor& color)
{
    setColorMember(m_penColor, color);
}

void TAnalogClock::setHourColor(const QColor& color)
{
    setColorMember(m_hourColor, color);
}

void TAnalogClock::setMinuteColor(const QColor& color)
{
    setColorMember(m_minuteColor, color);
}

void TAnalogClock::setSecondColor(const QColor& color)
{
    setColorMember(m_secondColor, color);
}

void TAnalogClock::setTime(const QTime& time)
{
    m_fixedTime = time;
    update();
}

QTime TAnalogClock::time() const
{
    return m_fixedTime.isValid() ? m_fixedTime : QTime::currentTime();
}

void TAnalogClock::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_ticker.start();
}

void TAnalogClock::hideEvent(QHideEvent* event)
{
    // A hidden clock costs nothing.
    m_ticker.stop();
    QWidget::hideEvent(event);
}

void TAnalogClock::paintEvent(QPaintEvent* /*event*/)
{
    const int side = std::min(width(), height());
    if (side < 4)
        return;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    // Drawn on a face of radius 100, twelve o'clock up.
    painter.scale(side / 200.0, side / 200.0);

    painter.setPen(QPen(m_penColor, 3));
    painter.setBrush(m_color);
    painter.drawEllipse(QPointF(0, 0), 97, 97);

    for (int mark = 0; mark < 60; ++mark) {
        const bool hour = mark % 5 == 0;
        painter.setPen(QPen(m_penColor, hour ? 4 : 1.5, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(QPointF(0, hour ? -80 : -86), QPointF(0, -92));
        painter.rotate(6);
    }

    const QTime now = time();
    const qreal seconds = now.second();
    const qreal minutes = now.minute() + seconds / 60;
    const qreal hours = now.hour() % 12 + minutes / 60;

    // A tapered hand from a little behind the centre to length, turned by angle degrees.
    const auto hand = [&painter](qreal angle, qreal length, qreal halfWidth, const QColor& colour) {
        QPainterPath shape;
        shape.moveTo(-halfWidth, 12);
        shape.lineTo(halfWidth, 12);
        shape.lineTo(halfWidth * 0.5, -length);
        shape.lineTo(-halfWidth * 0.5, -length);
        shape.closeSubpath();
        painter.save();
        painter.rotate(angle);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawPath(shape);
        painter.restore();
    };
    hand(hours * 30, 52, 7, m_hourColor);
    hand(minutes * 6, 76, 5, m_minuteColor);
    hand(seconds * 6, 86, 1.5, m_secondColor);

    painter.setPen(Qt::NoPen);
    painter.setBrush(m_penColor);
    painter.drawEllipse(QPointF(0, 0), 4, 4);
}
