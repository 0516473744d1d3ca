#pragma once

#include <QColor>
#include <QTime>
#include <QTimer>
#include <QWidget>

// An analog clock with hour, minute and second hands. It follows the current
// time, redrawn every second while it is visible, unless a fixed time is set.
class TAnalogClock : public QWidget
{
    Q_OBJECT
public:
    explicit TAnalogClock(QWidget* parent = nullptr);

    // The face colour.
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    // The rim and the hour marks.
    QColor penColor() const { return m_penColor; }
    void setPenColor(const QColor& color);
    QColor hourColor() const { return m_hourColor; }
    void setHourColor(const QColor& color);
    QColor minuteColor() const { return m_minuteColor; }
    void setMinuteColor(const QColor& color);
    QColor secondColor() const { return m_secondColor; }
    void setSecondColor(const QColor& color);

    // Shows a fixed time; an invalid time goes back to the current time.
    void setTime(const QTime& time);
    // The time the hands show.
    QTime time() const;

    QSize sizeHint() const override { return {70, 68}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setColorMember(QColor& member, const QColor& color);

    QColor m_color;
    QColor m_penColor = QColor(0x00, 0x80, 0x80);
    QColor m_hourColor = QColor(0x00, 0x00, 0xff);
    QColor m_minuteColor = QColor(0x00, 0x00, 0x80);
    QColor m_secondColor = QColor(0xc6, 0xc6, 0xc6);
    QTime m_fixedTime;
    QTimer m_ticker;
};
