/*
 * Covers the translation of stored colour values and font names into Qt colours and fonts, the
 * frame width of a window, and the contrast rules for text. Colour values are looked up in an
 * artificial palette, so results do not depend on the desktop theme. Font tests ask QFontInfo for
 * the face really used where the mapping matters, and the contrast tests use contrastRatio, itself
 * checked against known ratios, to judge what readableOn returns.
 */
#include "platform/systemlook.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

struct ColourCase
{
    const char* name;
    std::uint32_t value;
    QColor expected;
};

// Names the case in failure reports instead of dumping its bytes.
void PrintTo(const ColourCase& c, std::ostream* out)
{
    *out << c.name;
}

// Every role its own colour, so that a wrong role shows.
QPalette distinctPalette()
{
    QPalette palette;
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        // NoRole has a number inside the range of the loop but stands for no colour, so it is
        // passed over.
        if (role == QPalette::NoRole)
            continue;
        // Window is role 10 and becomes (90, 165, 100). The factor 9 keeps the channels in range
        // up to role 28.
        palette.setColor(QPalette::ColorRole(role), QColor(role * 9, 255 - role * 9, 100));
    }
    return palette;
}

QColor roleColour(QPalette::ColorRole role)
{
    return distinctPalette().color(role);
}

class ColourValues : public ::testing::TestWithParam<ColourCase>
{};

TEST_P(ColourValues, MapToTheirColour)
{
    const ColourCase& c = GetParam();
    EXPECT_EQ(colourFromValue(c.value, distinctPalette()), c.expected);
}

// The settings file keeps colour values as signed decimals.
std::uint32_t fromSettings(std::int32_t stored)
{
    // The conversion wraps modulo 2^32, so -2147483643 becomes 0x80000005, with the high bit set
    // as in the other system colours.
    return static_cast<std::uint32_t>(stored);
}

// Plain values hold red in the highest of three bytes: 0xbed4c5 is (190, 212, 197). Values with
// the top bit set name a system colour and resolve through a palette role; an unknown one such as
// 0x80000063 falls back to the window colour.
INSTANTIATE_TEST_SUITE_P(
    SystemLook, ColourValues,
    ::testing::Values(
        ColourCase{"Black", 0x000000, QColor(0, 0, 0)},
        ColourCase{"White", 16777215, QColor(255, 255, 255)},
        ColourCase{"RedInTheHighBits", 0xff0000, QColor(255, 0, 0)},
        ColourCase{"WindowGreen", 0xbed4c5, QColor(190, 212, 197)},
        ColourCase{"WindowBackground", fromSettings(-2147483643), roleColour(QPalette::Base)},
        ColourCase{"WindowText", fromSettings(-2147483640), roleColour(QPalette::Text)},
        ColourCase{"ApplicationWorkspace", colourValue(SystemColour::AppWorkspace),
                   roleColour(QPalette::Window)},
        ColourCase{"ButtonFace", colourValue(SystemColour::ButtonMiddle),
                   roleColour(QPalette::Button)},
        ColourCase{"Highlight", colourValue(SystemColour::HiliteBackground),
                   roleColour(QPalette::Highlight)},
        ColourCase{"WindowFrame", colourValue(SystemColour::WindowFrame),
                   roleColour(QPalette::Shadow)},
        ColourCase{"UnknownSystemColour", 0x80000063, roleColour(QPalette::Window)}),
    [](const ::testing::TestParamInfo<ColourCase>& row) { return std::string(row.param.name); });

} // namespace

TEST(SystemLook, ColourValueOfAColourIsItsRgb)
{
    EXPECT_EQ(valueFromColour(QColor(0x12, 0x34, 0x56)), 0x123456u);
    // The alpha of 0x40 is dropped and does not reach the high byte, where it could be confused
    // with the mark of a system colour.
    EXPECT_EQ(valueFromColour(QColor(0xbe, 0xd4, 0xc5, 0x40)), 0xbed4c5u);
    // A colour given as hue, saturation and value is converted first: hue 240 at full strength is
    // pure blue.
    EXPECT_EQ(valueFromColour(QColor::fromHsv(240, 255, 255)), 0x0000ffu);
    EXPECT_EQ(colourFromValue(valueFromColour(QColor(0x80, 0x00, 0x80))), QColor(0x80, 0x00, 0x80));
}

TEST(SystemLook, SmallSystemVioStaysLegibleInAThinStrip)
{
    // Tiny sizes are not taken literally: the height has a lower bound of 9 pixels as well as an
    // upper one of 13. At 12 points the requested size is kept.
    for (int points : {1, 2, 5}) {
        const QFont font = mapFont(QStringLiteral("System VIO"), points);
        const QFontMetrics metrics(font);
        EXPECT_LE(metrics.height(), 13) << points;
        EXPECT_GE(metrics.height(), 9) << points;
        EXPECT_TRUE(QFontInfo(font).fixedPitch()) << points;
    }
    EXPECT_EQ(mapFont(QStringLiteral("System VIO"), 12).pointSize(), 12);
}

