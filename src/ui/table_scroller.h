#pragma once

// One admin table: a header band pinned above rows of a fixed height that
// scroll under it. The header follows the rows sideways (it sits at
// −scrollX) but never vertically; the one column is as wide as the visible
// area and never narrower than the table's minimum width, so a narrow window
// scrolls sideways, header included. Both scrollers are thin CanonScrollers
// that take their own space and hide when not needed. The table never
// selects or highlights rows: the rows draw selection and stripes themselves.
//
// Rows are widgets of the page's own, made on demand for the rows in view
// and reused: `makeRow` makes a slot widget, `renderRow` shows a row index
// in one. When the row count changes the table reloads (every row in view is
// rendered again, and with scrollsToTail it scrolls to the last row on the
// next turn of the event loop); otherwise updateRows() re-renders the rows in
// view in place, each in the widget that already shows it, so focus, caret
// and scroll position survive an edit.
//
// The keyboard follows the rows, not the reused widgets: a row holding the
// focus keeps its widget while it is scrolled out of view (the keys still
// reach it); Tab and Shift+Tab step through a row's controls, then on to
// the next (previous) row, scrolling it into view, and out of the table
// after the last (before the first) row; entering from outside lands on the
// first (last) row in view; a control that takes the focus is scrolled
// into view, sideways too. The table itself takes no focus by Tab.
//
// Main thread. The table owns the header widget and the row widgets.

#include <QAbstractScrollArea>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "ui/table_geometry.h"

namespace rudodivo::ui {

class TableScroller : public QAbstractScrollArea {
    Q_OBJECT
public:
    using MakeRow = std::function<QWidget*()>;
    using RenderRow = std::function<void(QWidget* row, std::int64_t index)>;

    TableScroller(const TableMetrics& metrics, QWidget* header, std::int64_t rowCount, MakeRow makeRow,
                  RenderRow renderRow, QWidget* parent = nullptr);
    ~TableScroller() override;

    // The page's data changed: a new count reloads, the same count
    // re-renders the rows in view in place.
    void updateRows(std::int64_t rowCount, RenderRow renderRow);
    void updateRows(std::int64_t rowCount) { updateRows(rowCount, renderRow_); }

    std::int64_t rowCount() const { return rowCount_; }
    const TableMetrics& metrics() const { return metrics_; }
    // Reloads so far (row-count changes), for tests and tools.
    int reloadCount() const { return reloads_; }
    double columnWidth() const;
    QWidget* header() const { return header_; }
    // The widget showing row `index`, or null when the row is neither in
    // view nor holding the focus.
    QWidget* rowWidget(std::int64_t index) const;
    // Scrolls so that row `index` is in view.
    void scrollToRow(std::int64_t index);

    // Header and rows high, plus the sideways scroller's height while the
    // table is narrower than its minimum width.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void syncGeometry();
    void layoutRows(bool renderAll);
    void scrollToTailSoon();
    QWidget* takeSlot();
    // The row whose widget holds `widget`, if any.
    std::optional<std::int64_t> rowHolding(const QWidget* widget) const;
    bool holdsFocus(const QWidget* row) const;
    // The shown rows' controls in row order in the window's focus chain.
    void orderTabChain();
    // Scrolls the row and the control that took the focus into view.
    void reveal(QWidget* focused);
    void focusStop(QWidget* stop, bool next);

    const TableMetrics metrics_;
    QWidget* headerClip_;
    QWidget* header_;
    std::int64_t rowCount_;
    MakeRow makeRow_;
    RenderRow renderRow_;
    std::map<std::int64_t, QWidget*> shown_;
    std::map<std::int64_t, QWidget*> ordered_;  // shown_ when the chain was last ordered
    std::vector<QWidget*> spare_;
    int reloads_ = 0;
    // The height sizeHint() answered last, which the layout holds.
    mutable int hintedHeight_ = -1;
    bool didInitialTailScroll_ = false;
    QMetaObject::Connection focusWatch_;
};

}  // namespace rudodivo::ui
