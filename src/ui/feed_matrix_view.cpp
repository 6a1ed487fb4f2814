/*
 * Turns pointer and keyboard input over a scrolled grid into hover, selection and permission
 * callbacks, and paints the part in view. Events arrive in viewport coordinates; gridPoint() adds
 * the scroll offset before a hit test, and painting shifts the painter the other way. A gesture
 * does not change model_: it goes out through a callback, and its result shows once setModel()
 * brings a new model. Pointer, drag and keyboard share one hovered cell, written only by
 * setHovered(), while hoveredByKeys_ tells whether the keyboard chose it. What grid() and
 * gridPoint() return fits the scroll offset of that moment, so code that scrolls must ask them
 * again.
 */
#include "ui/feed_matrix_view.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/canon_scroller.h"
#include "ui/feed_matrix_painter.h"
#include "ui/feed_matrix_palette.h"
#include "ui/focus_ring.h"
#include "ui/native_menu.h"
#include "ui/table_geometry.h"

namespace rudodivo::ui {

namespace {

// While a drag holds the pointer beyond the grid's edges, the grid scrolls
// toward it this often, by how far the pointer is beyond the edge, at most
// two cells a step.
constexpr int autoscrollIntervalMs = 40;
constexpr int autoscrollMaximumStep = 2 * static_cast<int>(FeedMatrixMetrics::cellSize);
// The keyboard's ring on a cell: as rounded as the hover outline's.
constexpr double keyboardCellRadius = 4;

int roundedPixels(double logical)
{
    return static_cast<int>(std::lround(logical));
}

// How far `value` lies beyond [0, extent), signed; 0 inside.
int overshoot(int value, int extent)
{
    if (value < 0)
        return std::max(value, -autoscrollMaximumStep);
    // The first pixel past the edge already counts as 1, so a pointer just outside still scrolls.
    // With an extent of 300, 299 gives 0, 300 gives 1, and 400 is held to 48, two cells of 24.
    if (value >= extent)
        return std::min(value - extent + 1, autoscrollMaximumStep);
    return 0;
}

}  // namespace

FeedMatrixView::FeedMatrixView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBar(new CanonScroller(Qt::Vertical));
    setHorizontalScrollBar(new CanonScroller(Qt::Horizontal));
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QPalette background = palette();
    background.setColor(QPalette::Window, FeedMatrixPalette::background());
    background.setColor(QPalette::Base, FeedMatrixPalette::background());
    setPalette(background);
    // Every pass fills what it draws, and the pointer is followed unpressed.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setMouseTracking(true);
    autoscroll_.setInterval(autoscrollIntervalMs);
    connect(&autoscroll_, &QTimer::timeout, this, [this] {
        // A pointer resting outside the viewport sends no move events, so the timer repeats the
        // last drag point to keep the grid scrolling.
        if (dragging_)
            dragTo(dragPoint_);
        else
            autoscroll_.stop();
    });
    updateScrollRanges();
}

// Takes over a new model while keeping the keyboard's cell inside the grid. Callbacks may lead
// back here in the middle of a gesture, so callers that need the state from before a callback read
// it first.
void FeedMatrixView::setModel(FeedMatrixModel model)
{
    if (model == model_)
        return;
    // Compared before the move below, because gridSize() reads the old model_.
    const bool resized = FeedMatrixGrid::of(model).size() != gridSize();
    model_ = std::move(model);
    if (cursor_) {
        const FeedMatrixGrid now = FeedMatrixGrid::of(model_);
        // An empty grid has no cell to stand on. Otherwise the cell is pulled in to the nearest
        // edge: row 9 becomes row 4 when only five rows are left, and the column is kept if it
        // still exists.
        if (now.rows < 1 || now.columns < 1)
            cursor_.reset();
        else
            cursor_ = FeedCell{std::min(cursor_->row, now.rows - 1), std::min(cursor_->column, now.columns - 1)};
    }
    if (resized) {
        // The scroll ranges and the size hint both derive from the grid's size, so a model that
        // only changes cell states needs neither step.
        updateScrollRanges();
        updateGeometry();
    }
    viewport()->update();
    // A patch of the hovered cell (a click, Space) changes what it reads.
    if (hovered_) {
        const QString readout = feedCellReadout(model_, *hovered_);
        if (readout != reported_)
            report(readout);
    }
}

void FeedMatrixView::report(const QString& readout)
{
    // Stored before the call, so that a setModel() made from within the callback compares against
    // this readout and does not report the same text again.
    reported_ = readout;
    if (callbacks_.onHover)
        callbacks_.onHover(readout);
}