TEST(SystemLook, FacesMapToInstalledFacesOfTheirKind)
{
    // QFontInfo reports the installed face that was matched, whereas QFont::family would only
    // repeat the requested name.
    const auto family = [](const char* face) {
        return QFontInfo(mapFont(QString::fromLatin1(face), 10)).family();
    };
    const QString serif = family("Tms Rmn");
    const QString sans = family("Helv");
    EXPECT_NE(serif, sans);
    EXPECT_EQ(family("Times New Roman Bold"), serif);
    EXPECT_EQ(family("Tms Rmn Bold"), serif);
    EXPECT_EQ(family("WarpSans"), sans);
    EXPECT_NE(family("System VIO"), serif);
    EXPECT_NE(family("System VIO"), sans);

    // For a known face the word Bold turns into a weight, and the family stays the same as without
    // it.
    EXPECT_TRUE(QFontInfo(mapFont(QStringLiteral("Times New Roman Bold"), 10)).bold());
    EXPECT_FALSE(QFontInfo(mapFont(QStringLiteral("Tms Rmn"), 10)).bold());
    EXPECT_EQ(mapFont(QStringLiteral("Tms Rmn"), 10).pointSize(), 10);
    EXPECT_EQ(mapFont(QStringLiteral("WarpSans"), 9).pointSize(), 9);
}

TEST(SystemLook, UnknownFacesAreAskedForAsWritten)
{
    const QFont font = mapFont(QStringLiteral("Nimbus Sans Bold"), 11);
    // An unknown name passes through whole, so Bold remains part of the family and sets no weight.
    EXPECT_EQ(font.family(), QStringLiteral("Nimbus Sans Bold"));
    EXPECT_FALSE(font.bold());
    EXPECT_EQ(font.pointSize(), 11);
}

TEST(SystemLook, SizingBorderIsTheFrameOfTheWindow)
{
    QWidget frameless(nullptr, Qt::FramelessWindowHint);
    frameless.setGeometry(40, 60, 200, 100);
    frameless.show();
    // The frame is known only once the window is on screen, so each measurement waits for that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frameless));
    EXPECT_EQ(sizingBorder(&frameless), QSize(0, 0));

    QWidget window;
    auto* child = new QWidget(&window);
    window.setGeometry(40, 60, 200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A child has no frame of its own and must give the result of the window that contains it.
    EXPECT_EQ(sizingBorder(child), sizingBorder(&window));
    // The offscreen platform pretends to a frame two pixels wide.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        EXPECT_EQ(sizingBorder(&window), QSize(2, 2));
    }
}

TEST(SystemLook, ContrastIsMeasuredAsTheWcagDoes)
{
    // The ratio is (lighter + 0.05) / (darker + 0.05) in relative luminance: 1.05 / 0.05 = 21 for
    // white and black. Pure blue has luminance 0.0722, so against white it gives 1.05 / 0.1222 =
    // 8.59.
    EXPECT_DOUBLE_EQ(contrastRatio(Qt::black, Qt::white), 21.0);
    EXPECT_DOUBLE_EQ(contrastRatio(QColor(0x336699), QColor(0x336699)), 1.0);
    EXPECT_NEAR(contrastRatio(QColor(0x0000ff), Qt::white), 8.59, 0.01);
    EXPECT_NEAR(contrastRatio(QColor(0x777777), Qt::white), 4.48, 0.01);
}

TEST(SystemLook, AColourIsKeptWhereItIsReadableAndShadedWhereNot)
{
    const QColor nearBlack(0x1e1e1e);
    // All four fall short of 4.5 on the near black, blue with about 1.9:1, and reach it on white.
    // QColor ignores the alpha byte of such a number, so they are opaque.
    for (const QRgb colour : {0x0000ffu, 0x008000u, 0x800080u, 0x000000u}) {
        SCOPED_TRACE(colour);
        const QColor readable = readableOn(QColor(colour), nearBlack);
        EXPECT_GE(contrastRatio(readable, nearBlack), 4.5);
        // Readable already on a light face: kept as it is.
        EXPECT_EQ(readableOn(QColor(colour), Qt::white), QColor(colour));
        EXPECT_FALSE(isDark(Qt::white));
    }
    // Light blue, not white: the shade stays a blue.
    const QColor blue = readableOn(QColor(0x0000ff), nearBlack);
    EXPECT_GT(blue.blue(), blue.red());
    EXPECT_EQ(readableOn(QColor(0xff0000), QColor(0x101010)), QColor(0xff0000)); // 4.8:1 already
    // Shading works in both directions: on a white background white has to become darker, while
    // the colours above had to become lighter.
    EXPECT_GE(contrastRatio(readableOn(Qt::white, Qt::white), Qt::white), 4.5);
    EXPECT_TRUE(isDark(nearBlack));
}
