#include "ui/table_scroller.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>

#include <cmath>

#include "ui/canon_scroller.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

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
    setSizePolicy(QSizePolicy::Expanding, metrics_.fillsHeight ? QSizePolicy::Expanding : QSizePolicy::Maximum);
    syncGeometry();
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

    for (auto it = shown_.begin(); it != shown_.end();) {
        if (it->first < rows.first || it->first > rows.last) {
            it->second->hide();
            spare_.push_back(it->second);
            it = shown_.erase(it);
        } else {
            ++it;
        }
    }
    const int column = pixels(columnWidth());
    const int rowHeight = pixels(metrics_.rowHeight);
    for (std::int64_t index = rows.first; index <= rows.last; ++index) {
        auto [it, isNew] = shown_.try_emplace(index, nullptr);
        if (isNew)
            it->second = takeSlot();
        QWidget* row = it->second;
        if (isNew || renderAll)
            renderRow_(row, index);
        const QRect place(-scrollX, static_cast<int>(index * rowHeight - scrollY), column, rowHeight);
        if (row->geometry() != place)
            row->setGeometry(place);
        if (row->isHidden())
            row->show();
    }
}

}  // namespace rudodivo::ui
