/*
 * Tests a flat push button whose caption marks its mnemonic with a tilde. The caption table checks
 * how the text is split into shown text and shortcut. The drawing tests render the button into an
 * image through renderCaption and examine pixels, comparing two renderings where only the
 * underline may differ. The last test sends real key presses to an active window and counts
 * clicks.
 */
#include "platform/explorerbutton.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QKeySequence>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The caption is what the caller sets, tilde included; shown is the text without the marker, and
// an empty shortcut means that no mnemonic is expected.
struct CaptionCase
{
    const char* name;
    const char* caption;
    const char* shown;
    QKeySequence shortcut;
};

// Names the case in failure reports instead of dumping its bytes.
void PrintTo(const CaptionCase& c, std::ostream* out)
{
    *out << c.name;
}

class ExplorerButtonCaptions : public ::testing::TestWithParam<CaptionCase>
{};

TEST_P(ExplorerButtonCaptions, TildeMarksTheMnemonicAndIsNotShown)
{
    const CaptionCase& c = GetParam();
    TExplorerButton button;
    button.setCaption(QString::fromUtf8(c.caption));
    // The getter returns the caption with its tilde; only displayText drops it.
    EXPECT_EQ(button.caption(), QString::fromUtf8(c.caption));
    EXPECT_EQ(button.displayText(), QString::fromUtf8(c.shown));
    EXPECT_EQ(button.shortcut(), c.shortcut);
}

// The letter after the tilde gives the shortcut whatever its case, so "E~xit" yields Alt+X. An
// ampersand, which Qt normally takes as the mnemonic marker, must stay visible and give no
// shortcut: "R&D ~go" answers to Alt+G, not Alt+D. A tilde at the end has no letter to mark and
// simply vanishes.
INSTANTIATE_TEST_SUITE_P(
    ExplorerButton, ExplorerButtonCaptions,
    ::testing::Values(CaptionCase{"Exit", "E~xit", "Exit", QKeySequence(Qt::ALT | Qt::Key_X)},
                      CaptionCase{"FirstLetter", "~Ok", "Ok", QKeySequence(Qt::ALT | Qt::Key_O)},
                      CaptionCase{"NoMnemonic", "Open All", "Open All", QKeySequence()},
                      CaptionCase{"AmpersandIsPlainText", "R&D ~go", "R&D go",
                                  QKeySequence(Qt::ALT | Qt::Key_G)},
                      CaptionCase{"TrailingTildeMarksNothing", "End~", "End", QKeySequence()}),
    [](const ::testing::TestParamInfo<CaptionCase>& row) { return std::string(row.param.name); });

const QColor panelColour(0xe0, 0xe0, 0xd0);
const QColor green(0x00, 0x80, 0x00);

// A button on a coloured panel, as in the tool strip, rendered on its own.
QImage renderCaption(const QString& caption, bool down = false)
{
    // Declared before the button so that it is destroyed after it. The other way round the panel
    // would delete its child, which lives on the stack.
    QWidget panel;
    QPalette palette = panel.palette();
    palette.setColor(QPalette::Window, panelColour);
    panel.setPalette(palette);
    TExplorerButton button(caption, &panel);
    // The underline test measures with the same face and pixel size, so a change here must be made
    // there too.
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(14);
    button.setFont(font);
    button.setTextColor(green);
    button.setGeometry(0, 0, 80, 22);
    button.setDown(down);
    QImage image(button.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    button.render(&image);
    return image;
}

// Returns the smallest rectangle around all pixels that differ, or an empty one for equal images.
// Both images must have the same size, since the loops follow the first.
QRect differingPixels(const QImage& a, const QImage& b)
{
    QRect bounds;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

} // namespace

TEST(ExplorerButton, IsFlatInTheParentsColourWithTextInItsOwnColour)
{
    const QImage image = renderCaption(QStringLiteral("Exit"));
    int textPixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Only pixels fully covered by a glyph match exactly; blended edges do not count.
            if (c == green)
                ++textPixels;
            // No frame, no bevel: every pixel is the face, the text colour or a blend of both.
            const bool between = std::min(green.red(), panelColour.red()) <= c.red() &&
                                 c.red() <= std::max(green.red(), panelColour.red()) &&
                                 std::min(green.blue(), panelColour.blue()) <= c.blue() &&
                                 c.blue() <= std::max(green.blue(), panelColour.blue());
            // A white bevel line, for example, has red 255, above the panel's 224, and fails here.
            ASSERT_TRUE(between) << x << "," << y;
        }
    }
    EXPECT_EQ(image.pixelColor(0, 0), panelColour);
    EXPECT_EQ(image.pixelColor(79, 21), panelColour);
    EXPECT_GT(textPixels, 10);
}

