#pragma once

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QSize>
#include <QString>

#include <cstdint>

class QWidget;

// The fonts the program names are faces of its original system. mapFont picks
// the nearest installed face; the caller keeps the face name as written (it is
// what the settings file holds). Names not in the table are used as written.
// "System VIO" gets a fixed pixel size for small point sizes, so that its
// QFont::pointSize() is -1: keep the point size the font was asked for as well.
QFont mapFont(const QString& faceName, int pointSize);

// A colour value is 0x00RRGGBB, or systemColourFlag plus a system colour number.
inline constexpr std::uint32_t systemColourFlag = 0x80000000u;

// The system colour numbers, in the order of the original system's colour table.
enum class SystemColour : std::uint32_t
{
    ScrollBar = 0,
    Background = 1,
    ActiveTitle = 2,
    InactiveTitle = 3,
    Menu = 4,
    Window = 5,
    WindowFrame = 6,
    MenuText = 7,
    WindowText = 8,
    TitleText = 9,
    ActiveBorder = 10,
    InactiveBorder = 11,
    AppWorkspace = 12,
    HelpBackground = 13,
    HelpText = 14,
    HelpHilite = 15,
    WindowStaticText = 16,
    OutputText = 17,
    ActiveTitleText = 18,
    InactiveTitleText = 19,
    ActiveTitleTextBackground = 20,
    InactiveTitleTextBackground = 21,
    HiliteBackground = 22,
    HiliteForeground = 23,
    DialogBackground = 24,
    IconText = 25,
    Shadow = 26,
    TitleBottom = 27,
    ButtonDefault = 28,
    ButtonDark = 29,
    ButtonMiddle = 30,
    ButtonLight = 31,
    FieldBackground = 32,
    PageBackground = 33,
    MenuHiliteBackground = 34,
    MenuHilite = 35,
    MenuDisabledText = 36,
    EntryField = 37,
};

constexpr std::uint32_t colourValue(SystemColour colour)
{
    return systemColourFlag | static_cast<std::uint32_t>(colour);
}

// The palette role a system colour is shown in; unknown numbers give the window colour.
QPalette::ColorRole systemColourRole(std::uint32_t number);
QColor colourFromValue(std::uint32_t value, const QPalette& palette = QApplication::palette());
// Always an RGB value: system colours are resolved by the time a QColor exists.
std::uint32_t valueFromColour(const QColor& colour);

// The contrast ratio of two colours as the WCAG measures it: 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);
// Whether light text stands out more on the colour than dark text.
bool isDark(const QColor& background);
// The colour wanted, when it stands out from the background by `ratio`;
// otherwise the least lighter or darker shade of it that does (a dark
// desktop turns navy text light blue), or black or white at the last.
QColor readableOn(const QColor& wanted, const QColor& background, double ratio = 4.5);

// The width of the left and the height of the lower frame border of the window
// that holds widget, as the window system reports them; 0 without a frame.
QSize sizingBorder(const QWidget* widget);
