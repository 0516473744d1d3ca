#include "dialogs/wn_seeknode.h"

#include "dialogs/dialog_look.h"
#include "platform/artwork.h"
#include "platform/explorerbutton.h"
#include "platform/modals.h"
#include "platform/systemlook.h"
#include "tree/linktree.h"
#include "tree/outline.h"

#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QValidator>

#include <algorithm>
#include <string>
#include <string_view>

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

char asciiCapital(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether a node's name, with a to z made capitals, holds the seek text.
// The name's bytes are compared with the seek text's UTF-8 bytes, which is
// the same as comparing the characters for every seek text but one with the
// replacement character: that one also stands for the bytes of a name that
// are not UTF-8, and is compared as characters.
class SeekMatch
{
public:
    explicit SeekMatch(const QString& seek)
        : m_seek(seek), m_bytes(seek.toUtf8()),
          m_bytewise(!seek.contains(QChar::ReplacementCharacter))
    {}

    const QByteArray& bytes() const { return m_bytes; }
    bool bytewise() const { return m_bytewise; }

    bool operator()(std::string_view text) const
    {
        if (!m_bytewise)
            return withAsciiCapitals(
                       QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())))
                .contains(m_seek);
        const std::size_t size = static_cast<std::size_t>(m_bytes.size());
        if (text.size() < size)
            return false;
        const char* const seek = m_bytes.constData();
        const char first = seek[0];
        // A capital A to Z also stands for its small letter in the name.
        const bool letter = first >= 'A' && first <= 'Z';
        const char small = static_cast<char>(first - 'A' + 'a');
        const std::size_t last = text.size() - size;
        for (std::size_t from = 0; from <= last;) {
            // The next place the first byte fits, found with the library's fast search.
            std::size_t k = text.find(first, from);
            if (letter)
                k = std::min(k, text.find(small, from));
            if (k > last)
                return false;
            std::size_t j = 1;
            while (j < size && asciiCapital(text[k + j]) == seek[j])
                ++j;
            if (j == size)
                return true;
            from = k + 1;
        }
        return false;
    }

private:
    QString m_seek;
    QByteArray m_bytes;
    bool m_bytewise;
};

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

    const SeekMatch holds(seek);
    // The nodes from `known` on are known not to hold the text: the last
    // search that found nothing found nothing there for a part of it.
    int known = outline.count() + 1;
    if (holds.bytewise() && !m_missed.isEmpty() && m_missedRevision == outline.revision() &&
        holds.bytes().contains(m_missed))
        known = m_missedFrom;
    const int start = i;

    // The scan stops silently at the first failing outline operation; the
    // final selection below still runs and reports its own failure.
    try {
        bool stepped = false;
        while (i <= outline.count()) {
            if (i < known && holds(seekedText(i)))
                break;
            ++i;
            if (!stepped) {
                // The selection has not moved: the first step opens a
                // collapsed start folder, fully.
                stepped = true;
                TNewOutlineNode* first = outline.nodeAt(outline.selectedIndex());
                if (first->hasChildren() && !first->isExpanded())
                    outline.expandSubtree(first);
            }
            if (i >= known)
                i = outline.count() + 1;
        }
        if (i > outline.count() && holds.bytewise()) {
            m_missed = holds.bytes();
            m_missedFrom = std::min(start, known);
            m_missedRevision = outline.revision();
        }
    } catch (const EOutlineIndexError&) {
    } catch (const EOutlineNodeError&) {
    }
    // The position the search reached, once it has taken a step.
    if (i != start)
        showCounter(i);

    outline.selectIndex(i <= outline.count() ? i : 1);
}

void TFM_SeekNode::setMode(SeekMode mode)
{
    m_mode = mode;
    m_missed.clear();
    setWindowTitle(mode == SeekMode::Names ? QStringLiteral("Seek a node")
                                           : QStringLiteral("Seek an address"));
}

std::string_view TFM_SeekNode::seekedText(int i) const
{
    const TNewOutlineNode* node = m_outline->nodeAt(i);
    if (m_mode == SeekMode::Names)
        return node->text();
    if (!m_stored || node->hasChildren())
        return {};
    return addressPart(m_stored->nodeAt(i)->text());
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
