/*
 * Carries out the group edits on the shared PageModel and keeps the selection as an id instead of
 * a row number. Edits are passed as functions to model_.update(), and reads go to model_.config()
 * afresh each time. Because ids are looked up at each use, a group that has moved is still found,
 * and one that is gone gives no row, an empty group or no write. The toolbar actions test the lock
 * before anything else, so a locked press beeps whatever is selected.
 */
#include "ui/groups_page_model.h"

#include <algorithm>
#include <string>

#include "config/admin_config.h"
#include "ui/row_selection.h"

namespace rudodivo::ui {

namespace {

// Each call draws a new random id, so two empty groups do not share one.
GroupConfig emptyGroup()
{
    return GroupConfig(Uuid::random(), "", std::vector<std::optional<Uuid>>(GroupConfig::slotCount));
}

// The pointer leads into config.groups, so it must not be kept across a change of that vector.
const GroupConfig* findGroup(const AdminConfig& config, const Uuid& id)
{
    const auto found =
        std::find_if(config.groups.begin(), config.groups.end(), [&](const GroupConfig& g) { return g.id == id; });
    return found == config.groups.end() ? nullptr : &*found;
}

}  // namespace

GroupsPageModel::GroupsPageModel(PageModel& model) : model_(model) {}

bool GroupsPageModel::canAdd() const
{
    return model_.config().groups.size() < AdminConfig::maxGroups;
}

// Asks only whether an id is selected, not whether a group still has it; removeSelected() looks
// that up itself.
bool GroupsPageModel::canRemove() const
{
    return selectedID_.has_value() && model_.config().groups.size() > 1;
}

bool GroupsPageModel::canDuplicate() const
{
    return selectedID_.has_value() && canAdd();
}

void GroupsPageModel::addGroup()
{
    if (model_.isUILocked()) {
        model_.beep();
        return;
    }
    if (!canAdd())
        return;
    // Made outside the update so that its id is at hand for the selection afterwards.
    const GroupConfig added = emptyGroup();
    model_.update([&](AdminConfig& config) { config.groups.push_back(added); });
    selectedID_ = added.id;
}

void GroupsPageModel::removeSelected()
{
    if (model_.isUILocked()) {
        model_.beep();
        return;
    }
    // A selection whose group has gone (a restore replaced the groups)
    // names nothing to delete: asking about "" would delete nothing.
    if (!selectedID_ || findGroup(model_.config(), *selectedID_) == nullptr)
        return;
    // Copied before the question is asked, so the group deleted is the one named in the title even
    // if the selection changes while the dialog is open.
    const Uuid id = *selectedID_;
    const std::string title = "Delete Group \u201C" + model_.config().groupDisplayName(id) + "\u201D?";
    if (!model_.dialogs().presentConfirmation(title, removeMessage, "Delete"))
        return;
    model_.update([id](AdminConfig& config) { config.deleteGroup(id); });
    selectedID_.reset();
}

void GroupsPageModel::duplicateSelected()
{
    if (model_.isUILocked()) {
        model_.beep();
        return;
    }
    if (!selectedID_)
        return;
    const Uuid id = *selectedID_;
    // Stays empty when the update does not run or duplicateGroup() makes nothing, and the
    // assignment below then clears the selection.
    std::optional<Uuid> copy;
    model_.update([&](AdminConfig& config) { copy = config.duplicateGroup(id); });
    selectedID_ = copy;
}

std::optional<std::int64_t> GroupsPageModel::selectedRow() const
{
    return selectedPosition(model_.config().groups, selectedID_);
}

// An index outside the list keeps the present selection instead of clearing it.
void GroupsPageModel::selectRow(std::int64_t index)
{
    if (const std::optional<Uuid> id = idAtRow(model_.config().groups, index))
        selectedID_ = *id;
}

std::int64_t GroupsPageModel::rowCount() const
{
    return static_cast<std::int64_t>(model_.config().groups.size());
}

std::optional<GroupsPageModel::Row> GroupsPageModel::row(std::int64_t index) const
{
    const AdminConfig& config = model_.config();
    // Tested while still signed: a negative index cast to size_t would become a huge one.
    if (index < 0 || index >= static_cast<std::int64_t>(config.groups.size()))
        return std::nullopt;
    const Uuid& id = config.groups[static_cast<std::size_t>(index)].id;
    const std::map<Uuid, int>& counts = model_.onlineGroupCounts();
    const auto online = counts.find(id);
    // Index 1, the second row, is the first with the zebra flag. A group missing from the counts
    // has nobody on it and shows 0.
    return Row{index,
               id,
               config.serverDefaultGroupID == id,
               selectedID_ == id,
               index % 2 == 1,
               online == counts.end() ? 0 : online->second};
}

const std::vector<ChannelConfig>& GroupsPageModel::channels() const
{
    return model_.config().channels;
}

GroupConfig GroupsPageModel::group(const Uuid& id) const
{
    const GroupConfig* found = findGroup(model_.config(), id);
    return found != nullptr ? *found : emptyGroup();
}

// The group is searched inside the update, in the configuration being changed. The assignment
// replaces its id too, so `value` has to carry the same id for later lookups to find it.
void GroupsPageModel::setGroup(const Uuid& id, const GroupConfig& value)
{
    model_.update([&](AdminConfig& config) {
        const auto found =
            std::find_if(config.groups.begin(), config.groups.end(), [&](const GroupConfig& g) { return g.id == id; });
        if (found != config.groups.end())
            *found = value;
    });
}

// Both functions look the group up by id at each call, so the binding outlives moves in the list;
// it holds `this` and must not outlive this object.
Binding<GroupConfig> GroupsPageModel::binding(const Uuid& id)
{
    return {[this, id] { return group(id); }, [this, id](const GroupConfig& value) { setGroup(id, value); }};
}

void GroupsPageModel::makeDefault(const Uuid& id)
{
    // Set outside the update, so the group is selected even when the update is ignored or refused.
    selectedID_ = id;
    model_.update([id](AdminConfig& config) { config.serverDefaultGroupID = id; });
}

}  // namespace rudodivo::ui
