#pragma once

// The frame of a table page: its toolbar buttons side by side at the
// leading edge, 8 px apart, over the table in its card, 10 px below; 16 px
// of margin at the top and 20 px on the other sides. The card is only as
// tall as the table's header and rows (at most the page's height, the rows
// then scrolling under the header); below a short table the page stays
// empty. Main thread; the page takes the buttons and the table.

#include <QWidget>

#include <initializer_list>

#include "ui/table_scroller.h"

namespace rudodivo::ui {

void layOutTablePage(QWidget* page, std::initializer_list<QWidget*> toolbar, TableScroller* table);

}  // namespace rudodivo::ui
