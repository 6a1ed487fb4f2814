#pragma once

// What the Groups page does, apart from its widgets: the selected group,
// the toolbar's rules and actions (add an empty group, remove the selected
// one after asking, duplicate it), what each row is given, the binding
// through which a row edits its group, and making a group the server
// default.
//
// The selection is an id kept here only (never saved); it may name a group
// that no longer exists, and then matches no row. Every change of the
// configuration is one PageModel::update(), which is ignored while the
// model is busy and refused with a beep while the interface is locked; the
// page shows what the model then holds.
//
// Main thread. The PageModel outlives this object.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/uuid.h"
#include "config/channel_config.h"
#include "config/group_config.h"
#include "ui/binding.h"
#include "ui/page_model.h"

namespace rudodivo::ui {

class GroupsPageModel {
public:
    // The confirmation of a removal; the title names the group's display name.
    static constexpr const char* removeMessage =
        "Its console slot layout is removed, along with every operator's permission to use it and any personal "
        "default group pointing at it.";

    explicit GroupsPageModel(PageModel& model);

    PageModel& model() const { return model_; }

    // --- Selection ------------------------------------------------------------
    const std::optional<Uuid>& selectedID() const { return selectedID_; }
    void select(const Uuid& id) { selectedID_ = id; }
    // The selected group's row; none without one, or when it is gone.
    std::optional<std::int64_t> selectedRow() const;
    // Selects the group in row `index`; nothing outside the list.
    void selectRow(std::int64_t index);

    // --- Toolbar --------------------------------------------------------------
    // Fewer groups than the configuration holds at most.
    bool canAdd() const;
    // A selection, and more than one group (the last one always stays).
    bool canRemove() const;
    // A selection, and room for one more group.
    bool canDuplicate() const;
    // Appends an unnamed group with ten empty slots and selects it; the
    // beep while locked, nothing at the limit.
    void addGroup();
    // Asks "Delete Group “<name>”?" and, when confirmed, deletes the group
    // (moving the server default to the first group left, clearing users'
    // defaults and permissions for it) and clears the selection. The beep
    // while locked; nothing when no group has the selected id.
    void removeSelected();
    // Inserts a copy of the selected group right after it ("<name> Copy",
    // the same slots) and selects the copy; the selection is cleared when
    // no copy was made. The beep while locked.
    void duplicateSelected();

    // --- Rows -----------------------------------------------------------------
    struct Row {
        std::int64_t index = 0;  // 0-based position in the configuration
        Uuid id;
        bool isDefault = false;  // the server default group
        bool selected = false;
        bool zebra = false;   // the 2nd, 4th, … rows
        int onlineCount = 0;  // operators now on the group
    };
    std::int64_t rowCount() const;
    // None outside the group list.
    std::optional<Row> row(std::int64_t index) const;
    // The live channel list, which the slot cells offer.
    const std::vector<ChannelConfig>& channels() const;

    // The live group with the id; a stand-alone unnamed group with ten
    // empty slots (never stored) when none has it any more.
    GroupConfig group(const Uuid& id) const;
    // Replaces the group with the id, whole; nothing when none has it.
    void setGroup(const Uuid& id, const GroupConfig& value);
    Binding<GroupConfig> binding(const Uuid& id);

    // Selects the group and makes it the server default.
    void makeDefault(const Uuid& id);

private:
    PageModel& model_;
    std::optional<Uuid> selectedID_;
};

}  // namespace rudodivo::ui
