#include "dialogs/wn_seeknode.h"

#include "dialogs/dialog_look.h"
#include "platform/artwork.h"
#include "platform/explorerbutton.h"
#include "platform/modals.h"
#include "platform/systemlook.h"
#include "tree/outline.h"

#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QValidator>

#include <algorithm>

namespace {

// Shows and keeps every letter typed in capitals, by the national rule of the
// user's locale, while the user types, pastes or deletes.
class CapitalsValidator : public QValidator
{
public:
    using QValidator::QValidator;

    State validate(QString& input, int& pos) const override
    {
        const QLocale locale;
        const QString capitals = locale.toUpper(input);
        if (capitals != input) {
            // A letter may become two ("ß" → "SS"): the cursor stays behind what was typed.
            pos = static_cast<int>(locale.toUpper(input.left(pos)).size());
            input = capitals;
        }
        return input.size() <= TFM_SeekNode::MaxSeekLength ? Acceptable : Invalid;
    }
};

// Node names are compared with only a to z made capitals, whatever the locale.
QString withAsciiCapitals(QString name)
{
    for (QChar& c : name) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return name;
}

} // namespace

TFM_SeekNode::TFM_SeekNode(Modals& modals, QWidget* parent) : TForm(parent), m_modals(modals)
{
    setObjectName(QStringLiteral("FM_SeekNode"));
    setWindowTitle(QStringLiteral("Seek a node"));
    setModal(false);
    // Closed from its system menu only: no minimise or maximise button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(348, 135);
    const QColor background = colourOf(colourValue(SystemColour::DialogBackground));
    setBackground(this, background);

    Label1 = new QLabel(
        QStringLiteral("As you start typing, a node containing those characters will be searched "
                       "for. The UP-arrow will start searching from the startnode, the other one "
                       "will continue seeking."),
        this);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setFont(mapFont(QStringLiteral("Helv"), 10));
    Label1->setGeometry(0, 0, width(), 85);

    const QFont seekFont = mapFont(QStringLiteral("Tms Rmn Bold"), 10);
    EDT_SeekNode = new QLineEdit(this);
    EDT_SeekNode->setGeometry(67, 98, 183, 25);
    EDT_SeekNode->setFont(seekFont);
    EDT_SeekNode->setMaxLength(MaxSeekLength);
    EDT_SeekNode->setValidator(new CapitalsValidator(EDT_SeekNode));

    const QSize arrowSize(32, 32);
    ExplorerButton1 = new TExplorerButton(this);
    ExplorerButton1->setGeometry(3, 88, 43, 43);
    ExplorerButton1->setIcon(artwork(QStringLiteral("arrow-up"), arrowSize));
    ExplorerButton1->setIconSize(arrowSize);

    ExplorerButton2 = new TExplorerButton(this);
    ExplorerButton2->setGeometry(300, 89, 43, 43);
    ExplorerButton2->setIcon(artwork(QStringLiteral("arrow-down"), arrowSize));
    ExplorerButton2->setIconSize(arrowSize);

    LB_Counter = new QLabel(QStringLiteral("1234"), this);
    LB_Counter->setFont(seekFont);
    placeByLowerEdge(LB_Counter, CounterLeft, 120, 32);
    fitCounter();

    setTabOrder(EDT_SeekNode, ExplorerButton1);
    setTabOrder(ExplorerButton1, ExplorerButton2);

    auto bind = [this](void (TFM_SeekNode::*handler)()) {
        return [this, handler] { m_modals.guard(this, [this, handler] { (this->*handler)(); }); };
    };
    connect(EDT_SeekNode, &QLineEdit::textChanged, this, bind(&TFM_SeekNode::EDT_SeekNodeOnChange));
    connect(ExplorerButton1, &TExplorerButton::clicked, this,
            bind(&TFM_SeekNode::ExplorerButton1OnClick));
    connect(ExplorerButton2, &TExplorerButton::clicked, this,
            bind(&TFM_SeekNode::ExplorerButton2OnClick));
}

void TFM_SeekNode::FM_SeekNodeOnShow()
{
    EDT_SeekNode->setFocus();
}

void TFM_SeekNode::FM_SeekNodeOnActivate()
{
    EDT_SeekNode->setFocus();
}

void TFM_SeekNode::EDT_SeekNodeOnChange()
{
    if (!m_outline)
        return;
    Outline& outline = *m_outline;
    const QString seek = EDT_SeekNode->text();
    int i = outline.selectedIndex();

    if (seek.isEmpty()) {
        try {
            outline.selectIndex(1);
        } catch (const EOutlineIndexError&) {
            // An empty tree has no first node: nothing to select.
        }
        return;
    }

    // The scan stops silently at the first failing outline operation; the
    // final selection below still runs and reports its own failure.
    try {
        while (i <= outline.count()) {
            const QString name = withAsciiCapitals(QString::fromUtf8(outline.nodeAt(i)->text()));
            if (name.contains(seek))
                break;
            ++i;
            showCounter(i);
            // The selection has not moved: this opens a collapsed start folder, fully.
            TNewOutlineNode* start = outline.nodeAt(outline.selectedIndex());
            if (start->hasChildren() && !start->isExpanded())
                outline.expandSubtree(start);
        }
    } catch (const EOutlineIndexError&) {
    } catch (const EOutlineNodeError&) {
    }

    outline.selectIndex(i <= outline.count() ? i : 1);
}

void TFM_SeekNode::ExplorerButton1OnClick()
{
    if (!m_outline)
        return;
    m_outline->selectIndex(1);
    EDT_SeekNodeOnChange();
}

void TFM_SeekNode::ExplorerButton2OnClick()
{
    if (!m_outline)
        return;
    try {
        m_outline->selectIndex(m_outline->selectedIndex() + 1);
    } catch (const EOutlineIndexError&) {
        // Past the last node the selection stays.
    }
    EDT_SeekNodeOnChange();
}

void TFM_SeekNode::showCounter(int position)
{
    LB_Counter->setText(QString::number(position));
    fitCounter();
}

void TFM_SeekNode::fitCounter()
{
    // The whole number shows: a wide one widens the label, which moves left
    // rather than run under the down arrow.
    const int needed = std::max(LB_Counter->width(), LB_Counter->sizeHint().width());
    const int left = std::min(CounterLeft, ExplorerButton2->x() - 2 - needed);
    LB_Counter->setGeometry(left, LB_Counter->y(), needed, LB_Counter->height());
}

void TFM_SeekNode::setVisible(bool visible)
{
    if (!visible)
        return TForm::setVisible(false);
    const KeptSelection kept(EDT_SeekNode);
    TForm::setVisible(true);
    kept.restore();
}

void TFM_SeekNode::showEvent(QShowEvent* event)
{
    if (!m_setUp) {
        m_setUp = true;
        centreOnScreen(this);
    }
    FM_SeekNodeOnShow();
    TForm::showEvent(event);
}

void TFM_SeekNode::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FM_SeekNodeOnActivate();
    TForm::changeEvent(event);
}
