#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <vector>

// A paint box that repeats one picture over its whole area, anchored at its
// lower left corner. Without a picture it shows its name and version.
class TTiledBitmap : public QWidget
{
    Q_OBJECT
public:
    explicit TTiledBitmap(QWidget* parent = nullptr);

    QString AAVersion() const { return m_version; }

    // Distance of the upper edge from the parent's upper client edge.
    int top() const { return y(); }
    void setTop(int top) { move(x(), top); }

    const QPixmap& BitMap() const { return m_bitmap; }
    // The current picture changes nothing; none (or an empty picture) brings
    // back the state of a new control, size included; any other is copied.
    void setBitMap(const QPixmap* bitmap);
    void setBitMap(const QPixmap& bitmap) { setBitMap(&bitmap); }

    // Where the tiles are drawn, in widget coordinates, uncut: the last
    // column and the top row reach past the right and upper edges.
    std::vector<QRect> tileRects() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setDefaults();

    QPixmap m_bitmap;
    QString m_version;
};
