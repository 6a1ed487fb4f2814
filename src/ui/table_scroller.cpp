#include "ui/table_scroller.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "ui/canon_scroller.h"
#include "ui/focus_ring.h"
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

// The ring's corners: those of a row's cells.
constexpr double keyboardRingRadius = 4;

// The ring over the keyboard's row (or the whole table): it only paints,
// and the mouse passes through it.
class TableKeyboardRing final : public QWidget {
public:
    explicit TableKeyboardRing(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintFocusRing(painter, rect(), keyboardRingRadius);
    }
};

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
    // The table is the keyboard's way to its rows (see the header).
    setFocusPolicy(Qt::StrongFocus);
    ring_ = new TableKeyboardRing(this);
    focusWatch_ =
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { followFocus(now); });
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
    // The keyboard's row follows the page's selection, however made.
    if (const std::optional<std::int64_t> selected = keys_.selectedRow ? keys_.selectedRow() : std::nullopt)
        cursor_ = *selected;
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

void TableScroller::setKeys(TableKeys keys)
{
    keys_ = std::move(keys);
    placeKeyboardRing();
}

std::optional<std::int64_t> TableScroller::currentRow() const
{
    const std::optional<std::int64_t> selected = keys_.selectedRow ? keys_.selectedRow() : std::nullopt;
    if (selected && *selected >= 0 && *selected < rowCount_)
        return selected;
    // Without a selection the keyboard stays where it was (a removed row's
    // place shows the row after it).
    if (cursor_ && rowCount_ > 0)
        return std::min(*cursor_, rowCount_ - 1);
    return std::nullopt;
}

bool TableScroller::showsKeyboardRing() const
{
    return hasFocus() && keyboardMoved_;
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
    watchFocusOf(slot);
    return slot;
}

