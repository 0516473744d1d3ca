/*
 * Checks a vertical colour gradient by rendering the widget into an image of a chosen size and
 * reading rows back. Expected values follow a linear mix per component, where the share of the top
 * colour is the number of rows below divided by height - 1. The last test renders one widget at
 * two sizes to show that the gradient is spread anew.
 */
#include "platform/gradient.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

QImage renderGradient(TGradient& gradient, QSize size)
{
    gradient.resize(size);
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    gradient.render(&image);
    return image;
}

TEST(Gradient, DefaultRunsFromBlueAtTheTopToBlackAtTheBottom)
{
    TGradient gradient;
    // With 256 rows every step of the blue component is exactly one row.
    const QImage image = renderGradient(gradient, {40, 256});
    for (int y = 0; y < image.height(); ++y) {
        for (int x : {0, 39}) {
            // Both edge columns are read to show that the colour spans the full width. The
            // assertion ends the test at the first wrong row instead of reporting hundreds.
            ASSERT_EQ(image.pixelColor(x, y), QColor(0, 0, 255 - y)) << "row " << y << " x " << x;
        }
    }
}

// The colours stand in the order in which setColors takes them, bottom first; row counts from 0 at
// the top.
struct GradientRow
{
    const char* name;
    QColor bottom;
    QColor top;
    int height;
    int row;
    QColor expected;
};

// Names the case in failure reports instead of dumping its bytes.
void PrintTo(const GradientRow& c, std::ostream* out)
{
    *out << c.name;
}

class GradientRows : public ::testing::TestWithParam<GradientRow>
{};

TEST_P(GradientRows, EachRowIsInterpolatedPerComponent)
{
    const GradientRow& c = GetParam();
    TGradient gradient;
    gradient.setColors(c.bottom, c.top);
    const QImage image = renderGradient(gradient, {7, c.height});
    for (int x = 0; x < image.width(); ++x)
        EXPECT_EQ(image.pixelColor(x, c.row), c.expected) << "x " << x;
}

// Row 25 of 101 lies 75/100 of the way up: red 10 + 240 * 0.75 = 190, green 200 - 180 * 0.75 = 65,
// blue 30 + 100 * 0.75 = 105. In the row of halves, 0.5, 1.5 and 127.5 become 1, 2 and 128. A
// single row would make the divisor 0, and the bottom colour is expected there.
INSTANTIATE_TEST_SUITE_P(
    Gradient, GradientRows,
    ::testing::Values(GradientRow{"TopRowIsTheTopColour", QColor(10, 200, 30), QColor(250, 20, 130),
                                  101, 0, QColor(250, 20, 130)},
                      GradientRow{"BottomRowIsTheBottomColour", QColor(10, 200, 30),
                                  QColor(250, 20, 130), 101, 100, QColor(10, 200, 30)},
                      GradientRow{"MiddleRowIsTheMean", QColor(10, 200, 30), QColor(250, 20, 130),
                                  101, 50, QColor(130, 110, 80)},
                      GradientRow{"QuarterFromTheTop", QColor(10, 200, 30), QColor(250, 20, 130),
                                  101, 25, QColor(190, 65, 105)},
                      // Row 100 of 301 lies 200/300 of the way up: 255 * 2 / 3 = 170.
                      GradientRow{"DefaultColoursAtAnotherHeight", QColor(0, 0, 0),
                                  QColor(0, 0, 255), 301, 100, QColor(0, 0, 170)},
                      GradientRow{"HalvesRoundAwayFromTheBottomColour", QColor(0, 0, 0),
                                  QColor(1, 3, 255), 3, 1, QColor(1, 2, 128)},
                      GradientRow{"SingleRowShowsTheBottomColour", QColor(1, 2, 3), QColor(4, 5, 6),
                                  1, 0, QColor(1, 2, 3)}),
    [](const ::testing::TestParamInfo<GradientRow>& row) { return std::string(row.param.name); });

} // namespace

TEST(Gradient, FollowsItsSize)
{
    TGradient gradient;
    renderGradient(gradient, {20, 20});
    // The same widget grows from 20 to 300 rows; a gradient kept from the first size would not end
    // in black at row 299.
    const QImage image = renderGradient(gradient, {20, 300});
    EXPECT_EQ(image.pixelColor(5, 0), QColor(0, 0, 255));
    EXPECT_EQ(image.pixelColor(5, 299), QColor(0, 0, 0));
}
