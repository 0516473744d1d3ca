#include "tnewoutline.h"

#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>

// ---- OutlineModel

OutlineModel::OutlineModel(Outline& outline, QObject* parent)
    : QAbstractItemModel(parent), m_outline(outline)
{
    m_outline.setObserver(this);
}

OutlineModel::~OutlineModel()
{
    m_outline.setObserver(nullptr);
}

TNewOutlineNode* OutlineModel::nodeFromIndex(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<TNewOutlineNode*>(index.internalPointer())
                           : m_outline.root();
}

QModelIndex OutlineModel::indexOf(const TNewOutlineNode* node) const
{
    if (!node || node == m_outline.root())
        return {};
    return createIndex(m_outline.rowOf(node), 0, const_cast<TNewOutlineNode*>(node));
}

void OutlineModel::setPictures(const QPixmap& leaf, const QPixmap& open, const QPixmap& closed)
{
    m_leaf = leaf;
    m_open = open;
    m_closed = closed;
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::DecorationRole});
    // Rows deeper down ask again when they are laid out.
    emit layoutChanged();
}

QModelIndex OutlineModel::index(int row, int column, const QModelIndex& parent) const
{
    const TNewOutlineNode* node = nodeFromIndex(parent);
    if (column != 0 || row < 0 || row >= static_cast<int>(node->children().size()))
        return {};
    return createIndex(row, 0, node->children()[static_cast<std::size_t>(row)]);
}

QModelIndex OutlineModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    return indexOf(nodeFromIndex(child)->parent());
}

int OutlineModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    return static_cast<int>(nodeFromIndex(parent)->children().size());
}

int OutlineModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant OutlineModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const TNewOutlineNode* node = nodeFromIndex(index);
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromUtf8(node->text());
    case Qt::DecorationRole: {
        // The picture follows the kind of node; it never decides it.
        const QPixmap& picture =
            !node->hasChildren() ? m_leaf : (node->isExpanded() ? m_open : m_closed);
        if (picture.isNull())
            return {};
        return QIcon(picture);
    }
    default:
        return {};
    }
}

Qt::ItemFlags OutlineModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

void OutlineModel::nodeAboutToBeInserted(TNewOutlineNode* parent, int row)
{
    beginInsertRows(indexOf(parent), row, row);
}

void OutlineModel::nodeInserted()
{
    endInsertRows();
}

void OutlineModel::nodeAboutToBeRemoved(TNewOutlineNode* parent, int row)
{
    beginRemoveRows(indexOf(parent), row, row);
}

void OutlineModel::nodeRemoved()
{
    endRemoveRows();
}

void OutlineModel::aboutToReset()
{
    beginResetModel();
}

void OutlineModel::resetDone()
{
    endResetModel();
}

void OutlineModel::textChanged(TNewOutlineNode* node)
{
    const QModelIndex index = indexOf(node);
    emit dataChanged(index, index, {Qt::DisplayRole});
}

void OutlineModel::expansionChanged(TNewOutlineNode* node)
{
    // The view hears first, so that it can put off its repaints when many
    // nodes change at once.
    emit nodeExpansionChanged(node);
    if (node != m_outline.root() && node->hasChildren()) {
        const QModelIndex index = indexOf(node);
        emit dataChanged(index, index, {Qt::DecorationRole});
    }
}

void OutlineModel::selectionChanged()
{
    emit outlineSelectionChanged();
}

// ---- TNewOutline

namespace {

// More expansions than this at once are brought to the view in one pass.
constexpr std::size_t FewExpansions = 64;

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

TNewOutline::TNewOutline(QWidget* parent)
    : QTreeView(parent), m_model(new OutlineModel(*this, this))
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

TNewOutline::~TNewOutline()
{
    // The model reports to the outline part of this object, which is gone
    // before the view's children are: let the model go first.
    setModel(nullptr);
    delete m_model;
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
    if (node == root() || m_fullSync || m_pendingExpansion.size() >= FewExpansions) {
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
        for (int i = 1; i <= count(); ++i) {
            const TNewOutlineNode* node = nodeAt(i);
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
    dispatch([&] { expanded ? expand(node) : collapse(node); });
    m_fromView = false;
}

void TNewOutline::selectionReported()
{
    if (m_fromView)
        return;
    syncExpansion();
    m_fromView = true;
    const QModelIndex index = m_model->indexOf(selectedNode());
    if (index.isValid())
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    else
        selectionModel()->clear();
    m_fromView = false;
}

void TNewOutline::viewSelected(const QModelIndex& row)
{
    if (m_fromView)
        return;
    const int index = m_model->nodeFromIndex(row)->index();
    m_fromView = true;
    selectIndex(index);
    m_fromView = false;
    // Reported once the event that moved the selection has been handled.
    QMetaObject::invokeMethod(
        this,
        [this, index] {
            if (OnItemFocus)
                dispatch([&] { OnItemFocus(index); });
        },
        Qt::QueuedConnection);
}

void TNewOutline::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && selectedIndex() > 0) {
        if (OnItemSelect)
            dispatch([&] { OnItemSelect(selectedIndex()); });
        return;
    }
    QTreeView::keyPressEvent(event);
}

void TNewOutline::mousePressEvent(QMouseEvent* event)
{
    QTreeView::mousePressEvent(event);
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
    if (OnMouseMove)
        dispatch([&] { OnMouseMove(event->position().toPoint()); });
}

void TNewOutline::changeEvent(QEvent* event)
{
    QTreeView::changeEvent(event);
    if (event->type() == QEvent::FontChange && OnFontChange)
        dispatch([&] { OnFontChange(); });
}
