#include "dialogs/wn_editline.h"
#include "dialogs/wn_editwww.h"
#include "platform/explorerbutton.h"
#include "tree/outline.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>

namespace {

enum class Kind
{
    FolderName, // TFM_EditLine
    Link,       // TFM_EditNode
};

// One edit dialog, shown the way a command shows it but without a nested loop,
// with the field that ends it by Enter.
struct ShownDialog
{
    explicit ShownDialog(Kind kind)
    {
        if (kind == Kind::FolderName) {
            auto* line = new TFM_EditLine;
            form.reset(line);
            field = line->EditLine;
        } else {
            auto* node = new TFM_EditNode;
            form.reset(node);
            node->EditInfo->setText(QStringLiteral("Example"));
            field = node->EditWWW;
        }
        field->setText(QStringLiteral("typed text"));
        finished = std::make_unique<QSignalSpy>(form.get(), &QDialog::finished);
        form->show();
        active = QTest::qWaitForWindowActive(form.get());
        field->setFocus();
    }
    std::vector<int> endings() const
    {
        std::vector<int> results;
        for (const QList<QVariant>& arguments : *finished)
            results.push_back(arguments.at(0).toInt());
        return results;
    }

    std::unique_ptr<TForm> form;
    QLineEdit* field = nullptr;
    std::unique_ptr<QSignalSpy> finished;
    bool active = false;
};

struct EnterCase
{
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int ending; // the result the dialog ends with; 0 when it stays open
};

const EnterCase EnterCases[] = {
    {"Return", Qt::Key_Return, Qt::NoModifier, mrConfirm},
    {"KeypadEnter", Qt::Key_Enter, Qt::KeypadModifier, mrConfirm},
    {"ShiftKeypadEnter", Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier, mrConfirm},
    {"ShiftReturn", Qt::Key_Return, Qt::ShiftModifier, 0},
    {"CtrlReturn", Qt::Key_Return, Qt::ControlModifier, 0},
    {"AltReturn", Qt::Key_Return, Qt::AltModifier, 0},
    {"CtrlShiftReturn", Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, 0},
    {"CtrlKeypadEnter", Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, 0},
    {"AltKeypadEnter", Qt::Key_Enter, Qt::AltModifier | Qt::KeypadModifier, 0},
    // Escape cancels: the command that showed the dialog changes nothing.
    {"Escape", Qt::Key_Escape, Qt::NoModifier, mrAbort},
};

void PrintTo(Kind kind, std::ostream* os)
{
    *os << (kind == Kind::FolderName ? "TFM_EditLine" : "TFM_EditNode");
}

void PrintTo(const EnterCase& keys, std::ostream* os)
{
    *os << keys.name;
}

class EditDialogKeys : public ::testing::TestWithParam<std::tuple<Kind, EnterCase>>
{};

} // namespace

TEST_P(EditDialogKeys, OnlyThePlainEntersConfirmEscapeAbortsAndEachPressReactsOnce)
{
    const auto [kind, keys] = GetParam();
    ShownDialog shown(kind);
    ASSERT_TRUE(shown.active);

    QTest::keyClick(shown.field, keys.key, keys.modifiers);

    EXPECT_EQ(shown.field->text(), QStringLiteral("typed text"));
    if (keys.ending) {
        EXPECT_EQ(shown.endings(), std::vector<int>{keys.ending});
        EXPECT_EQ(shown.form->result(), keys.ending);
        EXPECT_FALSE(shown.form->isVisible());
    } else {
        EXPECT_TRUE(shown.endings().empty());
        EXPECT_TRUE(shown.form->isVisible());
        EXPECT_TRUE(shown.field->hasFocus());
    }
}

INSTANTIATE_TEST_SUITE_P(, EditDialogKeys,
                         ::testing::Combine(::testing::Values(Kind::FolderName, Kind::Link),
                                            ::testing::ValuesIn(EnterCases)),
                         [](const auto& row) {
                             const Kind kind = std::get<0>(row.param);
                             return std::string(kind == Kind::FolderName ? "EditLine_"
                                                                         : "EditWWW_") +
                                    std::get<1>(row.param).name;
                         });

TEST(EditDialogs, ACarriageReturnFromAnotherKeyConfirmsOnce)
{
    for (Kind kind : {Kind::FolderName, Kind::Link}) {
        SCOPED_TRACE(kind == Kind::FolderName ? "EditLine" : "EditWWW");
        ShownDialog shown(kind);
        ASSERT_TRUE(shown.active);
        // What the keyboard gives for Ctrl+M: a carriage return character.
        QTest::sendKeyEvent(QTest::Click, shown.field, Qt::Key_M, QStringLiteral("\r"),
                            Qt::ControlModifier);
        EXPECT_EQ(shown.endings(), std::vector<int>{mrConfirm});
        EXPECT_EQ(shown.field->text(), QStringLiteral("typed text"));
    }
}

