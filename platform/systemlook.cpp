#include "platform/systemlook.h"

#include "platform/windowframe.h"

#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Faces the original system showed alike map to one list of installed
// families, tried in order, so they look alike here too whatever fonts a
// machine has. DejaVu comes first: Qt's own packages bring it everywhere.
const QStringList& serifFamilies()
{
    static const QStringList families{
        QStringLiteral("DejaVu Serif"), QStringLiteral("Liberation Serif"),
        QStringLiteral("Nimbus Roman"), QStringLiteral("Times New Roman")};
    return families;
}

const QStringList& sansFamilies()
{
    static const QStringList families{QStringLiteral("DejaVu Sans"),
                                      QStringLiteral("Liberation Sans"),
                                      QStringLiteral("Nimbus Sans"), QStringLiteral("Arial")};
    return families;
}

const QStringList& monoFamilies()
{
    static const QStringList families{
        QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
        QStringLiteral("Nimbus Mono PS"), QStringLiteral("Courier New")};
    return families;
}

struct FaceMapping
{
    QLatin1String face;
    QFont::StyleHint hint;
    const QStringList& (*families)();
};

const FaceMapping* findFace(const QString& faceName)
{
    static const std::array<FaceMapping, 9> faces{{
        {QLatin1String("Tms Rmn"), QFont::Serif, serifFamilies},
        {QLatin1String("Times New Roman"), QFont::Serif, serifFamilies},
        {QLatin1String("Helv"), QFont::SansSerif, sansFamilies},
        {QLatin1String("Helvetica"), QFont::SansSerif, sansFamilies},
        {QLatin1String("WarpSans"), QFont::SansSerif, sansFamilies},
        {QLatin1String("System Proportional"), QFont::SansSerif, sansFamilies},
        {QLatin1String("System VIO"), QFont::Monospace, monoFamilies},
        {QLatin1String("System Monospaced"), QFont::Monospace, monoFamilies},
        {QLatin1String("Courier"), QFont::Monospace, monoFamilies},
    }};
    for (const FaceMapping& mapping : faces) {
        if (faceName.compare(mapping.face, Qt::CaseInsensitive) == 0)
            return &mapping;
    }
    return nullptr;
}

// The original system's small "System VIO" sizes are bitmap cells a few points
// high; taken literally they would be unreadable, so they get the smallest size
// that still reads well and fits a 13 pixel strip.
constexpr int smallVioBelowPoints = 8;
constexpr int smallVioPixels = 9;

} // namespace

QFont mapFont(const QString& faceName, int pointSize)
{
    QString base = faceName.trimmed();
    bool bold = false;
    bool italic = false;
    // "Tms Rmn Bold", "Helv Italic" and the like name a style of a known face.
    for (bool found = true; found;) {
        found = false;
        if (base.endsWith(QLatin1String(" Bold"), Qt::CaseInsensitive)) {
            bold = found = true;
            base.chop(5);
        } else if (base.endsWith(QLatin1String(" Italic"), Qt::CaseInsensitive)) {
            italic = found = true;
            base.chop(7);
        }
    }

    QFont font;
    const FaceMapping* mapping = findFace(base);
    if (mapping) {
        font.setFamilies(mapping->families());
        font.setStyleHint(mapping->hint);
        if (mapping->hint == QFont::Monospace)
            font.setFixedPitch(true);
        font.setBold(bold);
        font.setItalic(italic);
    } else if (!faceName.isEmpty()) {
        font.setFamily(faceName);
    }

    if (mapping && mapping->face == QLatin1String("System VIO") &&
        pointSize < smallVioBelowPoints) {
        font.setPixelSize(smallVioPixels);
        font.setHintingPreference(QFont::PreferFullHinting);
    } else if (pointSize > 0) {
        font.setPointSize(pointSize);
    }
    return font;
}

QPalette::ColorRole systemColourRole(std::uint32_t number)
{
    using S = SystemColour;
    switch (static_cast<SystemColour>(number)) {
    case S::ScrollBar:
        return QPalette::Button;
    case S::Background:
        return QPalette::Dark;
    case S::ActiveTitle:
    case S::ActiveTitleTextBackground:
    case S::HiliteBackground:
    case S::MenuHiliteBackground:
        return QPalette::Highlight;
    case S::InactiveTitle:
    case S::InactiveTitleTextBackground:
    case S::ActiveBorder:
    case S::TitleBottom:
        return QPalette::Mid;
    case S::InactiveBorder:
        return QPalette::Midlight;
    // The application workspace lies behind panels of coloured text: the
    // window colour keeps that text readable in any theme.
    case S::AppWorkspace:
    case S::Menu:
    case S::DialogBackground:
        return QPalette::Window;
    case S::Window:
    case S::FieldBackground:
    case S::PageBackground:
    case S::EntryField:
        return QPalette::Base;
    case S::WindowFrame:
    case S::Shadow:
    case S::ButtonDefault:
        return QPalette::Shadow;
    case S::MenuText:
    case S::WindowStaticText:
    case S::InactiveTitleText:
    case S::IconText:
        return QPalette::WindowText;
    case S::WindowText:
    case S::OutputText:
        return QPalette::Text;
    case S::TitleText:
    case S::ActiveTitleText:
    case S::HiliteForeground:
    case S::MenuHilite:
        return QPalette::HighlightedText;
    case S::HelpBackground:
        return QPalette::ToolTipBase;
    case S::HelpText:
        return QPalette::ToolTipText;
    case S::HelpHilite:
        return QPalette::Link;
    case S::ButtonDark:
        return QPalette::Dark;
    case S::ButtonMiddle:
        return QPalette::Button;
    case S::ButtonLight:
        return QPalette::Light;
    case S::MenuDisabledText:
        return QPalette::PlaceholderText;
    }
    return QPalette::Window;
}

QColor colourFromValue(std::uint32_t value, const QPalette& palette)
{
    if (value & systemColourFlag)
        return palette.color(systemColourRole(value & ~systemColourFlag));
    return QColor::fromRgb(static_cast<QRgb>(value & 0x00ffffffu));
}

std::uint32_t valueFromColour(const QColor& colour)
{
    return static_cast<std::uint32_t>(colour.rgb()) & 0x00ffffffu;
}

namespace {

double luminance(const QColor& colour)
{
    auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

} // namespace

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool isDark(const QColor& background)
{
    return contrastRatio(Qt::white, background) > contrastRatio(Qt::black, background);
}

QColor readableOn(const QColor& wanted, const QColor& background, double ratio)
{
    if (contrastRatio(wanted, background) >= ratio)
        return wanted;
    // Towards white on a dark background, towards black on a light one.
    const QColor end = isDark(background) ? QColor(Qt::white) : QColor(Qt::black);
    for (int step = 1; step <= 20; ++step) {
        const double share = step / 20.0;
        const QColor shade = QColor::fromRgbF(
            static_cast<float>(wanted.redF() + (end.redF() - wanted.redF()) * share),
            static_cast<float>(wanted.greenF() + (end.greenF() - wanted.greenF()) * share),
            static_cast<float>(wanted.blueF() + (end.blueF() - wanted.blueF()) * share));
        if (contrastRatio(shade, background) >= ratio)
            return shade;
    }
    return end;
}

QSize sizingBorder(const QWidget* widget)
{
    if (!widget)
        return {0, 0};
    const QMargins frame = frameMarginsOf(*widget->window());
    return {std::max(frame.left(), 0), std::max(frame.bottom(), 0)};
}
