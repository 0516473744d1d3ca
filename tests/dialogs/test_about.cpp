/*
 * Drives the about box with simulated keys and clicks, and checks the tiling control by its
 * planned rectangles and its painted pixels. The box's tests share a fixture that shows the
 * dialog, records the addresses it asks to open and spies on its finished signal, so that a result
 * is checked together with how often the box closed. A layout test measures labels in three
 * dialogs that are never shown. The tiling tests use a picture with marked corners, which reveals
 * where a tile begins and ends.
 */
#include "dialogs/TILEMAP.h"
#include "dialogs/wn_about.h"
#include "dialogs/wn_editline.h"
#include "dialogs/wn_editwww.h"
#include "tree/linktree.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class AboutBox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Stands in for the browser: an address ends up in the list and nothing is opened.
        about.OnOpenAddress = [this](const QString& address) { opened.push_back(address); };
        about.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&about));
    }
    // Keys go to the widget that has the focus, as they would for a user, or to the box itself
    // when none has. The cast is needed because this method is const and the key functions want a
    // plain pointer.
    QWidget* focus() const
    {
        QWidget* widget = QApplication::focusWidget();
        return widget ? widget : const_cast<TFM_About*>(&about);
    }

    TFM_About about;
    // Must stay below about: members are built in this order, and the spy connects to the finished
    // dialog object.
    QSignalSpy finished{&about, &QDialog::finished};
    std::vector<QString> opened;
};

} // namespace

TEST_F(AboutBox, EnterClosesItOnceWithTheConfirmResult)
{
    QTest::keyClick(focus(), Qt::Key_Return);
    // Exactly one signal: the key must not close the box once through the button and again through
    // the dialog.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), mrConfirm);
    EXPECT_FALSE(about.isVisible());

    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&about));
    // The Enter key of the number pad has its own key code. The spy keeps counting across both
    // showings, hence 2 below.
    QTest::keyClick(focus(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(finished.count(), 2);
    EXPECT_EQ(about.result(), mrConfirm);
}

TEST_F(AboutBox, EscapeAndClosingTheWindowAbort)
{
    QTest::keyClick(focus(), Qt::Key_Escape);
    EXPECT_FALSE(about.isVisible());
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), mrAbort);

    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&about));
    EXPECT_TRUE(about.close());
    ASSERT_EQ(finished.count(), 2);
    EXPECT_EQ(finished.at(1).at(0).toInt(), mrAbort);
}

