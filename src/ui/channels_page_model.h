#pragma once

// What the Channels page does, apart from its widgets: the selected
// channel, the toolbar's rules and actions (add a factory channel, remove
// the selected one after asking), what each row is given, the binding
// through which a row edits its channel, the test tones, and the device
// channel-number lists of the configured input and output devices.
//
// The selection is an id kept here only (never saved); it may name a
// channel that no longer exists, and then matches no row. Every change of
// the configuration is one PageModel::update(), which is ignored while the
// model is busy and refused with a beep while the interface is locked; the
// page shows what the model then holds.
//
// Main thread. The PageModel outlives this object.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/uuid.h"
#include "config/channel_config.h"
#include "ui/binding.h"
#include "ui/channel_row_rules.h"
#include "ui/page_model.h"

namespace rudodivo::ui {

class ChannelsPageModel {
public:
    // The confirmation of a removal; the name is the label, or "Channel <n>".
    static constexpr const char* removeMessage =
        "Its routing, group slots, and every user's talk/listen grants are removed.";

    explicit ChannelsPageModel(PageModel& model);

    PageModel& model() const { return model_; }

    // --- Selection ------------------------------------------------------------
    const std::optional<Uuid>& selectedID() const { return selectedID_; }
    void select(const Uuid& id) { selectedID_ = id; }
    // The selected channel's row; none without one, or when it is gone.
    std::optional<std::int64_t> selectedRow() const;
    // Selects the channel in row `index`; nothing outside the list.
    void selectRow(std::int64_t index);

    // --- Toolbar --------------------------------------------------------------
    // Fewer channels than the configuration holds at most.
    bool canAdd() const;
    // A selection, and more than one channel (the last one always stays).
    bool canRemove() const;
    // Appends a factory channel and selects it; the beep while locked,
    // nothing at the limit.
    void addChannel();
    // Asks "Delete Channel “<name>”?" and, when confirmed, switches the
    // channel's test tone off, deletes it (with its group slots and users'
    // grants) and clears the selection. The beep while locked; nothing
    // without a selected channel.
    void removeSelected();

    // --- Rows -----------------------------------------------------------------
    struct Row {
        std::int64_t index = 0;  // 0-based position in the configuration
        Uuid id;
        bool selected = false;
        bool zebra = false;  // the 2nd, 4th, … rows
        bool toneOn = false;
    };
    std::int64_t rowCount() const;
    // None outside the channel list.
    std::optional<Row> row(std::int64_t index) const;

    // The live channel with the id; a factory channel (never stored) when
    // none has it any more.
    ChannelConfig channel(const Uuid& id) const;
    // Replaces the channel with the id, whole; nothing when none has it.
    void setChannel(const Uuid& id, const ChannelConfig& value);
    Binding<ChannelConfig> binding(const Uuid& id);

    // Selects the channel and switches its test tone (the beep while
    // locked; the row is selected all the same).
    void toggleTone(const Uuid& id);

    // The channel numbers the configured input (output) device offers now.
    std::vector<channel_row::NumberOption> inputNumberOptions() const;
    std::vector<channel_row::NumberOption> outputNumberOptions() const;

private:
    PageModel& model_;
    std::optional<Uuid> selectedID_;
};

}  // namespace rudodivo::ui
