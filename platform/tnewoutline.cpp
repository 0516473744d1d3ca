#include "platform/tnewoutline.h"

#include "platform/dragsource.h"

#include <QApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QToolTip>

#include <utility>

// ---- TNewOutline

namespace {

// More expansions than this at once are brought to the view in one pass.
constexpr std::size_t FewExpansions = 64;

TDragContext contextOf(const QDropEvent& event)
{
    TDragContext context;
    // The source is known only for a drag of this program.
    QObject* source = event.source();
    context.fromThisProgram = source != nullptr;
    if (auto* widget = qobject_cast<QWidget*>(source))
        context.sourceWindow = static_cast<std::uint32_t>(widget->effectiveWinId());
    context.possibleActions = event.possibleActions();
    context.proposedAction = event.proposedAction();
    return context;
}

// The program only reads what is dropped: it asks for a copy, so that no
// source takes a drop as leave to delete its original.
Qt::DropAction dropAnswer(const QDropEvent& event)
{
    if (event.possibleActions() & Qt::CopyAction)
        return Qt::CopyAction;
    if (event.possibleActions() & Qt::LinkAction)
        return Qt::LinkAction;
    return event.proposedAction();
}

} // namespace

template <typename F> void TNewOutline::dispatch(F&& handler)
{
    // Qt's event loop cannot carry exceptions.
    try {
        handler();
    } catch (const std::exception& e) {
        if (OnError)
            OnError(e);
    }
}

TNewOutline::TNewOutline(Outline& outline, QWidget* parent)
    : QTreeView(parent), m_outline(outline), m_model(new OutlineModel(outline, this))
{
    setModel(m_model);
    setHeaderHidden(true);
    setIndentation(14);
    setUniformRowHeights(true);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setExpandsOnDoubleClick(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(24, 24));
    setMouseTracking(true);

    m_syncTimer.setSingleShot(true);
    m_syncTimer.setInterval(0);
    connect(&m_syncTimer, &QTimer::timeout, this, &TNewOutline::syncExpansion);
    connect(m_model, &OutlineModel::nodeExpansionChanged, this, &TNewOutline::expansionReported);
    connect(m_model, &OutlineModel::outlineSelectionChanged, this, &TNewOutline::selectionReported);
    // After rows come or go the view shows the outline's selection again.
    for (auto done : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(m_model, done, this, &TNewOutline::selectionReported);
    // A subtree put back whole (an undo) brings its open folders with it.
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& above, int first, int last) {
                for (int row = first; row <= last; ++row) {
                    TNewOutlineNode* top = m_model->nodeFromIndex(m_model->index(row, 0, above));
                    if (!top || !top->hasChildren())
                        continue;
                    const int end = m_outline.lastDescendant(top)->index();
                    for (int i = top->index(); i <= end; ++i) {
                        TNewOutlineNode* node = m_outline.nodeAt(i);
                        if (node->isExpanded() && node->hasChildren())
                            expansionReported(node);
                    }
                }
            });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        m_pendingExpansion.clear();
        m_fullSync = true;
        m_syncTimer.start();
    });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, [this] {
        // Pending nodes may be gone: look at the whole outline instead.
        if (!m_pendingExpansion.empty()) {
            m_pendingExpansion.clear();
            m_fullSync = true;
        }
    });
    connect(this, &QTreeView::expanded, this,
            [this](const QModelIndex& index) { viewExpanded(index, true); });
    connect(this, &QTreeView::collapsed, this,
            [this](const QModelIndex& index) { viewExpanded(index, false); });
    // The selected row is the outline's selection; the view's current row
    // alone (which it sets on getting the focus) is not.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList rows = selectionModel()->selectedRows();
        if (!rows.isEmpty())
            viewSelected(rows.front());
    });
}

TNewOutlineNode* TNewOutline::nodeAtPoint(QPoint point)
{
    syncExpansion();
    const QModelIndex index = indexAt(point);
    return index.isValid() ? m_model->nodeFromIndex(index) : nullptr;
}

