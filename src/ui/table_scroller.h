#pragma once

// One admin table: a header band pinned above rows of a fixed height that
// scroll under it. The header follows the rows sideways (it sits at
// −scrollX) but never vertically; the one column is as wide as the visible
// area and never narrower than the table's minimum width, so a narrow window
// scrolls sideways, header included. Both scrollers are thin CanonScrollers
// that take their own space and hide when not needed. The table draws no
// selection: the rows draw selection and stripes themselves, and the keys
// below select through the page.
//
// Rows are widgets of the page's own, made on demand for the rows in view
// and reused: `makeRow` makes a slot widget, `renderRow` shows a row index
// in one. When the row count changes the table reloads (every row in view is
// rendered again, and with scrollsToTail it scrolls to the last row on the
// next turn of the event loop); otherwise updateRows() re-renders the rows in
// view in place, each in the widget that already shows it, so focus, caret
// and scroll position survive an edit.
//
// The keyboard follows the rows, not the reused widgets. The table itself
// is one Tab stop, with a current row: the page's selected row, or, on a
// page whose rows have no selection, a row the table keeps for the
// keyboard. While the table has the focus, Up and Down, Home and End, Page
// Up and Page Down move the current row (selecting it, scrolling it into
// view) and Delete or Backspace remove it as the toolbar's "−" does; a ring
// in the accent colour marks the current row (the whole table while there
// is none) once the keyboard has moved the focus. Tab enters the current
// row's controls (the first row in view, made current, when there is
// none) and steps through them; past the last it leaves the table, and
// Shift+Tab before the first, or Escape, returns to the table with that row
// current. So a page's Tab order is its toolbar, the table, one row's
// controls and what follows, however many rows there are; reaching the
// table from outside by Tab or Shift+Tab always lands on the table itself,
// never on a row. A row holding the focus keeps its widget while it is
// scrolled out of view (the keys still reach it); a row entered out of
// view is scrolled in first, and a control that takes the focus is
// scrolled into view, sideways too.
//
// Main thread. The table owns the header widget and the row widgets.

#include <QAbstractScrollArea>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "ui/table_geometry.h"

namespace rudodivo::ui {

// What the keyboard may do with a table's rows, as its page allows.
struct TableKeys {
    // The page's selected row; none when nothing is selected. Without this
    // the rows have no selection and the table keeps its own current row.
    std::function<std::optional<std::int64_t>()> selectedRow;
    // Selects a row (with selectedRow).
    std::function<void(std::int64_t index)> selectRow;
    // Removes the selected row as the toolbar's "−" does (asking first, and
    // nothing where "−" is disabled); none where rows are not removed.
    std::function<void()> removeSelected;
};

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

    void setKeys(TableKeys keys);
    // The row the keyboard is on: the selected one, else the table's own.
    std::optional<std::int64_t> currentRow() const;
    // Whether the ring that marks the keyboard's row (or the table) shows.
    bool showsKeyboardRing() const;

    // Header and rows high, plus the sideways scroller's height while the
    // table is narrower than its minimum width.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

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
    // Follows the focus moving to `now`, anywhere in the application.
    void followFocus(QWidget* now);
    // Makes `index` (clamped to the rows) the current row.
    void moveTo(std::int64_t index);
    // Gives the focus to the first (or last) control of row `index`,
    // scrolling it into view first; false when it has none.
    bool enterRow(std::int64_t index, bool first);
    // The table itself takes the focus, with row `index` current.
    void returnFromRow(std::int64_t index, Qt::FocusReason reason);
    bool navigate(int key);
    void watchFocusOf(QWidget* slot);
    void placeKeyboardRing();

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

    TableKeys keys_;
    std::optional<std::int64_t> cursor_;         // the current row without a selection, or the last one
    bool keyboardMoved_ = false;                 // the keyboard brought the focus to the table or moved in it
    QWidget* ring_ = nullptr;                    // child of the table, above the header and the rows
    QPointer<QWidget> lastFocus_;                // the focus widget before the change under way
    std::optional<Qt::FocusReason> entryByTab_;  // a row control was reached from outside by Tab
};

}  // namespace rudodivo::ui
