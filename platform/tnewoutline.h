#pragma once

#include "platform/dragdata.h"
#include "platform/droptarget.h"
#include "platform/outlinemodel.h"
#include "tree/outline.h"

#include <QPixmap>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <optional>
#include <vector>

// The outline control: shows an outline it is given as a tree view. The node
// logic is the outline's own; the view turns the user's clicks, keys and
// expansions into the outline's operations and events. The outline must
// outlive the control.
class TNewOutline : public QTreeView
{
    Q_OBJECT
public:
    explicit TNewOutline(Outline& outline, QWidget* parent = nullptr);

    Outline& outline() const { return m_outline; }

    // Events of the control besides OnExpand and OnCollapse of the outline.
    std::function<void(int)> OnItemFocus;  // posted after the user moved the selection
    std::function<void(int)> OnItemSelect; // Enter or double-click on a node
    std::function<void(int)> OnEnterKey;   // Enter or Return on a node, after OnItemSelect
    std::function<void(Qt::MouseButton, QPoint)> OnMouseClick;
    std::function<void(Qt::MouseButton, QPoint)> OnMouseDblClick;
    std::function<void(QPoint)> OnMouseMove;
    std::function<void()> OnFontChange;
    // The tooltip of a node's row; none when it gives an empty text.
    std::function<QString(int)> OnHint;
    // The pointer has left the rows.
    std::function<void()> OnMouseLeave;
    // Drag and drop. Points are in the control's own coordinates (its frame
    // included), unlike those of the mouse events above, which are the
    // rows' (the viewport's); OnEndDrag's point is on the screen.
    // OnCanDrag decides whether the drag gesture at a point starts a drag;
    // OnStartDrag describes the item; OnEndDrag hears the drag's target:
    // none, this program's control, or the drop object for another program.
    std::function<void(QPoint, bool&)> OnCanDrag;
    std::function<void(TDragData&)> OnStartDrag;
    std::function<void(QObject*, QPoint)> OnEndDrag;
    // Each drag item reaches these in the drop object.
    std::function<void(TExternalDragDropObject&, QPoint, TDragState, bool&)> OnDragOver;
    std::function<void(TExternalDragDropObject&, QPoint)> OnDragDrop;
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

    // The drop object the drop-target layer hands each item over in, and
    // that stands for another program as a drag's target. Without one the
    // control takes no drops.
    void setDropObject(TExternalDragDropObject* dropObject) { m_dropObject = dropObject; }
    TExternalDragDropObject* dropObject() const { return m_dropObject; }

    // The drop-target layer, which the view's drag events go through; a
    // test may hand a drag's data to it directly. Points as for OnDragOver.
    // A drag enters: true when its first item is recognised.
    bool enterDrag(const QMimeData& mimeData, const TDragContext& context);
    // The answer to the drag at a point: true when a drop is welcome there.
    bool answerDragOver(QPoint at);
    void leaveDrag(QPoint at);
    // Hands each recognised item of a drop to OnDragDrop in order; false
    // when the first item is not recognised and nothing was handed over.
    bool takeDrop(const QMimeData& mimeData, const TDragContext& context, QPoint at);

    // Starts a drag as the drag gesture at a point does, and returns when it
    // is over. While one runs no other starts.
    void beginDrag(QPoint at);
    bool isDragging() const { return m_dragging; }
    // Where a drop would land while a welcome drag is over the rows (in the
    // viewport): a line at the top of a link's row, which the new link goes
    // before, or a folder's whole row, whose first child it becomes. Empty
    // when no drop is welcome.
    QRect dropMarker() const { return m_dropMarker; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The view's own drag of its rows is not used: the drag gesture starts
    // the outline's drags.
    void startDrag(Qt::DropActions) override {}

private:
    template <typename F> void dispatch(F&& handler);
    void expansionReported(TNewOutlineNode* node);
    void selectionReported();
    void viewExpanded(const QModelIndex& index, bool expanded);
    void viewSelected(const QModelIndex& row);
    void updatePictures();
    void setDropMarker(QRect marker);

    Outline& m_outline;
    OutlineModel* m_model; // a child of the control
    QPixmap m_leaf, m_open, m_closed;
    QTimer m_syncTimer;
    std::vector<TNewOutlineNode*> m_pendingExpansion;
    bool m_fullSync = false;
    bool m_fromView = false; // a change the view made itself is being reported back

    TExternalDragDropObject* m_dropObject = nullptr;
    std::optional<TDragData> m_dragOverItem; // the first item of the drag over the control
    TDragState m_dragState = TDragState::Enter;
    QRect m_dropMarker;
    QPoint m_gestureStart; // where the left button went down (viewport), while it is down
    bool m_gesture = false;
    bool m_dragging = false; // a drag from this control runs
};
