/*
 * Asks for named pictures at given sizes and judges them by pixel statistics instead of stored
 * reference images. The table checks size, opacity and variety of colour for each picture;
 * separate tests check the direction of the arrows, the seams and tone of the texture, and the
 * null result for an unknown name.
 */
#include "platform/artwork.h"

#include <QImage>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

struct Picture
{
    const char* name;
    int size;
    bool opaque;
};

// Names the case in failure reports instead of dumping its bytes.
void PrintTo(const Picture& c, std::ostream* out)
{
    *out << c.name;
}

class Artwork : public ::testing::TestWithParam<Picture>
{};

TEST_P(Artwork, DrawsAPictureOfTheGivenSize)
{
    const Picture& p = GetParam();
    const QImage image = artwork(QString::fromLatin1(p.name), {p.size, p.size})
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32);
    // Stops here on a wrong size, since the counts below are compared with an area computed from
    // the requested one.
    ASSERT_EQ(image.size(), QSize(p.size, p.size));

    int solid = 0;
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) == 255)
                ++solid;
            // Colours are counted with their alpha, so a clear background adds one entry and
            // blended edges add more.
            colours.insert(pixel);
        }
    }
    const int area = p.size * p.size;
    if (p.opaque)
        EXPECT_EQ(solid, area);
    else
        EXPECT_LT(solid, area) << "an icon leaves its background clear";
    // Guards against a nearly empty picture: at size 32 more than 1024 / 4 = 256 pixels must be
    // fully opaque.
    EXPECT_GT(solid, area / 4);
    EXPECT_GE(colours.size(), 4) << "a picture, not a plain square";
}

INSTANTIATE_TEST_SUITE_P(
    Artwork, Artwork,
    ::testing::Values(Picture{"leaf", 41, false}, Picture{"leaf", 18, false},
                      Picture{"folder-open", 32, false}, Picture{"folder-closed", 32, false},
                      Picture{"arrow-up", 32, false}, Picture{"arrow-down", 32, false},
                      Picture{"product", 140, false}, Picture{"texture", 200, true}),
    [](const ::testing::TestParamInfo<Picture>& row) {
        std::string name = row.param.name;
        // Test names may not contain hyphens, and the size keeps the two leaf rows apart: leaf_41
        // and leaf_18, while folder-open becomes folder_open_32.
        std::replace(name.begin(), name.end(), '-', '_');
        return name + "_" + std::to_string(row.param.size);
    });

// Measures how wide the shape is in one row; partly transparent edge pixels do not count.
int solidInRow(const QImage& image, int y)
{
    int count = 0;
    for (int x = 0; x < image.width(); ++x)
        count += qAlpha(image.pixel(x, y)) == 255 ? 1 : 0;
    return count;
}

} // namespace

TEST(Artwork, ArrowsPointUpAndDown)
{
    const QImage up = artwork(QStringLiteral("arrow-up"), {32, 32}).toImage();
    const QImage down = artwork(QStringLiteral("arrow-down"), {32, 32}).toImage();
    // Rows 8 and 24 lie a quarter and three quarters of the way down, so the row nearer the tip
    // must hold fewer solid pixels.
    EXPECT_LT(solidInRow(up, 8), solidInRow(up, 24));
    EXPECT_GT(solidInRow(down, 8), solidInRow(down, 24));
}

TEST(Artwork, TextureTilesWithoutSeams)
{
    const QImage texture = artwork(QStringLiteral("texture"), {200, 200}).toImage();
    // Sums the channel differences and ignores alpha: (250, 240, 230) against (248, 241, 230)
    // gives 3.
    const auto distance = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
               std::abs(qBlue(a) - qBlue(b));
    };
    // Across the seam, neighbouring pixels differ no more than inside the tile.
    long inside = 0;
    long acrossColumns = 0;
    long acrossRows = 0;
    for (int i = 0; i < 200; ++i) {
        // Ends at 198 because each step also reads k + 1; the pair of columns 199 and 0 is the
        // seam, summed separately.
        for (int k = 0; k < 199; ++k)
            inside += distance(texture.pixel(k, i), texture.pixel(k + 1, i));
        acrossColumns += distance(texture.pixel(199, i), texture.pixel(0, i));
        acrossRows += distance(texture.pixel(i, 199), texture.pixel(i, 0));
    }
    const double perPair = double(inside) / (199 * 200);
    // The extra 1 keeps the limit usable for a nearly flat texture: an inner mean of 6 allows 10,
    // a mean of 0 still allows 1.
    EXPECT_LE(acrossColumns / 200.0, perPair * 1.5 + 1);
    EXPECT_LE(acrossRows / 200.0, perPair * 1.5 + 1);
    // Pale cream: light, warm.
    const QColor average =
        texture.scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).pixelColor(0, 0);
    EXPECT_GT(average.lightness(), 200);
    EXPECT_GT(average.red(), average.blue());
}

TEST(Artwork, UnknownNamesGiveNoPicture)
{
    EXPECT_TRUE(artwork(QStringLiteral("no-such-picture"), {32, 32}).isNull());
}
