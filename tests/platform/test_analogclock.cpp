/*
 * Renders a clock widget into an image and compares single pixels with the place where a hand must
 * lie at a given time. Each table row goes through setTime and renderClock to pixelAt, which turns
 * an angle and a radius into one pixel. The other tests cover the default colours, the switch
 * between a fixed and the running time, and repainting, which an event filter counts.
 */
#include "platform/analogclock.h"

#include <QEvent>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr int side = 400;
const QColor face(0xff, 0xff, 0xe0);

QImage renderClock(TAnalogClock& clock)
{
    clock.resize(side, side);
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    clock.render(&image);
    return image;
}

// The pixel at distance (in hundredths of the face radius) from the centre,
// in the direction of a clock hand at degrees from twelve o'clock.
QColor pixelAt(const QImage& image, qreal degrees, qreal distance)
{
    const qreal radians = degrees * std::numbers::pi / 180;
    const qreal scale = side / 200.0;
    // With side 400 the scale is 2, so 90 degrees at distance 35 gives x = 200 + 70 = 270 and y =
    // 200. The cosine is subtracted because image rows grow downwards.
    const int x = int(std::floor(side / 2.0 + std::sin(radians) * distance * scale));
    const int y = int(std::floor(side / 2.0 - std::cos(radians) * distance * scale));
    return image.pixelColor(x, y);
}

// At degrees and distance the pixel must have the hand's colour. At 7:30 the hour hand stands at
// 7.5 * 30 = 225 degrees.
struct HandCase
{
    const char* name;
    QTime time;
    qreal degrees;
    qreal distance;
    QColor colour;
};

// Names the case in failure reports instead of dumping its bytes.
void PrintTo(const HandCase& c, std::ostream* out)
{
    *out << c.name;
}

class AnalogClockHands : public ::testing::TestWithParam<HandCase>
{};

TEST_P(AnalogClockHands, PointAtTheTime)
{
    const HandCase& c = GetParam();
    TAnalogClock clock;
    clock.setColor(face);
    clock.setTime(c.time);
    const QImage image = renderClock(clock);
    EXPECT_EQ(pixelAt(image, c.degrees, c.distance), c.colour);
    // The opposite side shows no such hand.
    EXPECT_NE(pixelAt(image, c.degrees + 180, c.distance), c.colour);
    // Away from every hand the face shows.
    EXPECT_EQ(pixelAt(image, c.degrees + 150, 50), face);
}

// The tests set no hand colours, so these are the widget's defaults, both in the table and in the
// check of the getters.
const QColor hourBlue(0x00, 0x00, 0xff);
const QColor minuteNavy(0x00, 0x00, 0x80);
const QColor secondGrey(0xc6, 0xc6, 0xc6);

INSTANTIATE_TEST_SUITE_P(
    AnalogClock, AnalogClockHands,
    ::testing::Values(HandCase{"HourAtThree", QTime(3, 0, 0), 90, 35, hourBlue},
                      HandCase{"HourAtNine", QTime(21, 0, 0), 270, 35, hourBlue},
                      HandCase{"HourHalfwayToEight", QTime(7, 30, 0), 225, 35, hourBlue},
                      HandCase{"MinuteAtQuarterPast", QTime(0, 15, 0), 90, 65, minuteNavy},
                      HandCase{"MinuteAtTwentyPast", QTime(6, 20, 0), 120, 65, minuteNavy},
                      HandCase{"SecondAtThirty", QTime(0, 0, 30), 180, 78, secondGrey},
                      HandCase{"SecondAtFortyFive", QTime(6, 0, 45), 270, 78, secondGrey}),
    [](const ::testing::TestParamInfo<HandCase>& row) { return std::string(row.param.name); });

class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // The base class returns false, so the event still reaches the clock and it paints as
        // usual.
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

TEST(AnalogClock, ColoursStartAsDesigned)
{
    const TAnalogClock clock;
    EXPECT_EQ(clock.penColor(), QColor(0x00, 0x80, 0x80));
    EXPECT_EQ(clock.hourColor(), hourBlue);
    EXPECT_EQ(clock.minuteColor(), minuteNavy);
    EXPECT_EQ(clock.secondColor(), secondGrey);
}

TEST(AnalogClock, FollowsTheCurrentTimeUnlessOneIsSet)
{
    TAnalogClock clock;
    clock.setTime(QTime(1, 2, 3));
    EXPECT_EQ(clock.time(), QTime(1, 2, 3));
    // A null time ends the fixed one. The two clock reads can straddle a second, hence the
    // tolerance of 1.
    clock.setTime(QTime());
    EXPECT_LE(std::abs(clock.time().secsTo(QTime::currentTime())), 1);
}

TEST(AnalogClock, RedrawsEverySecondOnlyWhileVisible)
{
    TAnalogClock clock;
    clock.resize(70, 68);
    PaintCounter counter;
    clock.installEventFilter(&counter);
    clock.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&clock));
    // Lets the paints caused by showing the window arrive before the counter is reset, so that
    // they are not taken for a tick.
    QTest::qWait(50);
    counter.paints = 0;
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints >= 1; }, 1500));

    clock.hide();
    counter.paints = 0;
    QTest::qWait(1200);
    EXPECT_EQ(counter.paints, 0);
}
