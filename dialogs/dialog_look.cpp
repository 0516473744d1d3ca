/*
 * Helpers that set a widget's place, colours and selection, sort out Enter presses and decode tree
 * text. Apart from KeptSelection, which carries a field's state from its construction to
 * restore(), they keep nothing between calls. The colour helpers change a copy of the widget's
 * palette and set it back, so its other colours stay.
 */
#include "dialogs/dialog_look.h"

#include "platform/systemlook.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QScreen>
#include <QWidget>

void placeByLowerEdge(QWidget* widget, int left, int lowerEdge, int width)
{
    // Sized first, so that a negative width picks up the width of the label's text below.
    if (auto* label = qobject_cast<QLabel*>(widget); label && !label->wordWrap())
        label->adjustSize();
    const QSize hint = widget->sizeHint();
    const int w = width >= 0 ? width : widget->width();
    // With lowerEdge 61 and a hint 16 high, the top lands at 45. A widget without a usable hint
    // keeps its present height.
    const int h = hint.height() > 0 ? hint.height() : widget->height();
    widget->setGeometry(left, lowerEdge - h, w, h);
}

void setBackground(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void setTextColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

QColor colourOf(std::uint32_t value)
{
    return colourFromValue(value);
}

void centreOnScreen(QWidget* window)
{
    const QScreen* screen = window->screen();
    if (!screen)
        return;
    // The frame counts the title bar and borders, and move() places a window by that same frame.
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

bool isEnterKey(const QKeyEvent& key)
{
    return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
}

bool isConfirmingEnter(const QKeyEvent& key)
{
    // The keypad flag tells nothing about what the user holds down.
    const Qt::KeyboardModifiers held = key.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier |
                                                          Qt::AltModifier | Qt::MetaModifier);
    if (key.key() == Qt::Key_Return)
        return held == Qt::NoModifier;
    if (key.key() == Qt::Key_Enter)
        return held == Qt::NoModifier || held == Qt::ShiftModifier;
    return false;
}

void ElideStartDelegate::initStyleOption(QStyleOptionViewItem* option,
                                         const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = Qt::ElideLeft;
}

// Only the pointer is held, so the field must outlive this object.
KeptSelection::KeptSelection(QLineEdit* field)
    : m_field(field), m_start(field->selectionStart()), m_length(field->selectionLength()),
      m_cursor(field->cursorPosition())
{}

void KeptSelection::restore() const
{
    if (m_length <= 0) {
        m_field->deselect();
        m_field->setCursorPosition(m_cursor);
    } else if (m_cursor == m_start) {
        // A cursor at the start means the selection was made backwards, which a negative length
        // restores: start 2, length 3, cursor 2 becomes setSelection(5, -3), ending with the
        // cursor at 2.
        m_field->setSelection(m_start + m_length, -m_length);
    } else {
        m_field->setSelection(m_start, m_length);
    }
}

QString treeText(std::string_view text)
{
    const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    const QString utf8 = QString::fromUtf8(bytes);
    // Bytes that are not valid UTF-8 decode to the replacement character. One such byte, say a
    // lone 0xE9, is enough to have the whole text read as Latin-1.
    return utf8.contains(QChar::ReplacementCharacter) ? QString::fromLatin1(bytes) : utf8;
}