void TNewOutline::setPictureSize(QSize size)
{
    setIconSize(size);
    updatePictures();
}

void TNewOutline::setPictureLeaf(const QPixmap& picture)
{
    m_leaf = picture;
    updatePictures();
}

void TNewOutline::setPictureOpen(const QPixmap& picture)
{
    m_open = picture;
    updatePictures();
}

void TNewOutline::setPictureClosed(const QPixmap& picture)
{
    m_closed = picture;
    updatePictures();
}

void TNewOutline::updatePictures()
{
    const QSize size = iconSize();
    auto scaled = [size](const QPixmap& p) {
        return p.isNull() ? p : p.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    m_model->setPictures(scaled(m_leaf), scaled(m_open), scaled(m_closed));
}

QColor TNewOutline::color() const
{
    return palette().color(QPalette::Base);
}

void TNewOutline::setColor(const QColor& colour)
{
    QPalette p = palette();
    p.setColor(QPalette::Base, colour);
    setPalette(p);
}

QColor TNewOutline::penColor() const
{
    return palette().color(QPalette::Text);
}

void TNewOutline::setPenColor(const QColor& colour)
{
    QPalette p = palette();
    p.setColor(QPalette::Text, colour);
    setPalette(p);
}

void TNewOutline::expansionReported(TNewOutlineNode* node)
{
    if (m_fromView)
        return; // the view shows it already
    if (node == m_outline.root() || m_fullSync || m_pendingExpansion.size() >= FewExpansions) {
        if (!m_fullSync)
            scheduleDelayedItemsLayout(); // rows are laid out once, at the sync
        m_fullSync = true;
    } else {
        m_pendingExpansion.push_back(node);
    }
    if (!m_syncTimer.isActive())
        m_syncTimer.start();
}

void TNewOutline::syncExpansion()
{
    m_syncTimer.stop();
    if (!m_fullSync && m_pendingExpansion.empty())
        return;
    m_fromView = true;
    if (m_fullSync) {
        // Collapse everything, then expand the marked folders while a full
        // relayout is pending, so each expansion is only recorded: one pass
        // for expand all on a large tree.
        QTreeView::collapseAll();
        scheduleDelayedItemsLayout();
        for (int i = 1; i <= m_outline.count(); ++i) {
            const TNewOutlineNode* node = m_outline.nodeAt(i);
            if (node->isExpanded() && node->hasChildren())
                expand(m_model->indexOf(node));
        }
    } else {
        for (const TNewOutlineNode* node : m_pendingExpansion)
            setExpanded(m_model->indexOf(node), node->isExpanded());
    }
    m_fromView = false;
    m_pendingExpansion.clear();
    m_fullSync = false;
}

void TNewOutline::viewExpanded(const QModelIndex& index, bool expanded)
{
    if (m_fromView)
        return;
    TNewOutlineNode* node = m_model->nodeFromIndex(index);
    if (node->isExpanded() == expanded)
        return;
    m_fromView = true;
    dispatch([&] { expanded ? m_outline.expand(node) : m_outline.collapse(node); });
    m_fromView = false;
}

void TNewOutline::selectionReported()
{
    if (m_fromView)
        return;
    syncExpansion();
    m_fromView = true;
    const QModelIndex index = m_model->indexOf(m_outline.selectedNode());
    if (index.isValid())
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    else
        selectionModel()->clear();
    m_fromView = false;
}

void TNewOutline::viewSelected(const QModelIndex& row)
{
    // While rows come and go the view moves its selection by itself; the
    // outline keeps its own, and the view is shown it again afterwards.
    if (m_fromView || m_model->changingRows())
        return;
    m_fromView = true;
    m_outline.selectIndex(m_model->nodeFromIndex(row)->index());
    m_fromView = false;
    // Reported once the event that moved the selection has been handled,
    // with the index the node has then.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (OnItemFocus && m_outline.selectedIndex() > 0)
                dispatch([&] { OnItemFocus(m_outline.selectedIndex()); });
        },
        Qt::QueuedConnection);
}

