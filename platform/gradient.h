#pragma once

#include <QColor>
#include <QWidget>

// A backdrop that runs from one colour at its lower edge to another at its
// upper edge, one horizontal line per pixel row.
class TGradient : public QWidget
{
    Q_OBJECT
public:
    explicit TGradient(QWidget* parent = nullptr);

    QColor bottomColor() const { return m_bottom; }
    QColor topColor() const { return m_top; }
    void setColors(const QColor& bottom, const QColor& top);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor rowColor(int y) const;

    QColor m_bottom = QColor(0x00, 0x00, 0x00);
    QColor m_top = QColor(0x00, 0x00, 0xff);
};
