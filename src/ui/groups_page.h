#pragma once

// The Groups page: a toolbar (Add Group, Remove Group, Duplicate Group)
// over one table card with a two-line pinned header (GROUP and CONSOLE
// SLOTS over the column titles and the slot numbers 1 … 10) and one
// GroupRow per group in configuration order. The page keeps nothing but
// its selection (GroupsPageModel); it follows every change of the model,
// the online counts included, by showing the toolbar's states again and
// re-rendering the rows in view (the table reloads only when the number of
// groups changed, and never scrolls by itself).
//
// Main thread. The PageModel outlives the page.

#include <QWidget>

#include <cstdint>

#include "ui/group_row.h"
#include "ui/groups_page_model.h"
#include "ui/table_scroller.h"
#include "ui/table_toolbar_button.h"

namespace rudodivo::ui {

class GroupsPage : public QWidget {
    Q_OBJECT
public:
    explicit GroupsPage(PageModel& model, QWidget* parent = nullptr);

    GroupsPageModel& pageModel() { return pageModel_; }
    TableScroller* table() const { return table_; }
    TableToolbarButton* addButton() const { return add_; }
    TableToolbarButton* removeButton() const { return remove_; }
    TableToolbarButton* duplicateButton() const { return duplicate_; }
    // The row showing group `index`; null while it is not in view.
    GroupRow* row(std::int64_t index) const;

    // Shows the model and the selection as they are now.
    void refresh();

private:
    QWidget* makeHeader() const;
    void renderRow(GroupRow* row, std::int64_t index);
    // Runs a toolbar or row action, then shows its result (the selection
    // may change when the configuration does not).
    template <class Action>
    void act(Action action)
    {
        action();
        refresh();
    }

    GroupsPageModel pageModel_;
    TableToolbarButton* add_;
    TableToolbarButton* remove_;
    TableToolbarButton* duplicate_;
    TableScroller* table_;
};

}  // namespace rudodivo::ui
