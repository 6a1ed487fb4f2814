#pragma once

// The feed permission grid of the Audio Feeds page: one hand-drawn scroll
// area, one row per listed account and one 24 × 24 cell per program feed,
// painted in the visible area's own coordinates with the user labels and
// the feed numbers pinned at its left and top edges while the cells scroll
// beneath them. It shows a FeedMatrixModel and reports every gesture
// through its callbacks (rows are positions in the model, columns feed
// indexes); it never touches the configuration.
//
// Gestures: hovering outlines a cell, highlights its row and column and
// reports its readout (the empty text when no cell is hovered; again when
// a new model changes what the hovered cell reads); a click on
// a cell toggles it, and a drag goes on in the same direction (only allows,
// or only denies) over every cell whose middle the pointer passes, also
// under the pinned bands, scrolling the grid while the pointer is beyond
// its edges; Alt-click makes the feed the user's personal default;
// Ctrl-click or right-click opens the cell's menu; a click on a user label
// selects that row. A scroll under a resting pointer hovers the cell that
// is now under it (the readout names that cell, not the one scrolled away).
//
// The keyboard: the view is a Tab stop with a cell of its own, the
// keyboard's cell (marked by the focus ring once the keyboard has moved
// the focus). The arrow keys move it, Home and End to the first and last
// feed of the row, Page Up and Page Down by a page of rows, scrolling it
// into view; the row it moves to selects that user, and the cell is
// hovered as by the pointer (its row and column highlighted, its readout
// reported) until the pointer moves or the keyboard leaves the grid. Space
// toggles the cell as a click does, and the Menu key or Shift+F10 opens its
// menu. A click puts the keyboard's cell where it clicked.
//
// Only what changed is drawn again: a new hovered cell its row and column,
// a new model the whole visible area (an equal one nothing), a scroll the
// whole visible area (the pinned bands move with it).
//
// Main thread. The page owns the view and sets its model and callbacks.

#include <QAbstractScrollArea>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

#include "ui/feed_matrix_geometry.h"
#include "ui/feed_matrix_model.h"

namespace rudodivo::ui {

struct FeedMatrixCallbacks {
    std::function<void(int row, int column)> onAllow;
    std::function<void(int row, int column)> onDeny;
    std::function<void(int row, int column)> onMakeDefault;
    std::function<void(int row)> onClearDefault;
    std::function<void(int row)> onSelectRow;
    std::function<void(const QString& readout)> onHover;
};

class FeedMatrixView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit FeedMatrixView(QWidget* parent = nullptr);

    // A model unequal to the shown one redraws the visible area.
    void setModel(FeedMatrixModel model);
    const FeedMatrixModel& model() const { return model_; }
    void setCallbacks(FeedMatrixCallbacks callbacks) { callbacks_ = std::move(callbacks); }

    // Header bands and cells; the size the view asks for adds a scroller's
    // width to it.
    QSizeF gridSize() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // --- For tests and tools -----------------------------------------------
    const std::optional<FeedCell>& hovered() const { return hovered_; }
    const std::optional<FeedCell>& keyboardCell() const { return cursor_; }
    bool showsKeyboardRing() const;
    // The scroll offset: the grid point at the visible area's top-left.
    QPointF pinnedOrigin() const;
    // Where a grid point lies in the viewport.
    QPoint viewportPoint(QPointF gridPoint) const;
    // The tooltip for a viewport point (empty for none).
    QString toolTipAt(QPoint viewportPoint) const;
    // The cell menu opened last, while it is open.
    QMenu* contextMenu() const { return contextMenu_; }

protected:
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct ToolTip {
        QString text;
        QRectF area;  // the label or cell it belongs to, grid coordinates
    };

    FeedMatrixGrid grid() const;
    ToolTip toolTipFor(QPointF gridPoint) const;
    QPointF gridPoint(QPointF viewportPoint) const;
    // The row of the user label under a grid point; none where the pinned
    // number band covers the label column.
    std::optional<int> labelRowAt(QPointF point) const;
    void setHovered(std::optional<FeedCell> cell);
    void report(const QString& readout);
    void redrawCrosshair(const std::optional<FeedCell>& cell);
    void apply(FeedCell cell);
    void dragTo(QPoint viewportPoint);
    void autoscrollStep();
    void showContextMenu(FeedCell cell, QPoint globalPoint);
    void contextToggle(FeedCell cell);
    void updateScrollRanges();
    // The keyboard's cell moves to `cell` (clamped to the grid).
    void moveCursor(FeedCell cell);
    bool navigate(int key);
    // Scrolls so that `cell` lies clear of the pinned bands.
    void revealCell(FeedCell cell);
    // The first row and column whose cells are in view.
    FeedCell firstCellInView() const;

    FeedMatrixModel model_;
    FeedMatrixCallbacks callbacks_;
    std::optional<FeedCell> hovered_;
    bool dragAdds_ = true;  // the direction of the current (or last) drag
    bool dragging_ = false;
    QPoint dragPoint_;                // the pointer during a drag, viewport coordinates
    std::optional<QPoint> pointer_;   // the pointer over the viewport, viewport coordinates
    std::optional<FeedCell> cursor_;  // the keyboard's cell
    bool hoveredByKeys_ = false;      // the keyboard, not the pointer, chose the hovered cell
    bool keyboardMoved_ = false;      // the keyboard brought the focus here or moved in the grid
    QString reported_;                // the readout last reported
    QTimer autoscroll_;
    QPointer<QMenu> contextMenu_;
};

}  // namespace rudodivo::ui