FeedMatrixGrid FeedMatrixView::grid() const
{
    // Carries the current scroll offset, which places the pinned bands. A grid obtained before a
    // scroll has them in the old place.
    return FeedMatrixGrid::of(model_, pinnedOrigin());
}

QSizeF FeedMatrixView::gridSize() const
{
    return FeedMatrixGrid::of(model_).size();
}

QSize FeedMatrixView::sizeHint() const
{
    // A scroller's width is added in both directions, so that either scroller can appear without
    // covering cells at this size.
    const QSizeF size = gridSize() + QSizeF(canonScrollerWidth, canonScrollerWidth);
    return {roundedPixels(size.width()), roundedPixels(size.height())};
}

QSize FeedMatrixView::minimumSizeHint() const
{
    // The width may shrink to nothing, but the height keeps room for the pinned band of feed
    // numbers.
    return {0, roundedPixels(FeedMatrixMetrics::columnHeaderHeight)};
}

QPointF FeedMatrixView::pinnedOrigin() const
{
    return {double(horizontalScrollBar()->value()), double(verticalScrollBar()->value())};
}

QPointF FeedMatrixView::gridPoint(QPointF viewportPoint) const
{
    return viewportPoint + pinnedOrigin();
}

QPoint FeedMatrixView::viewportPoint(QPointF gridPoint) const
{
    const QPointF at = gridPoint - pinnedOrigin();
    // Floor, not truncation, keeps points left of or above the viewport outside it: grid x 99.5 at
    // offset 100 is -0.5 and gives -1, where a plain cast would give 0, a pixel inside.
    return {static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y()))};
}

void FeedMatrixView::updateScrollRanges()
{
    const QSizeF size = gridSize();
    const QSize visible = viewport()->size();
    QScrollBar* across = horizontalScrollBar();
    // The range is what does not fit, and 0 when the whole grid does: 1000 pixels of grid in a
    // viewport of 600 scroll from 0 to 400. Qt pulls a value beyond the new range back into it.
    across->setRange(0, std::max(0, roundedPixels(size.width()) - visible.width()));
    across->setPageStep(visible.width());
    across->setSingleStep(roundedPixels(FeedMatrixMetrics::cellSize));
    QScrollBar* down = verticalScrollBar();
    down->setRange(0, std::max(0, roundedPixels(size.height()) - visible.height()));
    down->setPageStep(visible.height());
    down->setSingleStep(roundedPixels(FeedMatrixMetrics::cellSize));
}

void FeedMatrixView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Needed after each resize, since the ranges depend on the viewport's size as well as the
    // grid's.
    updateScrollRanges();
}

// Qt calls this for every change of a scroll bar's value, including those made by dragTo() and
// revealCell(). dragTo() sets the hovered cell itself once it has scrolled, hence the exception
// for a drag below.
void FeedMatrixView::scrollContentsBy(int, int)
{
    // The pinned labels move in the grid with every scroll: all of it again.
    viewport()->update();
    // A resting pointer is over another cell now (a drag hovers its own).
    if (pointer_ && !hoveredByKeys_ && !dragging_)
        setHovered(grid().cellAt(gridPoint(*pointer_)));
}

std::optional<int> FeedMatrixView::labelRowAt(QPointF point) const
{
    // In grid coordinates the number band travels with the scroll: it starts at the offset, not at
    // 0. A label that has slid beneath it must not be hit.
    const double bandTop = pinnedOrigin().y();
    if (point.y() >= bandTop && point.y() < bandTop + FeedMatrixMetrics::columnHeaderHeight)
        return std::nullopt;
    return grid().rowHeaderRow(point);
}

void FeedMatrixView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QPointF pinned = pinnedOrigin();
    // From here on everything is drawn in grid coordinates. The dirty areas come in viewport
    // coordinates and are moved the opposite way: at a vertical offset of 48, viewport y 0 is grid
    // y 48.
    painter.translate(-pinned);
    std::vector<QRectF> dirty;
    for (const QRect& area : event->region())
        dirty.push_back(QRectF(area).translated(pinned));
    const FeedMatrixScene scene{model_, grid(), QRectF(pinned, QSizeF(viewport()->size())), hovered_};
    paintFeedMatrix(painter, scene, dirty);
    if (cursor_ && showsKeyboardRing()) {
        // Only where cells show: not over the pinned labels and numbers.
        const QPointF cells =
            pinned + QPointF(FeedMatrixMetrics::rowHeaderWidth, FeedMatrixMetrics::columnHeaderHeight);
        // The rectangle starts where the pinned bands end. It is as large as the viewport and so
        // overhangs it at the right and bottom, where nothing is shown anyway.
        painter.setClipRect(QRectF(cells, QSizeF(viewport()->size())), Qt::IntersectClip);
        paintFocusRing(painter, FeedMatrixGrid::cellRect(*cursor_), keyboardCellRadius);
    }
}

