/*
 * Draws the tables' rules and row backgrounds, with ruleColor as the one choice between plain and
 * strong. A grid line is an overlay child that watches its cell for resizes, so it needs no place
 * in the cell's layout. TableRow only stores its look and repaints through
 * paintTableRowBackground.
 */
#include "ui/table_rules.h"

#include <QEvent>

#include "ui/chrome_painter.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

// Keeps a rule on its cell's trailing edge as the cell resizes.
class GridLineOverlay final : public QWidget {
public:
    GridLineOverlay(QWidget* cell, bool strong) : QWidget(cell), strong_(strong)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The filter reports later resizes only, so follow() is also called once here for the
        // cell's present size.
        cell->installEventFilter(this);
        follow();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parent() && event->type() == QEvent::Resize)
            follow();
        // The event is only observed; returning true would keep the resize from the cell itself.
        return false;
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const double t = paintHairline(painter);
        painter.fillRect(QRectF(width() - t, 0, t, height()), ruleColor(strong_));
    }

private:
    void follow()
    {
        const QWidget* cell = parentWidget();
        setGeometry(cell->width() - 1, 0, 1, cell->height());
        // Controls added to the cell after the rule would otherwise be stacked above it and could
        // cover it.
        raise();
    }

    const bool strong_;
};

}  // namespace

const QColor& ruleColor(bool strong)
{
    return strong ? Theme::tableOuterBorder() : Theme::hairline();
}

Hairline::Hairline(bool vertical, bool strong, QWidget* parent) : QWidget(parent), vertical_(vertical), strong_(strong)
{
    if (vertical_) {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
}

void Hairline::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintPixelRule(painter, rect(), vertical_, ruleColor(strong_));
}

QWidget* addGridLine(QWidget* cell, bool strong)
{
    // The cell is the rule's parent and deletes it.
    return new GridLineOverlay(cell, strong);
}

// Selection wins over zebra. The order matters: the bar goes over the accent fill and the bottom
// rule comes last, so no fill hides it. In a row 34 high an inset of 2 gives a bar 30 high,
// starting 2 below the top.
void paintTableRowBackground(QPainter& painter, const QRectF& row, bool selected, bool zebra, SelectionMark mark)
{
    if (selected)
        painter.fillRect(row, Theme::accentFill());
    else if (zebra)
        painter.fillRect(row, Theme::card());
    if (selected) {
        painter.fillRect(QRectF(row.left(), row.top() + mark.inset, mark.width, row.height() - 2 * mark.inset),
                         Theme::accent());
    }
    const double t = paintHairline(painter);
    painter.fillRect(QRectF(row.left(), row.bottom() - t, row.width(), t), ruleColor(false));
}

TableRow::TableRow(QWidget* parent) : QWidget(parent) {}

void TableRow::setLook(bool selected, bool zebra)
{
    // The look can be set again on every render; an unchanged one costs no repaint.
    if (selected == selected_ && zebra == zebra_)
        return;
    selected_ = selected;
    zebra_ = zebra;
    update();
}

void TableRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintTableRowBackground(painter, rect(), selected_, zebra_, mark_);
}

}  // namespace rudodivo::ui