void TNewOutline::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        m_outline.selectedIndex() > 0) {
        const int index = m_outline.selectedIndex();
        if (OnItemSelect)
            dispatch([&] { OnItemSelect(index); });
        if (OnEnterKey && index > 0 && index <= m_outline.count())
            dispatch([&] { OnEnterKey(index); });
        return;
    }
    QTreeView::keyPressEvent(event);
}

void TNewOutline::mousePressEvent(QMouseEvent* event)
{
    QTreeView::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) {
        m_gestureStart = event->position().toPoint();
        m_gesture = true;
    }
    if (OnMouseClick)
        dispatch([&] { OnMouseClick(event->button(), event->position().toPoint()); });
}

void TNewOutline::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTreeView::mouseDoubleClickEvent(event);
    const QPoint point = event->position().toPoint();
    dispatch([&] {
        if (OnMouseDblClick)
            OnMouseDblClick(event->button(), point);
        if (TNewOutlineNode* node = nodeAtPoint(point); node && OnItemSelect)
            OnItemSelect(node->index());
    });
}

void TNewOutline::mouseMoveEvent(QMouseEvent* event)
{
    QTreeView::mouseMoveEvent(event);
    const QPoint point = event->position().toPoint();
    if (OnMouseMove)
        dispatch([&] { OnMouseMove(point); });
    if (m_gesture && (event->buttons() & Qt::LeftButton) &&
        (point - m_gestureStart).manhattanLength() >= QApplication::startDragDistance()) {
        m_gesture = false;
        beginDrag(viewport()->mapTo(this, m_gestureStart));
    }
}

void TNewOutline::mouseReleaseEvent(QMouseEvent* event)
{
    QTreeView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        m_gesture = false;
}

void TNewOutline::changeEvent(QEvent* event)
{
    QTreeView::changeEvent(event);
    if (event->type() == QEvent::FontChange && OnFontChange)
        dispatch([&] { OnFontChange(); });
}

bool TNewOutline::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        QString hint;
        TNewOutlineNode* node = nodeAtPoint(help->pos());
        if (node && OnHint)
            dispatch([&] { hint = OnHint(node->index()); });
        if (hint.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), hint, viewport(),
                               visualRect(m_model->indexOf(node)));
            event->accept();
        }
        return true;
    }
    if (event->type() == QEvent::Leave && OnMouseLeave)
        dispatch([&] { OnMouseLeave(); });
    return QTreeView::viewportEvent(event);
}

// ---- Drag and drop

bool TNewOutline::enterDrag(const QMimeData& mimeData, const TDragContext& context)
{
    // The data stays the same while the drag lasts: the first item is read once.
    m_dragState = TDragState::Enter;
    m_dragOverItem.reset();
    if (!m_dropObject)
        return false;
    std::vector<TDragData> items = readDragItems(mimeData, context);
    if (!items.empty())
        m_dragOverItem = std::move(items.front());
    return m_dragOverItem.has_value();
}

bool TNewOutline::answerDragOver(QPoint at)
{
    if (!m_dragOverItem || !m_dropObject)
        return false;
    m_dropObject->DragData = *m_dragOverItem;
    const TDragState state = std::exchange(m_dragState, TDragState::Move);
    bool accept = true;
    bool answered = false;
    if (OnDragOver)
        dispatch([&] {
            OnDragOver(*m_dropObject, at, state, accept);
            answered = true;
        });
    QRect marker;
    if (answered && accept) {
        if (TNewOutlineNode* node = nodeAtPoint(viewport()->mapFrom(this, at))) {
            const QRect row = visualRect(m_model->indexOf(node));
            marker = node->hasChildren() ? row : QRect(row.left(), row.top(), row.width(), 2);
        }
    }
    setDropMarker(marker);
    return answered && accept;
}