TEST_F(AboutBox, TheOkMnemonicConfirms)
{
    QTest::keyClick(focus(), Qt::Key_O, Qt::AltModifier);
    // A mnemonic clicks the button the animated way, a moment later.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !about.isVisible(); }));
    EXPECT_EQ(about.result(), mrConfirm);
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(AboutBox, DoubleClickOnASiteLabelOpensItsCaptionAndKeepsTheBoxOpen)
{
    const struct
    {
        QLabel* label;
        bool doubleClick;
        std::vector<QString> opened;
    } cases[] = {
        {about.Label1, true, {QLatin1String(MakerSiteAddress)}},
        {about.Label2, true, {QLatin1String(HomePageAddress)}},
        {about.Label3, true, {}}, // the e-mail address
        {about.Label1, false, {}},
        {about.Version, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label->text().toStdString() + (c.doubleClick ? " double" : " single"));
        // The list collects over all cases, so it is emptied before each one.
        opened.clear();
        if (c.doubleClick)
            QTest::mouseDClick(c.label, Qt::LeftButton);
        else
            QTest::mouseClick(c.label, Qt::LeftButton);
        EXPECT_EQ(opened, c.opened);
        EXPECT_TRUE(about.isVisible());
        EXPECT_EQ(finished.count(), 0);
    }
}

TEST_F(AboutBox, TheMakersAddressesShowWhole)
{
    for (QLabel* label : {about.Label1, about.Label2}) {
        SCOPED_TRACE(label->text().toStdString());
        const QRect room = label->parentWidget()->contentsRect();
        // A label narrower than its text in its own font would cut the address off.
        EXPECT_GE(label->width(), QFontMetrics(label->font()).horizontalAdvance(label->text()));
        EXPECT_TRUE(room.contains(label->geometry())) << label->geometry().right();
    }
    EXPECT_EQ(about.Label2->text(), QLatin1String(HomePageAddress));
}

TEST_F(AboutBox, ShowsTheVersionTheStatusLineAndVersionOptionShow)
{
    // The status line says V1.02 and --version the project's version: one number.
    EXPECT_EQ(about.Version->text(), QStringLiteral("Version  1.02"));
}

TEST_F(AboutBox, ASenderThatIsNoLabelIsIgnored)
{
    // Neither a button nor a null sender has a caption to open.
    about.Label1OnDblClick(about.OkButton);
    about.Label1OnDblClick(nullptr);
    EXPECT_TRUE(opened.empty());
    about.OnOpenAddress = nullptr;
    about.Label1OnDblClick(about.Label1); // no browser routine set: nothing to run
}

TEST_F(AboutBox, OkButtonIsTheDefaultAndCentred)
{
    EXPECT_TRUE(about.OkButton->isDefault());
    // Compares middles, so the button may change its width as long as it stays centred.
    EXPECT_EQ(about.OkButton->geometry().center().x() - about.rect().center().x(), 0);
    EXPECT_EQ(about.PaintBox1->geometry(), about.rect());
}

TEST(DialogLayout, LabelsRestOnTheirLowerEdges)
{
    TFM_About about;
    TFM_EditLine line;
    TFM_EditNode node;
    // The height of a label depends on the font, so the table fixes the left and the lower edge
    // instead: a Version label 15 pixels high has to start at y = 46 to end at 61.
    const struct
    {
        const char* name;
        QLabel* label;
        int left;
        int lowerEdge;
    } labels[] = {
        {"Version", about.Version, 174, 61},    {"Label1", about.Label1, 175, 94},
        {"Label2", about.Label2, 175, 121},     {"Label3", about.Label3, 175, 146},
        {"EditLine label", line.Label1, 8, 24}, {"EditNode label", node.Label1, 4, 27},
    };
    for (const auto& l : labels) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(l.label->x(), l.left);
        EXPECT_EQ(l.label->y() + l.label->height(), l.lowerEdge);
        // A label without height could still meet the edge above.
        EXPECT_GT(l.label->height(), 0);
    }
}

namespace {

// A picture whose corners tell where each tile went: red at its lower left,
// blue at its upper left, green elsewhere.
QPixmap cornerMarked(int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::green);
    // Pixels count from the top, so y = size - 1 is the lowest row.
    image.setPixel(0, size - 1, qRgb(255, 0, 0));
    image.setPixel(0, 0, qRgb(0, 0, 255));
    return QPixmap::fromImage(image);
}

} // namespace

TEST(TiledBitmap, TilesAreAnchoredAtTheLowerLeftCorner)
{
    TTiledBitmap tiles;
    tiles.setBitMap(cornerMarked(200));
    tiles.resize(448, 291);

    const std::vector<QRect> placed = tiles.tileRects();
    // Tiles reach beyond the control: the third column runs from 400 to 600 in a width of 448, and
    // the upper row starts at 91 - 200 = -109. Cutting them to the control gives what is visible.
    std::vector<QRect> shown;
    for (const QRect& tile : placed)
        shown.push_back(tile.intersected(tiles.rect()));
    // Lower row first, uncut; the upper row keeps 91 pixels, the third column 48.
    EXPECT_EQ(shown, (std::vector<QRect>{{0, 91, 200, 200},
                                         {200, 91, 200, 200},
                                         {400, 91, 48, 200},
                                         {0, 0, 200, 91},
                                         {200, 0, 200, 91},
                                         {400, 0, 48, 91}}));
    // The planned tiles themselves keep the full size; the cutting is left to the painting.
    for (const QRect& tile : placed)
        EXPECT_EQ(tile.size(), QSize(200, 200));

    const QImage painted = tiles.grab().toImage();
    for (int x : {0, 200, 400}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(painted.pixel(x, 290), qRgb(255, 0, 0)); // lower row, lower left
        EXPECT_EQ(painted.pixel(x, 91), qRgb(0, 0, 255));  // lower row, upper left
        // Row 90 is the last of the upper tiles, so their red corner shows, while their blue one
        // lies at -109, outside the control.
        EXPECT_EQ(painted.pixel(x, 90), qRgb(255, 0, 0));  // upper row, cut above
        EXPECT_EQ(painted.pixel(x + 1, 0), qRgb(0, 255, 0));
    }
    EXPECT_EQ(painted.pixel(447, 0), qRgb(0, 255, 0));
}

