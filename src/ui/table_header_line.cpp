/*
 * Builds header lines from cells and stacks them into a band. addCell gives each cell its column
 * rule and a share of the line, while the line paints its own bottom rule.
 */
#include "ui/table_header_line.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/chrome_painter.h"
#include "ui/table_rules.h"
#include "ui/theme.h"

namespace rudodivo::ui {

QWidget* withColumnRule(QWidget* cell, ColumnRule rule)
{
    if (rule != ColumnRule::none)
        addGridLine(cell, rule == ColumnRule::strong);
    return cell;
}

TableHeaderLine::TableHeaderLine(int height, QWidget* parent) : QWidget(parent)
{
    setFixedHeight(height);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void TableHeaderLine::addCell(QWidget* cell, ColumnRule rule)
{
    // The cell's width must be set before it is added, since the stretch is decided once, here.
    // Equal limits mean a fixed width.
    const bool stretches = cell->minimumWidth() != cell->maximumWidth();
    static_cast<QHBoxLayout*>(layout())->addWidget(withColumnRule(cell, rule), stretches ? 1 : 0);
}

QWidget* TableHeaderLine::band(std::initializer_list<TableHeaderLine*> lines)
{
    // Created without a parent, so the caller must place it; the lines become its children through
    // the layout.
    auto* header = new QWidget;
    auto* stack = new QVBoxLayout(header);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    for (TableHeaderLine* line : lines)
        stack->addWidget(line);
    return header;
}

void TableHeaderLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const double t = paintHairline(painter);
    painter.fillRect(QRectF(0, height() - t, width(), t), Theme::tableOuterBorder());
}

}  // namespace rudodivo::ui
