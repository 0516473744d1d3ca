#pragma once

#include <QColor>
#include <QString>

class Modals;
class QWidget;

// The colour dialog as the colour commands use it: it opens on the colour
// chosen last and reports whether the user picked a different one.
class TColorWheel
{
public:
    static constexpr int maxTitleLength = 128;

    QString dlgTitle() const { return m_title; }
    // Longer titles are cut to maxTitleLength characters.
    void setDlgTitle(const QString& title);

    QColor color() const { return m_color; }
    void setColor(const QColor& color) { m_color = color; }

    // Runs the dialog modally through modals, opening on color(). True only when
    // the dialog was accepted with a colour other than the one it opened on;
    // color() is then the new colour.
    bool execute(QWidget* parent, Modals& modals);

private:
    QString m_title;
    QColor m_color = QColor(0xcc, 0xcc, 0xcc);
};