// Every change of the hovered cell comes through here, so that the redraw and the readout stay in
// step with it. Setting the same cell again does nothing.
void FeedMatrixView::setHovered(std::optional<FeedCell> cell)
{
    if (cell == hovered_)
        return;
    // The old cell is kept because its row and column must be drawn again too, or their highlight
    // would stay on screen.
    const std::optional<FeedCell> before = std::exchange(hovered_, cell);
    redrawCrosshair(before);
    redrawCrosshair(hovered_);
    report(hovered_ ? feedCellReadout(model_, *hovered_) : QString());
}

void FeedMatrixView::redrawCrosshair(const std::optional<FeedCell>& cell)
{
    if (!cell)
        return;
    // Rounded outward to whole pixels, so that a cell edge at a fraction of a pixel is still
    // covered. The two strips below span the whole viewport, as the pinned label and number are
    // highlighted with the cells.
    const QRect cellBox = QRectF(FeedMatrixGrid::cellRect(*cell)).translated(-pinnedOrigin()).toAlignedRect();
    const QSize visible = viewport()->size();
    viewport()->update(QRect(0, cellBox.top(), visible.width(), cellBox.height()));
    viewport()->update(QRect(cellBox.left(), 0, cellBox.width(), visible.height()));
}

// Sends one cell the way the drag goes. A cell already in the wanted state is skipped, so passing
// over it again reports nothing, and a cell the model has no state for is ignored.
void FeedMatrixView::apply(FeedCell cell)
{
    const std::optional<FeedCellState> state = model_.state(cell);
    if (!state)
        return;
    if (dragAdds_ && *state == FeedCellState::notAllowed) {
        if (callbacks_.onAllow)
            callbacks_.onAllow(cell.row, cell.column);
    } else if (!dragAdds_ && *state != FeedCellState::notAllowed) {
        if (callbacks_.onDeny)
            callbacks_.onDeny(cell.row, cell.column);
    }
}

void FeedMatrixView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    const QPointF point = gridPoint(event->position());
    const FeedMatrixGrid here = grid();
    // Handled before anything that moves the keyboard's cell or starts a drag: a right-click opens
    // the menu and leaves both alone.
    if (event->button() == Qt::RightButton) {
        if (const std::optional<FeedCell> cell = here.cellAt(point))
            showContextMenu(*cell, event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // Labels are tested before cells, because the pinned labels lie on top of the cells scrolled
    // beneath them.
    if (const std::optional<int> row = labelRowAt(point)) {
        // The keyboard's cell follows to the clicked row but keeps its column. If there is none
        // yet, it takes the first column in view.
        if (*row < here.rows)
            cursor_ = FeedCell{*row, cursor_ ? cursor_->column : firstCellInView().column};
        if (callbacks_.onSelectRow)
            callbacks_.onSelectRow(*row);
        return;
    }
    const std::optional<FeedCell> cell = here.cellAt(point);
    if (!cell)
        return;
    cursor_ = cell;
    viewport()->update();
    if (event->modifiers() & Qt::ControlModifier) {
        showContextMenu(*cell, event->globalPosition().toPoint());
    } else if (event->modifiers() & Qt::AltModifier) {
        if (callbacks_.onMakeDefault)
            callbacks_.onMakeDefault(cell->row, cell->column);
    } else {
        // The direction is read from the pressed cell before apply(), whose callback may bring a
        // new model in which that cell is already toggled. Pressing an allowed cell makes this
        // false, and the whole drag then only denies.
        dragAdds_ = model_.state(*cell) == FeedCellState::notAllowed;
        dragging_ = true;
        dragPoint_ = event->position().toPoint();
        apply(*cell);
    }
}

void FeedMatrixView::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    // Kept up to date even while a button is held, so that a later scroll under the resting
    // pointer hovers the right cell.
    pointer_ = event->position().toPoint();
    // Any movement of the pointer takes the hovered cell back from the keyboard.
    hoveredByKeys_ = false;
    // With a button down the hovered cell does not follow plain movement. During a drag, dragTo()
    // sets it, and only to cells the drag has acted on.
    if (event->buttons() != Qt::NoButton) {
        if (dragging_ && (event->buttons() & Qt::LeftButton))
            dragTo(event->position().toPoint());
        return;
    }
    setHovered(grid().cellAt(gridPoint(event->position())));
}