void TNewOutline::setDropMarker(QRect marker)
{
    if (marker == m_dropMarker)
        return;
    viewport()->update(m_dropMarker.adjusted(-1, -1, 1, 1));
    m_dropMarker = marker;
    viewport()->update(m_dropMarker.adjusted(-1, -1, 1, 1));
}

void TNewOutline::paintEvent(QPaintEvent* event)
{
    QTreeView::paintEvent(event);
    if (m_dropMarker.isEmpty())
        return;
    QPainter painter(viewport());
    const QColor colour = palette().color(QPalette::Highlight);
    if (m_dropMarker.height() > 2) {
        painter.setPen(QPen(colour, 2));
        painter.drawRect(m_dropMarker.adjusted(1, 1, -1, -1));
    } else {
        painter.fillRect(m_dropMarker, colour);
    }
}

void TNewOutline::leaveDrag(QPoint at)
{
    if (m_dragOverItem && m_dropObject && OnDragOver) {
        m_dropObject->DragData = *m_dragOverItem;
        bool accept = true; // not used: nothing is dropped here
        dispatch([&] { OnDragOver(*m_dropObject, at, TDragState::Leave, accept); });
    }
    m_dragOverItem.reset();
    m_dragState = TDragState::Enter;
    setDropMarker({});
}

bool TNewOutline::takeDrop(const QMimeData& mimeData, const TDragContext& context, QPoint at)
{
    setDropMarker({});
    m_dragOverItem.reset();
    m_dragState = TDragState::Enter;
    if (!m_dropObject)
        return false;
    const std::vector<TDragData> items = readDragItems(mimeData, context);
    if (items.empty())
        return false;
    for (const TDragData& item : items) {
        m_dropObject->DragData = item;
        if (OnDragDrop)
            dispatch([&] { OnDragDrop(*m_dropObject, at); });
    }
    return true;
}

void TNewOutline::dragEnterEvent(QDragEnterEvent* event)
{
    // Accepting the enter only lets the drag's moves come here; the move
    // that always follows it gives the answer.
    if (enterDrag(*event->mimeData(), contextOf(*event)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TNewOutline::dragMoveEvent(QDragMoveEvent* event)
{
    // The pointer's shape answers, and the drop marker shows where the link lands.
    if (answerDragOver(viewport()->mapTo(this, event->position().toPoint()))) {
        event->setDropAction(dropAnswer(*event));
        event->accept();
    } else {
        event->ignore();
    }
}

void TNewOutline::dragLeaveEvent(QDragLeaveEvent* event)
{
    leaveDrag(mapFromGlobal(QCursor::pos()));
    event->accept();
}

void TNewOutline::dropEvent(QDropEvent* event)
{
    if (takeDrop(*event->mimeData(), contextOf(*event),
                 viewport()->mapTo(this, event->position().toPoint()))) {
        event->setDropAction(dropAnswer(*event));
        event->accept();
    } else {
        event->ignore();
    }
}

void TNewOutline::beginDrag(QPoint at)
{
    if (m_dragging || !OnCanDrag || !OnStartDrag)
        return;
    bool accept = true;
    bool asked = false;
    dispatch([&] {
        OnCanDrag(at, accept);
        asked = true;
    });
    if (!asked || !accept)
        return;

    const QScopedValueRollback<bool> slot(m_dragging, true);
    // Neutral values; the handler describes the item in full.
    TDragData item;
    item.SourceWindow = static_cast<std::uint32_t>(effectiveWinId());
    item.ItemKind = ikSameProcess;
    item.MechanismKind = mkSameProcess;
    item.SupportedOps = doCopyable | doMoveable | doLinkable;
    item.Operation = TDragOperation::Default;
    item.ItemId = static_cast<std::uint32_t>(reinterpret_cast<quintptr>(this));
    bool described = false;
    dispatch([&] {
        OnStartDrag(item);
        described = true;
    });
    if (!described)
        return;

    QObject* target = runDrag(this, item, m_dropObject);
    m_dragState = TDragState::Enter;
    if (OnEndDrag)
        dispatch([&] { OnEndDrag(target, QCursor::pos()); });
}
