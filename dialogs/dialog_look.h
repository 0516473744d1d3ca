#pragma once

#include <QColor>
#include <QString>
#include <QStyledItemDelegate>

#include <cstdint>
#include <string_view>

class QKeyEvent;
class QWidget;

// What the four dialogs share of their look and their keys.

// Places a widget by the y of its lower edge, as the dialogs' layouts give
// labels that keep their own height. A width below 0 keeps the widget's own.
void placeByLowerEdge(QWidget* widget, int left, int lowerEdge, int width = -1);

// Fills the widget's background with the colour, for itself and for the
// children that show their parent's background.
void setBackground(QWidget* widget, const QColor& colour);
// The colour of the widget's text (labels and edit fields alike).
void setTextColour(QWidget* widget, const QColor& colour);
// A colour value of the program (0x00RRGGBB or a system colour) as a colour.
QColor colourOf(std::uint32_t value);

// Cuts a text that does not fit at its start: the end of a folder path says
// more than its beginning.
class ElideStartDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// A tree text for the screen: UTF-8, or Latin-1 as the old 8-bit tree files hold it.
QString treeText(std::string_view text);

// Moves a window so that it is centred on its screen.
void centreOnScreen(QWidget* window);

// The main Enter key or the keypad's Enter key, with whatever modifiers.
bool isEnterKey(const QKeyEvent& key);
// An Enter that confirms: the main Enter alone, the keypad's Enter alone or
// with Shift. Every other modifier combination makes it an Enter that does nothing.
bool isConfirmingEnter(const QKeyEvent& key);

class QLineEdit;

// QDialog hands its focus widget a Tab focus-in on every showing, and a line
// edit answers that by selecting its whole text. The dialogs decide the
// selection themselves: this keeps a field's selection and cursor across it.
class KeptSelection
{
public:
    explicit KeptSelection(QLineEdit* field);
    void restore() const;

private:
    QLineEdit* m_field;
    int m_start;
    int m_length;
    int m_cursor;
};
