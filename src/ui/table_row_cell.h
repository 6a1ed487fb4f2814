#pragma once

// A cell of a table row: its control centred in it, exactly `width` wide
// (or, without a width, taking what the fixed cells leave, the control then
// stretched between `sidePadding` on each side), as tall as the row, with
// its column's rule on the trailing edge. Main thread; the cell owns the
// control.

#include <QWidget>

#include <optional>

#include "ui/table_header_line.h"

namespace rudodivo::ui {

QWidget* tableRowCell(QWidget* control, std::optional<int> width, ColumnRule rule, int sidePadding = 0);

}  // namespace rudodivo::ui