TEST(TiledBitmap, AnExactFitStillPlacesTheExtraColumnAndRowOutside)
{
    TTiledBitmap tiles;
    tiles.setBitMap(cornerMarked(50));
    tiles.resize(100, 50);
    int outside = 0;
    // Columns are 100 / 50 + 1 = 3 and rows 50 / 50 + 1 = 2, six tiles in all. Two fill the
    // control; the column at x = 100 and the row at y = -50 make up the other four.
    for (const QRect& tile : tiles.tileRects()) {
        if (!tile.intersects(tiles.rect()))
            ++outside;
    }
    EXPECT_EQ(tiles.tileRects().size(), 6u);
    EXPECT_EQ(outside, 4);
}

TEST(TiledBitmap, NoPictureBringsBackTheStateOfANewControl)
{
    const QPixmap texture = cornerMarked(200);
    const QPixmap none;
    // A null pointer and a pointer to an empty picture have to act alike. The cast gives both list
    // items one type, which the loop needs.
    for (const QPixmap* assigned : {static_cast<const QPixmap*>(nullptr), &none}) {
        SCOPED_TRACE(assigned ? "empty picture" : "none");
        TTiledBitmap tiles;
        EXPECT_EQ(tiles.size(), QSize(65, 65));
        EXPECT_EQ(tiles.AAVersion(), QStringLiteral("1.01")); // the control's, not the program's
        tiles.setBitMap(texture);
        tiles.resize(448, 291);

        // Comes before the reset below, since a control that cleared itself first would lose the
        // very picture it was handed.
        tiles.setBitMap(&tiles.BitMap()); // its own picture: nothing happens
        EXPECT_EQ(tiles.size(), QSize(448, 291));
        EXPECT_EQ(tiles.BitMap().size(), QSize(200, 200));

        tiles.setBitMap(assigned);
        EXPECT_EQ(tiles.size(), QSize(65, 65));
        EXPECT_TRUE(tiles.BitMap().isNull());
        EXPECT_TRUE(tiles.tileRects().empty());
    }
}

TEST(TiledBitmap, WithoutAPictureShowsItsNameAndADashedFrame)
{
    TTiledBitmap tiles;
    tiles.resize(240, 100);
    const QImage painted = tiles.grab().toImage();
    auto dark = [&](int x, int y) { return qGray(painted.pixel(x, y)) < 64; };

    int darkOnTop = 0;
    // Counts dark pixels along the upper edge: of 240, more than 80 and fewer than all of them
    // must be dark, whatever the exact length of the dashes.
    for (int x = 0; x < painted.width(); ++x)
        darkOnTop += dark(x, 0) ? 1 : 0;
    EXPECT_GT(darkOnTop, painted.width() / 3);
    EXPECT_LT(darkOnTop, painted.width()); // dashed, not solid

    // The text stands on the line 20 pixels above the lower edge, from x = 20.
    int darkText = 0, darkAboveText = 0;
    // Leaves out the first and last row, where the frame runs. At a height of 100 the text is
    // looked for in rows 60 to 81, around its line at 80, and rows 1 to 54 must be empty; the rows
    // between count for neither.
    for (int y = 1; y < painted.height() - 1; ++y) {
        for (int x = 20; x < 200; ++x) {
            if (!dark(x, y))
                continue;
            if (y >= painted.height() - 40 && y < painted.height() - 18)
                ++darkText;
            else if (y < painted.height() - 45)
                ++darkAboveText;
        }
    }
    EXPECT_GT(darkText, 20);
    EXPECT_EQ(darkAboveText, 0);
}
