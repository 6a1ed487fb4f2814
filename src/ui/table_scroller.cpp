#include "ui/table_scroller.h"

#include <QApplication>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "ui/canon_scroller.h"
#include "ui/tab_stops.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

// A control scrolled into view sideways keeps this much of its
// neighbours beside it, so its cell's edges show.
constexpr int revealMargin = 24;

int pixels(double logical)
{
    return static_cast<int>(std::lround(logical));
}

// A band that fills itself with a colour; it clips what it holds.
QWidget* filledBand(const QColor& color, QWidget* parent)
{
    auto* band = new QWidget(parent);
    QPalette palette = band->palette();
    palette.setColor(QPalette::Window, color);
    band->setPalette(palette);
    band->setAutoFillBackground(true);
    return band;
}

}  // namespace

TableScroller::TableScroller(const TableMetrics& metrics, QWidget* header, std::int64_t rowCount, MakeRow makeRow,
                             RenderRow renderRow, QWidget* parent)
    : QAbstractScrollArea(parent),
      metrics_(metrics),
      headerClip_(filledBand(Theme::tableHeaderFill(), this)),
      header_(header),
      rowCount_(std::max<std::int64_t>(rowCount, 0)),
      makeRow_(std::move(makeRow)),
      renderRow_(std::move(renderRow))
{
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBar(new CanonScroller(Qt::Vertical));
    setHorizontalScrollBar(new CanonScroller(Qt::Horizontal));
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setViewportMargins(0, pixels(metrics_.headerHeight), 0, 0);
    viewport()->setAutoFillBackground(false);
    header_->setParent(headerClip_);
    // Tab goes straight to the rows' controls; the arrow and page keys
    // still scroll a table given the focus.
    setFocusPolicy(Qt::ClickFocus);
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now != nullptr && viewport()->isAncestorOf(now))
            reveal(now);
        else
            layoutRows(false);  // a row that held the focus out of view is free again
    });
    setSizePolicy(QSizePolicy::Expanding, metrics_.fillsHeight ? QSizePolicy::Expanding : QSizePolicy::Maximum);
    syncGeometry();
}

TableScroller::~TableScroller()
{
    // QWidget's destructor moves the focus, after this part is gone.
    disconnect(focusWatch_);
}

double TableScroller::columnWidth() const
{
    return tableColumnWidth(metrics_.minWidth, viewport()->width());
}

QSize TableScroller::sizeHint() const
{
    // Until it is laid out the table takes its minimum width; after, the
    // height follows the width it was given (resizeEvent asks the layout
    // again when that changes the height).
    const std::optional<double> laidOutWidth =
        testAttribute(Qt::WA_Resized) ? std::optional<double>(width()) : std::nullopt;
    const QSizeF size = tableSize(metrics_, rowCount_, laidOutWidth, std::nullopt);
    hintedHeight_ = pixels(size.height());
    return {pixels(metrics_.minWidth), hintedHeight_};
}

QSize TableScroller::minimumSizeHint() const
{
    return {0, pixels(metrics_.headerHeight)};
}

QWidget* TableScroller::rowWidget(std::int64_t index) const
{
    const auto found = shown_.find(index);
    return found == shown_.end() ? nullptr : found->second;
}

void TableScroller::updateRows(std::int64_t rowCount, RenderRow renderRow)
{
    renderRow_ = std::move(renderRow);
    rowCount = std::max<std::int64_t>(rowCount, 0);
    if (rowCount != rowCount_) {
        rowCount_ = rowCount;
        ++reloads_;
        updateGeometry();  // a table that does not fill its height follows its rows
        syncGeometry();
        layoutRows(true);
        scrollToTailSoon();
        return;
    }
    layoutRows(true);
}

void TableScroller::scrollToRow(std::int64_t index)
{
    if (index < 0 || index >= rowCount_)
        return;
    const double top = index * metrics_.rowHeight;
    const double bottom = top + metrics_.rowHeight;
    QScrollBar* bar = verticalScrollBar();
    if (top < bar->value())
        bar->setValue(pixels(top));
    else if (bottom > bar->value() + viewport()->height())
        bar->setValue(pixels(bottom) - viewport()->height());
}

void TableScroller::scrollToTailSoon()
{
    if (!metrics_.scrollsToTail || rowCount_ < 1)
        return;
    const std::int64_t last = rowCount_ - 1;
    // The table is the timer's context: nothing runs once it is gone.
    QTimer::singleShot(0, this, [this, last] { scrollToRow(last); });
}

void TableScroller::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    const int held = hintedHeight_;
    if (sizeHint().height() != held)
        updateGeometry();  // the sideways scroller came or went: so did its height
    syncGeometry();
    layoutRows(false);
    if (metrics_.scrollsToTail && !didInitialTailScroll_ && viewport()->height() > 0 && rowCount_ >= 1) {
        didInitialTailScroll_ = true;
        scrollToTailSoon();
    }
}

bool TableScroller::viewportEvent(QEvent* event)
{
    // The rows are widgets of their own; the viewport has nothing to paint.
    if (event->type() == QEvent::Paint)
        return true;
    return QAbstractScrollArea::viewportEvent(event);
}

void TableScroller::scrollContentsBy(int, int)
{
    syncGeometry();
    layoutRows(false);
}

