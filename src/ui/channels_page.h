#pragma once

// The Channels page: a toolbar (Add Channel, Remove Channel) over one table
// card with a two-line pinned header (CHANNEL, INPUT, IFB, OUTPUT, TEST over
// fifteen column titles) and one ChannelRow per channel in configuration
// order. The page keeps nothing but its selection (ChannelsPageModel); it
// follows every change of the model, the audio devices included, by
// showing the toolbar's states again and re-rendering the rows in view
// (the table reloads only when the number of channels changed, and never
// scrolls by itself).
//
// Main thread. The PageModel outlives the page.

#include <QWidget>

#include <cstdint>

#include "ui/channel_row.h"
#include "ui/channels_page_model.h"
#include "ui/table_scroller.h"
#include "ui/table_toolbar_button.h"

namespace rudodivo::ui {

class ChannelsPage : public QWidget {
    Q_OBJECT
public:
    explicit ChannelsPage(PageModel& model, QWidget* parent = nullptr);

    ChannelsPageModel& pageModel() { return pageModel_; }
    TableScroller* table() const { return table_; }
    TableToolbarButton* addButton() const { return add_; }
    TableToolbarButton* removeButton() const { return remove_; }
    // The row showing channel `index`; null while it is not in view.
    ChannelRow* row(std::int64_t index) const;

    // Shows the model and the selection as they are now.
    void refresh();

private:
    QWidget* makeHeader() const;
    void renderRow(ChannelRow* row, std::int64_t index);
    // Runs a toolbar or row action, then shows its result (the selection
    // may change when the configuration does not).
    template <class Action>
    void act(Action action)
    {
        action();
        refresh();
    }

    ChannelsPageModel pageModel_;
    TableToolbarButton* add_;
    TableToolbarButton* remove_;
    TableScroller* table_;
};

}  // namespace rudodivo::ui