TEST(EditDialogs, NameFieldsRefuseThe256thCharacterAndTheAddressFieldItsLimitsNext)
{
    TFM_EditLine line;
    TFM_EditNode node;
    const std::pair<QLineEdit*, qsizetype> fields[] = {
        {line.EditLine, 255}, {node.EditInfo, 255}, {node.EditWWW, MaxAddressLength}};
    for (const auto& [field, limit] : fields) {
        field->setText(QString(limit - 1, QLatin1Char('a')));
        field->end(false);
        QTest::keyClicks(field, QStringLiteral("bcd"));
        EXPECT_EQ(field->text(), QString(limit - 1, QLatin1Char('a')) + QLatin1Char('b'));
    }
}

TEST(EditDialogs, HaveNoCloseCommandButCloseWhenTheProgramClosesThem)
{
    TFM_EditLine line;
    TFM_EditNode node;
    for (TForm* form : std::initializer_list<TForm*>{&line, &node}) {
        SCOPED_TRACE(form->objectName().toStdString());
        EXPECT_FALSE(form->windowFlags() & Qt::WindowSystemMenuHint);
        EXPECT_FALSE(form->windowFlags() & Qt::WindowCloseButtonHint);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
        EXPECT_TRUE(form->close());
        EXPECT_EQ(form->result(), mrAbort);
    }
}

TEST(EditLineDialog, FirstShowingSelectsAllLaterShowingsKeepTheTextUnselected)
{
    TFM_EditLine dialog;
    dialog.EditLine->setText(QStringLiteral("Books"));

    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    EXPECT_TRUE(dialog.EditLine->hasFocus());
    EXPECT_EQ(dialog.EditLine->selectedText(), QStringLiteral("Books"));

    // Typing replaces the selected name; Abort keeps what was typed.
    QTest::keyClicks(dialog.EditLine, QStringLiteral("News"));
    EXPECT_EQ(dialog.EditLine->text(), QStringLiteral("News"));
    QTest::mouseClick(dialog.ExplorerButton2, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), mrAbort);
    EXPECT_FALSE(dialog.isVisible());

    // Shown again without writing the field, as New folder does, after
    // another window had the focus.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_TRUE(dialog.EditLine->hasFocus());
    EXPECT_EQ(dialog.EditLine->text(), QStringLiteral("News"));
    EXPECT_FALSE(dialog.EditLine->hasSelectedText());

    QTest::mouseClick(dialog.ExplorerButton1, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), mrConfirm);
    EXPECT_EQ(dialog.EditLine->text(), QStringLiteral("News"));
}

TEST(EditLineDialog, EveryActivationPutsTheFocusBackInTheField)
{
    TFM_EditLine dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QTest::keyClick(dialog.EditLine, Qt::Key_Tab);
    ASSERT_TRUE(dialog.ExplorerButton1->hasFocus());
    QTest::keyClick(dialog.ExplorerButton1, Qt::Key_Tab);
    ASSERT_TRUE(dialog.ExplorerButton2->hasFocus());

    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));

    EXPECT_TRUE(dialog.EditLine->hasFocus());
}

TEST(EditNodeDialog, EnterLeadsFromDescriptionToAddressThenConfirms)
{
    TFM_EditNode dialog;
    dialog.EditInfo->setText(QStringLiteral("Example"));
    dialog.EditWWW->setText(QStringLiteral("http://www.example.com/"));
    QSignalSpy finished(&dialog, &QDialog::finished);

    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    ASSERT_TRUE(dialog.EditInfo->hasFocus());

    QTest::keyClick(dialog.EditInfo, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.EditWWW->hasFocus());
    EXPECT_EQ(dialog.EditInfo->text(), QStringLiteral("Example"));
    EXPECT_EQ(finished.count(), 0);

    QTest::keyClick(dialog.EditWWW, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(dialog.result(), mrConfirm);
    EXPECT_EQ(dialog.EditWWW->text(), QStringLiteral("http://www.example.com/"));

    // Later showings leave the focus where it was last.
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    EXPECT_TRUE(dialog.EditWWW->hasFocus());
}

TEST(EditNodeDialog, EnterWithOtherModifiersDoesNotLeaveTheDescription)
{
    TFM_EditNode dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QTest::keyClick(dialog.EditInfo, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(dialog.EditInfo->hasFocus());
    QTest::keyClick(dialog.EditInfo, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
    EXPECT_TRUE(dialog.EditWWW->hasFocus());
}

TEST(EditNodeDialog, TabRunsDescriptionAbortConfirmAddress)
{
    TFM_EditNode dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    const std::vector<QWidget*> expected{dialog.EB_Abort, dialog.EB_Confirm, dialog.EditWWW,
                                         dialog.EditInfo};
    for (QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->metaObject()->className();
    }
}

TEST(EditNodeDialog, AbortKeepsTheChangedTextsAndEmptyFieldsConfirm)
{
    TFM_EditNode dialog;
    dialog.EditInfo->setText(QStringLiteral("Old"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QTest::keyClicks(dialog.EditInfo, QStringLiteral("er"));
    QTest::mouseClick(dialog.EB_Abort, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), mrAbort);
    EXPECT_EQ(dialog.EditInfo->text(), QStringLiteral("Older"));

    dialog.EditInfo->clear();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QTest::mouseClick(dialog.EB_Confirm, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), mrConfirm);
    EXPECT_TRUE(dialog.EditInfo->text().isEmpty());
}
