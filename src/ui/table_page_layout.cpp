/*
 * Puts a toolbar row and the carded table into a new column layout on the page, which must not
 * have a layout yet.
 */
#include "ui/table_page_layout.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/table_card.h"

namespace rudodivo::ui {

namespace {

constexpr int tablePageToolbarSpacing = 8;
constexpr int toolbarToTable = 10;
constexpr QMargins tablePageMargins{20, 16, 20, 20};

}  // namespace

void layOutTablePage(QWidget* page, std::initializer_list<QWidget*> toolbar, TableScroller* table)
{
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(tablePageToolbarSpacing);
    for (QWidget* button : toolbar)
        buttons->addWidget(button);
    buttons->addStretch(1);

    auto* card = new TableCard(table);
    // The column sizes the card, not the table inside it, so the card has to carry the table's
    // policy: vertically Expanding when it fills its height, otherwise Maximum.
    card->setSizePolicy(table->sizePolicy());

    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(tablePageMargins);
    column->setSpacing(toolbarToTable);
    column->addLayout(buttons);
    column->addWidget(card);
    column->addStretch(1);
}

}  // namespace rudodivo::ui
