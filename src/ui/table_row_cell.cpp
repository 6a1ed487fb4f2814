/*
 * Wraps a control in a cell whose layout centres it at a fixed width or stretches it across a
 * flexible one.
 */
#include "ui/table_row_cell.h"

#include <QHBoxLayout>

namespace rudodivo::ui {

QWidget* tableRowCell(QWidget* control, std::optional<int> width, ColumnRule rule, int sidePadding)
{
    auto* cell = new QWidget;
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(sidePadding, 0, sidePadding, 0);
    layout->setSpacing(0);
    if (width) {
        cell->setFixedWidth(*width);
        layout->addWidget(control, 0, Qt::AlignCenter);
    } else {
        cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Only vertical alignment is given, so the control fills the width between the paddings;
        // Qt::AlignCenter would keep it from stretching.
        layout->addWidget(control, 1, Qt::AlignVCenter);
    }
    return withColumnRule(cell, rule);
}

}  // namespace rudodivo::ui