void TableScroller::syncGeometry()
{
    const QRect area = viewport()->geometry();
    const int column = pixels(columnWidth());
    const int contentHeight = pixels(metrics_.rowHeight * static_cast<double>(rowCount_));

    QScrollBar* across = horizontalScrollBar();
    across->setRange(0, std::max(0, column - area.width()));
    across->setPageStep(area.width());
    across->setSingleStep(pixels(metrics_.rowHeight));
    QScrollBar* down = verticalScrollBar();
    down->setRange(0, std::max(0, contentHeight - area.height()));
    down->setPageStep(area.height());
    down->setSingleStep(pixels(metrics_.rowHeight));

    const QRect band(area.left(), 0, area.width(), pixels(metrics_.headerHeight));
    if (headerClip_->geometry() != band)
        headerClip_->setGeometry(band);
    const QRect headerRect(pixels(tableHeaderOffset(across->value())), 0, column, band.height());
    if (header_->geometry() != headerRect)
        header_->setGeometry(headerRect);
    header_->show();
}

QWidget* TableScroller::takeSlot()
{
    if (!spare_.empty()) {
        QWidget* slot = spare_.back();
        spare_.pop_back();
        return slot;
    }
    QWidget* slot = makeRow_();
    slot->setParent(viewport());
    return slot;
}

void TableScroller::layoutRows(bool renderAll)
{
    const int scrollX = horizontalScrollBar()->value();
    const int scrollY = verticalScrollBar()->value();
    const VisibleRows rows = visibleRows(scrollY, viewport()->height(), metrics_.rowHeight, rowCount_);

    // Hiding the focused control would pass the focus to another one: a
    // row holding it stays, out of view, until the focus leaves it.
    for (auto it = shown_.begin(); it != shown_.end();) {
        const bool inView = it->first >= rows.first && it->first <= rows.last;
        if (!inView && (it->first >= rowCount_ || !holdsFocus(it->second))) {
            it->second->hide();
            spare_.push_back(it->second);
            it = shown_.erase(it);
        } else {
            ++it;
        }
    }
    for (std::int64_t index = rows.first; index <= rows.last; ++index) {
        auto [it, isNew] = shown_.try_emplace(index, nullptr);
        if (isNew)
            it->second = takeSlot();
        if (isNew || renderAll)
            renderRow_(it->second, index);
    }
    const int column = pixels(columnWidth());
    const int rowHeight = pixels(metrics_.rowHeight);
    for (const auto& [index, row] : shown_) {
        const QRect place(-scrollX, static_cast<int>(index * rowHeight - scrollY), column, rowHeight);
        if (row->geometry() != place)
            row->setGeometry(place);
        if (row->isHidden())
            row->show();
    }
    if (shown_ != ordered_)
        orderTabChain();
}

bool TableScroller::holdsFocus(const QWidget* row) const
{
    const QWidget* focused = QApplication::focusWidget();
    return focused != nullptr && row->isAncestorOf(focused);
}

std::optional<std::int64_t> TableScroller::rowHolding(const QWidget* widget) const
{
    if (widget == nullptr)
        return std::nullopt;
    for (const auto& [index, row] : shown_) {
        if (row->isAncestorOf(widget))
            return index;
    }
    return std::nullopt;
}

void TableScroller::orderTabChain()
{
    ordered_ = shown_;
    QWidget* previous = nullptr;
    for (const auto& [index, row] : shown_) {
        for (QWidget* stop : tabStopsWithin(row)) {
            if (previous != nullptr)
                QWidget::setTabOrder(previous, stop);
            previous = stop;
        }
    }
}

void TableScroller::reveal(QWidget* focused)
{
    const std::optional<std::int64_t> index = rowHolding(focused);
    if (!index)
        return;
    scrollToRow(*index);
    QWidget* row = rowWidget(*index);
    if (row == nullptr)
        return;
    // The control's place in the column, and the part of the column in view.
    const int left = focused->mapTo(row, QPoint(0, 0)).x() - revealMargin;
    const int right = focused->mapTo(row, QPoint(focused->width(), 0)).x() + revealMargin;
    QScrollBar* across = horizontalScrollBar();
    if (left < across->value())
        across->setValue(left);
    else if (right > across->value() + viewport()->width())
        across->setValue(std::min(left, right - viewport()->width()));
}

void TableScroller::focusStop(QWidget* stop, bool next)
{
    stop->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

bool TableScroller::focusNextPrevChild(bool next)
{
    QWidget* focused = QApplication::focusWidget();
    const std::optional<std::int64_t> index = rowHolding(focused);
    if (!index)
        return QAbstractScrollArea::focusNextPrevChild(next);
    const std::vector<QWidget*> stops = tabStopsWithin(rowWidget(*index));
    const auto at = std::find(stops.begin(), stops.end(), focused);
    if (at != stops.end() && next && at + 1 != stops.end()) {
        focusStop(*(at + 1), next);
        return true;
    }
    if (at != stops.end() && !next && at != stops.begin()) {
        focusStop(*(at - 1), next);
        return true;
    }
    // On to the neighbouring row (every row has the same controls).
    const std::int64_t target = *index + (next ? 1 : -1);
    if (target >= 0 && target < rowCount_) {
        scrollToRow(target);
        const std::vector<QWidget*> into = tabStopsWithin(rowWidget(target));
        if (!into.empty()) {
            focusStop(next ? into.front() : into.back(), next);
            return true;
        }
    }
    if (QWidget* outside = tabStopOutside(this, next))
        focusStop(outside, next);
    return true;
}

}  // namespace rudodivo::ui