void TableScroller::watchFocusOf(QWidget* slot)
{
    for (QWidget* each : slot->findChildren<QWidget*>()) {
        if ((each->focusPolicy() & Qt::TabFocus) == Qt::TabFocus)
            each->installEventFilter(this);
    }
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
    placeKeyboardRing();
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
    // The rows' controls right after the table: a Tab that leaves them
    // goes on to what follows the table.
    QWidget* previous = this;
    for (const auto& [index, row] : shown_) {
        for (QWidget* stop : tabStopsWithin(row)) {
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
    if (focused == this) {
        if (next) {
            std::optional<std::int64_t> index = currentRow();
            if (!index && rowCount_ > 0) {
                moveTo(visibleRows(verticalScrollBar()->value(), viewport()->height(), metrics_.rowHeight, rowCount_)
                           .first);
                index = currentRow();
            }
            if (index && enterRow(*index, true))
                return true;
        }
        if (QWidget* outside = tabStopOutside(this, next))
            focusStop(outside, next);
        return true;
    }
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
    if (!next) {
        returnFromRow(*index, Qt::BacktabFocusReason);
        return true;
    }
    if (QWidget* outside = tabStopOutside(this, next))
        focusStop(outside, next);
    return true;
}

bool TableScroller::enterRow(std::int64_t index, bool first)
{
    scrollToRow(index);
    QWidget* row = rowWidget(index);
    if (row == nullptr)
        return false;
    const std::vector<QWidget*> stops = tabStopsWithin(row);
    if (stops.empty())
        return false;
    focusStop(first ? stops.front() : stops.back(), first);
    return true;
}

void TableScroller::returnFromRow(std::int64_t index, Qt::FocusReason reason)
{
    moveTo(index);
    setFocus(reason);
}

void TableScroller::moveTo(std::int64_t index)
{
    if (rowCount_ < 1)
        return;
    index = std::clamp<std::int64_t>(index, 0, rowCount_ - 1);
    cursor_ = index;
    if (keys_.selectRow)
        keys_.selectRow(index);
    scrollToRow(index);
    placeKeyboardRing();
}

bool TableScroller::navigate(int key)
{
    const std::optional<std::int64_t> current = currentRow();
    const std::int64_t firstInView =
        visibleRows(verticalScrollBar()->value(), viewport()->height(), metrics_.rowHeight, rowCount_).first;
    const auto page = std::max<std::int64_t>(1, static_cast<std::int64_t>(viewport()->height() / metrics_.rowHeight));
    switch (key) {
    case Qt::Key_Up:
        moveTo(current ? *current - 1 : firstInView);
        return true;
    case Qt::Key_Down:
        moveTo(current ? *current + 1 : firstInView);
        return true;
    case Qt::Key_Home:
        moveTo(0);
        return true;
    case Qt::Key_End:
        moveTo(rowCount_ - 1);
        return true;
    case Qt::Key_PageUp:
        moveTo(current ? *current - page : firstInView);
        return true;
    case Qt::Key_PageDown:
        moveTo(current ? *current + page : firstInView);
        return true;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (keys_.removeSelected && keys_.selectedRow && keys_.selectedRow()) {
            // A copy: the removal re-renders the page, which may set new keys.
            const std::function<void()> remove = keys_.removeSelected;
            remove();
        }
        return true;
    default:
        return false;
    }
}

void TableScroller::keyPressEvent(QKeyEvent* event)
{
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (hasFocus() && plain && navigate(event->key())) {
        keyboardMoved_ = true;
        placeKeyboardRing();
        event->accept();
        return;
    }
    // A key a row's control left alone: Escape takes the keyboard back to
    // the table, on that row.
    if (!hasFocus() && plain && event->key() == Qt::Key_Escape) {
        if (const std::optional<std::int64_t> index = rowHolding(QApplication::focusWidget())) {
            returnFromRow(*index, Qt::ShortcutFocusReason);
            event->accept();
            return;
        }
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void TableScroller::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    switch (event->reason()) {
    case Qt::MouseFocusReason:
        keyboardMoved_ = false;
        break;
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
        keyboardMoved_ = true;
        break;
    default:  // the window or a popup gave it back: as it was
        break;
    }
    placeKeyboardRing();
}

void TableScroller::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    placeKeyboardRing();
}

bool TableScroller::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        const bool fromOutside = lastFocus_ == nullptr || (lastFocus_ != this && !isAncestorOf(lastFocus_));
        // Qt's own Tab order reached a row's control from outside the table
        // (Shift+Tab from what follows it, or a wrap): the table takes the
        // focus instead, once this change is through.
        if (fromOutside && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason))
            entryByTab_ = reason;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void TableScroller::followFocus(QWidget* now)
{
    lastFocus_ = now;
    if (entryByTab_) {
        const Qt::FocusReason reason = *entryByTab_;
        entryByTab_.reset();
        if (now != nullptr && viewport()->isAncestorOf(now)) {
            setFocus(reason);
            return;
        }
    }
    if (now != nullptr && viewport()->isAncestorOf(now)) {
        if (!keys_.selectedRow)
            cursor_ = rowHolding(now);
        reveal(now);
    } else {
        layoutRows(false);  // a row that held the focus out of view is free again
    }
    placeKeyboardRing();
}

void TableScroller::placeKeyboardRing()
{
    if (ring_ == nullptr)
        return;
    if (!showsKeyboardRing()) {
        ring_->hide();
        return;
    }
    QRect area = rect();
    if (const std::optional<std::int64_t> index = currentRow()) {
        const QRect body = viewport()->geometry();
        const int top =
            body.top() + static_cast<int>(std::lround(*index * metrics_.rowHeight)) - verticalScrollBar()->value();
        const int right = std::min(body.right(), body.left() + pixels(columnWidth()) - horizontalScrollBar()->value());
        area = QRect(QPoint(body.left(), top), QPoint(right, top + pixels(metrics_.rowHeight) - 1)).intersected(body);
    }
    if (ring_->geometry() != area)
        ring_->setGeometry(area);
    if (ring_->isHidden()) {
        ring_->raise();  // above the scrollers, which the scroll area makes as it needs them
        ring_->show();
    }
}

}  // namespace rudodivo::ui