void FeedMatrixView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // Releasing another button in the middle of a drag does not end it.
    if (event->button() != Qt::LeftButton)
        return;
    dragging_ = false;
    autoscroll_.stop();
}

// One step of a drag, called for each pointer move and, while the pointer is beyond an edge, by
// the timer with the last point.
void FeedMatrixView::dragTo(QPoint point)
{
    dragPoint_ = point;
    // Beyond an edge the grid first scrolls toward the pointer, then acts on
    // the cell that is now under it.
    const QSize visible = viewport()->size();
    const int dx = overshoot(point.x(), visible.width());
    const int dy = overshoot(point.y(), visible.height());
    if (dx != 0 || dy != 0) {
        // The scroll bars stop at the ends of their ranges, so pulling further past the grid's end
        // leaves the offset where it is. A point 10 pixels above the viewport scrolls up by 10.
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + dx);
        verticalScrollBar()->setValue(verticalScrollBar()->value() + dy);
        // Starting a running QTimer restarts its interval, so a stream of pointer moves would keep
        // putting off its next step.
        if (!autoscroll_.isActive())
            autoscroll_.start();
    } else {
        autoscroll_.stop();
    }
    // Converted only after the scroll above, because both gridPoint() and grid() use the current
    // offset.
    const QPointF at = gridPoint(point);
    const std::optional<FeedCell> cell = grid().geometricCell(at);
    // Near a cell's border the drag does nothing, so a diagonal movement that clips a neighbour's
    // corner leaves that neighbour as it was.
    if (!cell || !FeedMatrixGrid::inDragBand(at, *cell))
        return;
    // Applied before hovering, so that if the callback sets a new model at once, the readout
    // reported next already names the new state.
    apply(*cell);
    setHovered(cell);
}

// The item texts follow the cell's state at opening. Each action keeps its own copy of the cell
// and runs only when chosen, possibly after the model has changed.
void FeedMatrixView::showContextMenu(FeedCell cell, QPoint globalPoint)
{
    const std::optional<FeedCellState> state = model_.state(cell);
    if (!state)
        return;
    std::vector<NativeMenuItem> items;
    items.push_back({*state == FeedCellState::notAllowed ? QStringLiteral("Allow") : QStringLiteral("Deny"), false,
                     std::nullopt, false, [this, cell] { contextToggle(cell); }});
    const auto column = static_cast<std::size_t>(cell.column);
    // The size is checked first, as the index must not go past the end of `sourced`. Only a feed
    // with a source offers the personal default items.
    if (column < model_.sourced.size() && model_.sourced[column]) {
        if (*state == FeedCellState::personalDefault) {
            items.push_back({QStringLiteral("Clear personal default"), false, std::nullopt, false, [this, cell] {
                                 if (callbacks_.onClearDefault)
                                     callbacks_.onClearDefault(cell.row);
                             }});
        } else {
            items.push_back({QStringLiteral("Set as personal default"), false, std::nullopt, false, [this, cell] {
                                 if (callbacks_.onMakeDefault)
                                     callbacks_.onMakeDefault(cell.row, cell.column);
                             }});
        }
    }
    auto* menu = new NativeMenu(0, items, viewport());
    // A QPointer, so it turns null by itself once the menu is destroyed.
    contextMenu_ = menu;
    menu->popup(globalPoint);
}

// Toggles by the cell's own state for the menu item and the Space key. Unlike apply(), it does not
// look at the direction of the last drag.
void FeedMatrixView::contextToggle(FeedCell cell)
{
    // The model of the moment the item is chosen, not of the moment the
    // menu opened.
    const std::optional<FeedCellState> state = model_.state(cell);
    if (!state)
        return;
    if (*state == FeedCellState::notAllowed) {
        if (callbacks_.onAllow)
            callbacks_.onAllow(cell.row, cell.column);
    } else if (callbacks_.onDeny) {
        callbacks_.onDeny(cell.row, cell.column);
    }
}

