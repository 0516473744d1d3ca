#pragma once

#include "outline.h"

#include <QAbstractItemModel>
#include <QPixmap>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <vector>

// The Qt item model over an outline's nodes: it holds no copy of the tree and
// only turns the outline's change reports into the model's signals.
class OutlineModel : public QAbstractItemModel, public OutlineObserver
{
    Q_OBJECT
public:
    explicit OutlineModel(Outline& outline, QObject* parent = nullptr);
    ~OutlineModel() override;

    TNewOutlineNode* nodeFromIndex(const QModelIndex& index) const;
    QModelIndex indexOf(const TNewOutlineNode* node) const;

    void setPictures(const QPixmap& leaf, const QPixmap& open, const QPixmap& closed);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void nodeExpansionChanged(TNewOutlineNode* node);
    void outlineSelectionChanged();

private:
    void nodeAboutToBeInserted(TNewOutlineNode* parent, int row) override;
    void nodeInserted() override;
    void nodeAboutToBeRemoved(TNewOutlineNode* parent, int row) override;
    void nodeRemoved() override;
    void aboutToReset() override;
    void resetDone() override;
    void textChanged(TNewOutlineNode* node) override;
    void expansionChanged(TNewOutlineNode* node) override;
    void selectionChanged() override;

    Outline& m_outline;
    QPixmap m_leaf, m_open, m_closed;
};

// The outline control: an outline of nodes shown as a tree view. The node
// logic is the outline's own; the view shows it and turns the user's
// clicks, keys and expansions into the outline's operations and events.
class TNewOutline : public QTreeView, public Outline
{
    Q_OBJECT
public:
    explicit TNewOutline(QWidget* parent = nullptr);
    ~TNewOutline() override;

    // Both bases name these: the node operations are the outline's, the
    // index ones the view's; expanding or collapsing everything is the outline's.
    using Outline::collapse;
    using Outline::collapseAll;
    using Outline::expand;
    using Outline::expandAll;
    using QTreeView::collapse;
    using QTreeView::expand;

    // Events of the control besides OnExpand and OnCollapse of the outline.
    std::function<void(int)> OnItemFocus;  // posted after the user moved the selection
    std::function<void(int)> OnItemSelect; // Enter or double-click on a node
    std::function<void(Qt::MouseButton, QPoint)> OnMouseClick;
    std::function<void(Qt::MouseButton, QPoint)> OnMouseDblClick;
    std::function<void(QPoint)> OnMouseMove;
    std::function<void()> OnFontChange;
    // Reports an error that escapes a handler run for the user's input; a
    // handler the program runs itself lets its errors reach the program.
    std::function<void(const std::exception&)> OnError;

    OutlineModel* outlineModel() const { return m_model; }

    // The node whose displayed row holds the point (viewport coordinates).
    TNewOutlineNode* nodeAtPoint(QPoint point);

    QSize pictureSize() const { return iconSize(); }
    void setPictureSize(QSize size);
    void setPictureLeaf(const QPixmap& picture);
    void setPictureOpen(const QPixmap& picture);
    void setPictureClosed(const QPixmap& picture);

    QColor color() const;
    void setColor(const QColor& colour);
    QColor penColor() const;
    void setPenColor(const QColor& colour);

    // Brings the view's expanded rows in line with the outline now, instead
    // of when control returns to the event loop.
    void syncExpansion();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    template <typename F> void dispatch(F&& handler);
    void expansionReported(TNewOutlineNode* node);
    void selectionReported();
    void viewExpanded(const QModelIndex& index, bool expanded);
    void viewSelected(const QModelIndex& row);
    void updatePictures();

    OutlineModel* m_model;
    QPixmap m_leaf, m_open, m_closed;
    QTimer m_syncTimer;
    std::vector<TNewOutlineNode*> m_pendingExpansion;
    bool m_fullSync = false;
    bool m_fromView = false; // a change the view made itself is being reported back
};