TEST(ExplorerButton, PressedFaceStaysFlatAndLeansToTheTextColour)
{
    const QImage image = renderCaption(QStringLiteral("Exit"), true);
    const QColor corner = image.pixelColor(0, 0);
    EXPECT_NE(corner, panelColour);
    // The pressed face must be a true mixture: its red lies strictly between the text's 0 and the
    // panel's 224.
    EXPECT_LT(corner.red(), panelColour.red());
    EXPECT_GT(corner.red(), green.red());
    // One colour from edge to edge: no bevel.
    EXPECT_EQ(image.pixelColor(79, 21), corner);
    EXPECT_EQ(image.pixelColor(79, 0), corner);
    EXPECT_EQ(image.pixelColor(0, 21), corner);
}

TEST(ExplorerButton, OwnColourReplacesTheParents)
{
    QWidget panel;
    TExplorerButton button(QStringLiteral("Kill"), &panel);
    // The panel is left with its default palette, so this colour can only come from the button.
    button.setColor(QColor(0x40, 0x50, 0x60));
    button.resize(40, 16);
    QImage image(button.size(), QImage::Format_RGB32);
    button.render(&image);
    EXPECT_EQ(image.pixelColor(0, 0), QColor(0x40, 0x50, 0x60));
}

TEST(ExplorerButton, UnderlinesTheMnemonicLetterOnly)
{
    const QImage plain = renderCaption(QStringLiteral("Exit"));
    const QImage underX = renderCaption(QStringLiteral("E~xit"));
    const QImage underE = renderCaption(QStringLiteral("~Exit"));

    // The same glyphs in the same places: only the underline differs.
    const QRect lineX = differingPixels(plain, underX);
    const QRect lineE = differingPixels(plain, underE);
    // Without a difference the rectangles are empty and the measurements below would mean nothing.
    ASSERT_FALSE(lineX.isEmpty());
    ASSERT_FALSE(lineE.isEmpty());
    EXPECT_LE(lineX.height(), 2);
    EXPECT_EQ(lineX.top(), lineE.top());

    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(14);
    const QFontMetrics metrics(font);
    const int advance = metrics.horizontalAdvance(QLatin1Char('x'));
    // The underline is as wide as its letter, give or take one pixel of rounding.
    EXPECT_NEAR(lineX.width(), advance, 1);
    // The x follows the E, so its underline must start one E advance further to the right.
    EXPECT_NEAR(lineX.left() - lineE.left(), metrics.horizontalAdvance(QLatin1Char('E')), 1);
    // Below the letters, in the text colour.
    EXPECT_GT(lineX.top(), underX.height() / 2);
    EXPECT_EQ(underX.pixelColor(lineX.center().x(), lineX.top()), green);
}

TEST(ExplorerButton, AltAndTheMnemonicLetterClicksIt)
{
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    // The window owns both buttons and deletes them when it goes out of scope.
    auto* open = new TExplorerButton(QStringLiteral("Open All"), &window);
    auto* exit = new TExplorerButton(QStringLiteral("E~xit"), &window);
    layout->addWidget(open);
    layout->addWidget(exit);
    window.show();
    window.activateWindow();
    // Qt delivers shortcuts only in the active window, so the key presses below would do nothing
    // without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QSignalSpy exitClicks(exit, &QAbstractButton::clicked);
    QSignalSpy openClicks(open, &QAbstractButton::clicked);
    // Alt+E comes first to show that the first letter of "E~xit" is no mnemonic; a click from it
    // would be counted too.
    QTest::keyClick(&window, Qt::Key_E, Qt::AltModifier);
    QTest::keyClick(&window, Qt::Key_X, Qt::AltModifier);
    // The click may arrive through the event loop after the key press, so the count is polled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return exitClicks.count() == 1; }, 2000));
    EXPECT_EQ(openClicks.count(), 0);

    // Without the tilde the shortcut must be gone, so the count stays at 1 after the same key
    // press.
    exit->setCaption(QStringLiteral("Exit"));
    QTest::keyClick(&window, Qt::Key_X, Qt::AltModifier);
    // The absence of a click cannot be polled for, so a fixed time is given for a stray one to
    // arrive.
    QTest::qWait(300);
    EXPECT_EQ(exitClicks.count(), 1);
}
