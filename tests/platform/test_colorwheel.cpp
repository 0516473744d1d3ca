/*
 * Runs a colour chooser against scripted dialogs, so that no real user is needed. A test first
 * queues an answer with answerWith and then calls execute, during which the answer receives the
 * dialog, records its starting colour, may pick another and returns the result. The tests then
 * compare the return value, the kept colour and the recorded starting colours, which stay in the
 * order of the runs.
 */
#include "platform/colorwheel.h"
#include "platform/modals.h"

#include <QColorDialog>
#include <QDialog>

#include <gtest/gtest.h>

namespace {

// A scripted user: notes what the dialog opened on, picks a colour (or none) and
// ends the dialog with result.
class ColorWheelTest : public ::testing::Test
{
protected:
    void answerWith(int result, const QColor& pick = QColor())
    {
        // The result and the pick are captured by value because the answer runs only later, after
        // answerWith has returned.
        m_modals.answerNext([this, result, pick](QWidget* widget) {
            auto* dialog = qobject_cast<QColorDialog*>(widget);
            // An ASSERT would need a function returning void, so a failed cast is reported here
            // and the lambda then leaves by its own return.
            EXPECT_NE(dialog, nullptr);
            if (!dialog)
                return int(QDialog::Rejected);
            // Must come before setCurrentColor, or the pick would be recorded instead of the
            // starting colour.
            m_openedOn.push_back(dialog->currentColor());
            // The default argument is an invalid colour, which leaves the dialog on the colour it
            // opened with.
            if (pick.isValid())
                dialog->setCurrentColor(pick);
            return result;
        });
    }

    Modals m_modals;
    TColorWheel m_wheel;
    std::vector<QColor> m_openedOn;
};

} // namespace

TEST_F(ColorWheelTest, FirstRunOpensOnLightGreyAndKeepingItIsNoChange)
{
    answerWith(QDialog::Accepted);
    EXPECT_FALSE(m_wheel.execute(nullptr, m_modals));
    ASSERT_EQ(m_openedOn.size(), 1u);
    // Comparing rgb() looks at the 8-bit channels only, while QColor equality also depends on the
    // colour model and the finer stored components.
    EXPECT_EQ(m_openedOn[0].rgb(), QColor(0xcc, 0xcc, 0xcc).rgb());
    EXPECT_EQ(m_wheel.color().rgb(), QColor(0xcc, 0xcc, 0xcc).rgb());
}

TEST_F(ColorWheelTest, ChoosingTheSameColourExplicitlyIsNoChange)
{
    answerWith(QDialog::Accepted, QColor(0xcc, 0xcc, 0xcc));
    EXPECT_FALSE(m_wheel.execute(nullptr, m_modals));
}

TEST_F(ColorWheelTest, ANewColourIsKeptAndTheNextRunOpensOnIt)
{
    const QColor red(0xff, 0, 0);
    answerWith(QDialog::Accepted, red);
    EXPECT_TRUE(m_wheel.execute(nullptr, m_modals));
    EXPECT_EQ(m_wheel.color().rgb(), red.rgb());

    // Red again, as when the same colour is chosen for a second element.
    answerWith(QDialog::Accepted, red);
    // Accepting returns false here because the pick equals the colour kept from the first run.
    EXPECT_FALSE(m_wheel.execute(nullptr, m_modals));
    ASSERT_EQ(m_openedOn.size(), 2u);
    EXPECT_EQ(m_openedOn[1].rgb(), red.rgb());
    EXPECT_EQ(m_wheel.color().rgb(), red.rgb());
}

TEST_F(ColorWheelTest, CancellingKeepsTheColourWhateverWasPicked)
{
    answerWith(QDialog::Rejected, QColor(0, 0x80, 0));
    EXPECT_FALSE(m_wheel.execute(nullptr, m_modals));
    EXPECT_EQ(m_wheel.color().rgb(), QColor(0xcc, 0xcc, 0xcc).rgb());

    // The second run picks nothing; it is there to record that the dialog opens on grey and not on
    // the cancelled green.
    answerWith(QDialog::Accepted);
    m_wheel.execute(nullptr, m_modals);
    ASSERT_EQ(m_openedOn.size(), 2u);
    EXPECT_EQ(m_openedOn[1].rgb(), QColor(0xcc, 0xcc, 0xcc).rgb());
}

TEST_F(ColorWheelTest, ShowsItsTitleCutTo128Characters)
{
    m_wheel.setDlgTitle(QStringLiteral("Window colour"));
    answerWith(QDialog::Rejected);
    m_wheel.execute(nullptr, m_modals);

    // The change of letter makes the cut visible: the first 128 characters are all 100 of a and 28
    // of b.
    const QString longTitle = QString(100, QLatin1Char('a')) + QString(100, QLatin1Char('b'));
    m_wheel.setDlgTitle(longTitle);
    answerWith(QDialog::Rejected);
    m_wheel.execute(nullptr, m_modals);

    ASSERT_EQ(m_modals.shown().size(), 2u);
    EXPECT_EQ(m_modals.shown()[0].caption, QStringLiteral("Window colour"));
    EXPECT_EQ(m_modals.shown()[1].caption, longTitle.left(128));
    EXPECT_EQ(m_wheel.dlgTitle(), longTitle.left(128));
}
