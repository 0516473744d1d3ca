#include "dialogs/wn_editwww.h"

#include "dialogs/dialog_look.h"
#include "platform/explorerbutton.h"
#include "platform/systemlook.h"
#include "tree/outline.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

TFM_EditNode::TFM_EditNode(QWidget* parent) : TForm(parent)
{
    setCloseCommand(false);
    setObjectName(QStringLiteral("FM_EditNode"));
    setWindowTitle(QStringLiteral("Modify"));
    // No system menu: the dialog is left through its buttons and Enter only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(361, 112);
    setBackground(this, colourOf(colourValue(SystemColour::AppWorkspace)));

    Label1 = new QLabel(QStringLiteral("Edit description and http://www..."), this);
    Label1->setFont(mapFont(QStringLiteral("Times New Roman Bold"), 10));
    setTextColour(Label1, colourOf(0xff0000));
    placeByLowerEdge(Label1, 4, 27, 245);

    EditInfo = new QLineEdit(this);
    EditInfo->setGeometry(76, 30, 270, 26);

    const QFont buttonFont = mapFont(QStringLiteral("Times New Roman Bold"), 8);
    EB_Abort = new TExplorerButton(QStringLiteral("Abort"), this);
    EB_Abort->setGeometry(212, 87, 57, 18);
    EB_Abort->setFont(buttonFont);
    EB_Abort->setTextColor(colourOf(0xff0000));

    EB_Confirm = new TExplorerButton(QStringLiteral("Confirm"), this);
    EB_Confirm->setGeometry(280, 87, 64, 18);
    EB_Confirm->setFont(buttonFont);
    EB_Confirm->setTextColor(colourOf(0x008000));

    EditWWW = new QLineEdit(this);
    EditWWW->setGeometry(76, 57, 270, 25);
    EditWWW->setFont(mapFont(QStringLiteral("Tms Rmn Bold Italic"), 10));
    setTextColour(EditWWW, colourOf(0x000080));

    // The name as the tree keeps it; the address whole, as far as the tree takes one.
    EditInfo->setMaxLength(static_cast<int>(MaxNameLength));
    EditWWW->setMaxLength(static_cast<int>(MaxAddressLength));
    for (QLineEdit* field : {EditInfo, EditWWW})
        field->installEventFilter(this);

    // Tab passes the buttons before the address; Enter is the way from the
    // description to the address.
    setTabOrder(EditInfo, EB_Abort);
    setTabOrder(EB_Abort, EB_Confirm);
    setTabOrder(EB_Confirm, EditWWW);

    connect(EB_Confirm, &TExplorerButton::clicked, this, &TFM_EditNode::EB_ConfirmOnClick);
    connect(EB_Abort, &TExplorerButton::clicked, this, &TFM_EditNode::EB_AbortOnClick);
}

void TFM_EditNode::FM_EditNodeOnSetupShow()
{
    EditInfo->setFocus();
}

void TFM_EditNode::EditInfoOnKeyPress(QChar& key)
{
    if (key == QLatin1Char('\r')) {
        key = QChar();
        EditWWW->setFocus();
    }
}

void TFM_EditNode::EditWWWOnKeyPress(QChar& key)
{
    if (key == QLatin1Char('\r')) {
        key = QChar();
        EB_ConfirmOnClick();
    }
}

void TFM_EditNode::EB_ConfirmOnClick()
{
    done(mrConfirm);
}

void TFM_EditNode::EB_AbortOnClick()
{
    done(mrAbort);
}

bool TFM_EditNode::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == EditInfo || watched == EditWWW) && event->type() == QEvent::KeyPress) {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        QChar c;
        if (isEnterKey(key)) {
            // Only the Enter combinations that confirm in the folder dialog
            // count as a carriage return here; the others do nothing.
            if (!isConfirmingEnter(key))
                return true;
            c = QLatin1Char('\r');
        } else if (key.text().size() == 1) {
            c = key.text().front();
        }
        if (!c.isNull()) {
            if (watched == EditInfo)
                EditInfoOnKeyPress(c);
            else
                EditWWWOnKeyPress(c);
            if (c.isNull())
                return true;
        }
    }
    return TForm::eventFilter(watched, event);
}

void TFM_EditNode::setVisible(bool visible)
{
    if (!visible)
        return TForm::setVisible(false);
    const KeptSelection info(EditInfo);
    const KeptSelection www(EditWWW);
    TForm::setVisible(true);
    info.restore();
    www.restore();
    // Only the first showing sets the focus; later ones return it to the
    // field that had it last.
    if (!m_setUp) {
        m_setUp = true;
        FM_EditNodeOnSetupShow();
    }
}

void TFM_EditNode::showEvent(QShowEvent* event)
{
    setResult(0);
    if (!m_setUp)
        centreOnScreen(this);
    TForm::showEvent(event);
}
