#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

// A flat button that shows its caption in its own text colour on the colour of
// its parent (or a colour of its own). A "~" in the caption marks the next letter
// as the mnemonic: it is drawn underlined and Alt+letter clicks the button.
class TExplorerButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit TExplorerButton(QWidget* parent = nullptr);
    explicit TExplorerButton(const QString& caption, QWidget* parent = nullptr);

    // The caption as set, "~" included.
    QString caption() const { return m_caption; }
    void setCaption(const QString& caption);
    // The caption as shown: without the mnemonic marker.
    QString displayText() const;

    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor& color);
    // The face colour; an invalid colour (the default) follows the parent's background.
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    // The colour the face is painted in now: the own colour, else the parent's.
    QColor faceColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_caption;
    QColor m_textColor = Qt::black;
    QColor m_color;
};