// Looks from the top layer down: first the pinned feed numbers, then the user labels, then the
// cells. Where bands overlap cells, the tip is that of what is visible. The text is empty where
// nothing has a tip.
FeedMatrixView::ToolTip FeedMatrixView::toolTipFor(QPointF point) const
{
    const FeedMatrixGrid here = grid();
    const QPointF pinned = pinnedOrigin();
    // Both bands are placed at the scroll offset: scrolled down by 48, the number band covers grid
    // y from 48, not from 0.
    const bool inNumberBand = point.y() >= pinned.y() && point.y() < pinned.y() + FeedMatrixMetrics::columnHeaderHeight;
    const bool inLabelBand = point.x() >= pinned.x() && point.x() < pinned.x() + FeedMatrixMetrics::rowHeaderWidth;
    if (inNumberBand && !inLabelBand) {
        // The column under the pointer, found through the first row.
        if (const std::optional<FeedCell> cell =
                here.geometricCell(QPointF(point.x(), FeedMatrixMetrics::columnHeaderHeight)))
            return {model_.feedTooltips[static_cast<std::size_t>(cell->column)], here.columnLabelRect(cell->column)};
    }
    if (const std::optional<int> row = labelRowAt(point)) {
        return {QStringLiteral("%1 \u2014 select this user for Copy / Paste")
                    .arg(model_.userNames[static_cast<std::size_t>(*row)]),
                here.rowLabelRect(*row)};
    }
    if (const std::optional<FeedCell> cell = here.cellAt(point))
        return {feedCellReadout(model_, *cell), FeedMatrixGrid::cellRect(*cell)};
    return {};
}

QString FeedMatrixView::toolTipAt(QPoint viewportPoint) const
{
    return toolTipFor(gridPoint(viewportPoint)).text;
}

bool FeedMatrixView::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        const ToolTip tip = toolTipFor(gridPoint(help->pos()));
        if (tip.text.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            // The tip stays while the pointer is over the same cell or label.
            QToolTip::showText(help->globalPos(), tip.text, viewport(),
                               tip.area.translated(-pinnedOrigin()).toAlignedRect());
        }
        return true;
    }
    case QEvent::Leave:
        // Without a pointer, a later scroll must not hover whatever lies under its last position.
        pointer_.reset();
        setHovered(std::nullopt);
        break;
    case QEvent::ContextMenu:
        // The cell menu opens on the press itself.
        event->accept();
        return true;
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// Focus alone is not enough: a click focuses the view without a ring, which appears only once a
// key has been used here.
bool FeedMatrixView::showsKeyboardRing() const
{
    return hasFocus() && keyboardMoved_;
}

FeedCell FeedMatrixView::firstCellInView() const
{
    const QPointF pinned = pinnedOrigin();
    const FeedMatrixGrid here = grid();
    const auto first = [](double offset, int count) {
        // Rounds up, so a cell partly hidden by a pinned band is passed over: an offset of 30
        // gives 30 / 24 = 1.25 and so index 2. On an empty grid the result is 0, which names no
        // real cell, so callers check the grid's size.
        return std::clamp(static_cast<int>(std::ceil(offset / FeedMatrixMetrics::cellSize)), 0, std::max(0, count - 1));
    };
    return {first(pinned.y(), here.rows), first(pinned.x(), here.columns)};
}

void FeedMatrixView::revealCell(FeedCell cell)
{
    const QRectF box = FeedMatrixGrid::cellRect(cell);
    const QSize visible = viewport()->size();
    QScrollBar* across = horizontalScrollBar();
    // The offset at which the cell's left edge touches the label column. Any larger offset hides
    // part of the cell, so this side is tested first and wins when the viewport is too narrow for
    // both.
    const double left = box.left() - FeedMatrixMetrics::rowHeaderWidth;
    if (left < across->value())
        across->setValue(roundedPixels(left));
    else if (box.right() > across->value() + visible.width())
        across->setValue(roundedPixels(box.right() - visible.width()));
    QScrollBar* down = verticalScrollBar();
    const double top = box.top() - FeedMatrixMetrics::columnHeaderHeight;
    if (top < down->value())
        down->setValue(roundedPixels(top));
    else if (box.bottom() > down->value() + visible.height())
        down->setValue(roundedPixels(box.bottom() - visible.height()));
}

