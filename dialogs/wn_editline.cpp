/*
 * Runs a small dialog around one text field that ends in mrConfirm or mrAbort. Key presses in the
 * field pass through eventFilter, which tries EditLineOnScan first and EditLineOnKeyPress second;
 * whatever neither uses up goes on to the field. m_setUp separates the first showing, which
 * centres the window and selects the text, from later ones, which keep position, selection and
 * cursor. The caller reads the text from EditLine itself.
 */
#include "dialogs/wn_editline.h"

#include "dialogs/dialog_look.h"
#include "platform/explorerbutton.h"
#include "platform/systemlook.h"
#include "tree/outline.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

TFM_EditLine::TFM_EditLine(QWidget* parent) : TForm(parent)
{
    setCloseCommand(false);
    setObjectName(QStringLiteral("FM_EditLine"));
    setWindowTitle(QStringLiteral("Modify"));
    // A title bar and a dialog border, but no system menu: the dialog is left
    // through its buttons and the Enter keys only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(261, 82);
    setBackground(this, colourOf(colourValue(SystemColour::AppWorkspace)));

    Label1 = new QLabel(QStringLiteral("Edit your text:"), this);
    Label1->setFont(mapFont(QStringLiteral("Times New Roman Bold"), 10));
    setTextColour(Label1, colourOf(0xff0000));
    // The label's lower edge meets the top of the field at y = 24, whatever height the font gives
    // it.
    placeByLowerEdge(Label1, 8, 24);

    EditLine = new QLineEdit(this);
    EditLine->setGeometry(8, 24, 245, 26);
    EditLine->setMaxLength(static_cast<int>(MaxNameLength));
    EditLine->installEventFilter(this);

    const QFont buttonFont = mapFont(QStringLiteral("Times New Roman Bold"), 8);
    ExplorerButton1 = new TExplorerButton(QStringLiteral("Confirm"), this);
    ExplorerButton1->setGeometry(188, 57, 64, 18);
    ExplorerButton1->setFont(buttonFont);
    ExplorerButton1->setTextColor(colourOf(0x008000));

    ExplorerButton2 = new TExplorerButton(QStringLiteral("Abort"), this);
    ExplorerButton2->setGeometry(120, 58, 57, 18);
    ExplorerButton2->setFont(buttonFont);
    ExplorerButton2->setTextColor(colourOf(0xff0000));

    setTabOrder(EditLine, ExplorerButton1);
    setTabOrder(ExplorerButton1, ExplorerButton2);

    connect(ExplorerButton1, &TExplorerButton::clicked, this,
            &TFM_EditLine::ExplorerButton1OnClick);
    connect(ExplorerButton2, &TExplorerButton::clicked, this,
            &TFM_EditLine::ExplorerButton2OnClick);
}

void TFM_EditLine::FM_EditLineOnSetupShow()
{
    EditLine->setFocus();
    EditLine->selectAll();
}

void TFM_EditLine::FM_EditLineOnActivate()
{
    // A plain setFocus() does not count as a Tab focus-in, so returning to the window leaves the
    // selection as it was.
    EditLine->setFocus();
}

bool TFM_EditLine::EditLineOnScan(const QKeyEvent& key)
{
    if (!isEnterKey(key))
        return false;
    // An Enter with other modifiers is still reported as used up, so it reaches neither the field
    // nor the dialog's own Enter handling.
    if (isConfirmingEnter(key))
        done(mrConfirm);
    return true;
}

void TFM_EditLine::EditLineOnKeyPress(QChar& key)
{
    // Reached by a key that carries a carriage return without being an Enter key. The null tells
    // eventFilter to swallow it.
    if (key == QLatin1Char('\r')) {
        key = QChar();
        ExplorerButton1OnClick();
    }
}

void TFM_EditLine::ExplorerButton1OnClick()
{
    done(mrConfirm);
}

void TFM_EditLine::ExplorerButton2OnClick()
{
    done(mrAbort);
}

bool TFM_EditLine::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == EditLine && event->type() == QEvent::KeyPress) {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        // An Enter press is decided by its key code alone, so that it cannot
        // confirm a second time as the carriage return it also carries.
        if (EditLineOnScan(key))
            return true;
        // Keys without text, such as the arrows, skip this and go on to the field.
        if (key.text().size() == 1) {
            QChar c = key.text().front();
            EditLineOnKeyPress(c);
            if (c.isNull())
                return true;
        }
    }
    return TForm::eventFilter(watched, event);
}

void TFM_EditLine::setVisible(bool visible)
{
    if (!visible)
        return TForm::setVisible(false);
    // Must be taken before the dialog is shown, since showing it may select the whole text.
    const KeptSelection kept(EditLine);
    TForm::setVisible(true);
    kept.restore();
    // Set only after TForm::setVisible, because showEvent runs inside that call and has to find
    // m_setUp still false to centre the window the first time.
    if (!m_setUp) {
        m_setUp = true;
        FM_EditLineOnSetupShow();
    }
}

void TFM_EditLine::showEvent(QShowEvent* event)
{
    // Clears the result of the previous showing, so an old mrConfirm does not linger.
    setResult(0);
    if (!m_setUp)
        centreOnScreen(this);
    TForm::showEvent(event);
}

void TFM_EditLine::changeEvent(QEvent* event)
{
    // The event comes both on gaining and on losing activation; only the gain moves the focus.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FM_EditLineOnActivate();
    TForm::changeEvent(event);
}