void FeedMatrixView::moveCursor(FeedCell cell)
{
    const FeedMatrixGrid here = grid();
    if (here.rows < 1 || here.columns < 1)
        return;
    cell = {std::clamp(cell.row, 0, here.rows - 1), std::clamp(cell.column, 0, here.columns - 1)};
    if (cursor_ == cell)
        return;  // at an edge already
    cursor_ = cell;
    // Scrolls before hovering, because redrawCrosshair() places its strips by the current offset.
    revealCell(cell);
    hoveredByKeys_ = true;
    setHovered(cell);
    // The whole area, not just the crosshair: the ring must leave its old cell even when the
    // hovered cell was already this one and setHovered() did nothing.
    viewport()->update();
    // The row's user becomes the page's selection (copy and paste act on it).
    if (model_.selectedRow != cell.row && callbacks_.onSelectRow)
        callbacks_.onSelectRow(cell.row);
}

// Returns whether the key belongs to the grid, also when it had no effect. Targets may lie outside
// the grid, since moveCursor() clamps them; on an empty grid it returns before using them.
bool FeedMatrixView::navigate(int key)
{
    // Without a keyboard cell, the first arrow key lands on the first cell in view instead of
    // moving away from it, hence the steps of 0 below.
    const FeedCell at = cursor_.value_or(firstCellInView());
    // Two rows less than fit, so that some rows stay in sight: a height of 300 holds 12 whole
    // cells and gives a page of 10. A very low viewport still moves by one row.
    const int page = std::max(1, static_cast<int>(viewport()->height() / FeedMatrixMetrics::cellSize) - 2);
    switch (key) {
    case Qt::Key_Up:
        moveCursor({at.row - (cursor_ ? 1 : 0), at.column});
        return true;
    case Qt::Key_Down:
        moveCursor({at.row + (cursor_ ? 1 : 0), at.column});
        return true;
    case Qt::Key_Left:
        moveCursor({at.row, at.column - (cursor_ ? 1 : 0)});
        return true;
    case Qt::Key_Right:
        moveCursor({at.row, at.column + (cursor_ ? 1 : 0)});
        return true;
    case Qt::Key_Home:
        moveCursor({at.row, 0});
        return true;
    case Qt::Key_End:
        moveCursor({at.row, grid().columns - 1});
        return true;
    case Qt::Key_PageUp:
        moveCursor({at.row - page, at.column});
        return true;
    case Qt::Key_PageDown:
        moveCursor({at.row + page, at.column});
        return true;
    case Qt::Key_Space:
        if (cursor_)
            contextToggle(*cursor_);
        return true;
    case Qt::Key_Menu:
        if (cursor_) {
            const QRectF box = FeedMatrixGrid::cellRect(*cursor_).translated(-pinnedOrigin());
            showContextMenu(*cursor_, viewport()->mapToGlobal(box.bottomLeft().toPoint()));
        }
        return true;
    default:
        return false;
    }
}

void FeedMatrixView::keyPressEvent(QKeyEvent* event)
{
    // Arrow keys on the keypad carry this modifier and should count as plain ones.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Shift+F10 is the menu key of keyboards without one.
    const int key = event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier ? int(Qt::Key_Menu) : event->key();
    const bool plain = modifiers == Qt::NoModifier || key == Qt::Key_Menu;
    // Keys are not taken by the grid during a drag, so the keyboard's cell and the hovered cell
    // stay with the pointer. What navigate() does not know goes on to the base class.
    if (!dragging_ && plain && navigate(key)) {
        keyboardMoved_ = true;
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void FeedMatrixView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    // Only a click hides the ring and only Tab, Shift+Tab or a shortcut shows it. For other
    // reasons, such as the window becoming active again, the flag keeps its value.
    if (reason == Qt::MouseFocusReason) {
        keyboardMoved_ = false;
    } else if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason) {
        keyboardMoved_ = true;
        // The keyboard arrives on the selected user's row, or where it was.
        if (!cursor_) {
            const FeedCell first = firstCellInView();
            // An empty grid gets no keyboard cell, which keeps the steps below from revealing a
            // cell that does not exist.
            if (grid().rows > 0 && grid().columns > 0)
                cursor_ = FeedCell{model_.selectedRow.value_or(first.row), first.column};
        }
        if (cursor_) {
            revealCell(*cursor_);
            hoveredByKeys_ = true;
            setHovered(cursor_);
        }
    }
    viewport()->update();
}

void FeedMatrixView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // The keyboard leaving the grid takes its cell's readout with it (not
    // for the cell's own menu, nor while the window is away).
    const Qt::FocusReason reason = event->reason();
    // Only a cell chosen by the keyboard is dropped; one hovered by the pointer stays, as the
    // pointer is still over it.
    if (hoveredByKeys_ && reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
        setHovered(std::nullopt);
    viewport()->update();
}

}  // namespace rudodivo::ui
