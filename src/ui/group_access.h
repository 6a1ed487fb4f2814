#pragma once

// What the two group cells of a user row show and offer: the Allowed
// Groups menu ("All groups" or a list of groups, in configuration order)
// and the Default Group menu ("None" or one of the allowed groups), their
// labels, and the edits their items make on an account. Items are worked
// out afresh each time a menu opens. Ids that name no group are no error:
// they are skipped in labels and have no item. Pure; main thread in
// practice.

#include <QString>

#include <optional>
#include <vector>

#include "config/admin_config.h"

namespace rudodivo::ui {

// One item of a group menu; `group` is none for "All groups" and "None".
struct GroupMenuItem {
    QString title;
    bool selected = false;
    bool dimmed = false;  // a placeholder group: no name and only empty slots
    std::optional<Uuid> group;

    bool operator==(const GroupMenuItem&) const = default;
};

// A cell's closed face: its text and whether it is drawn dimmed.
struct GroupMenuLabel {
    QString title;
    bool dim = false;

    bool operator==(const GroupMenuLabel&) const = default;
};

namespace GroupAccess {

// "All groups"; the allowed groups' names in configuration order, joined
// with ", "; or a dimmed "—" when none of them exists.
GroupMenuLabel allowedLabel(const AdminConfig& config, const UserAccount& user);
// "All groups" first, then every group.
std::vector<GroupMenuItem> allowedItems(const AdminConfig& config, const UserAccount& user);
// What choosing an Allowed Groups item does: "All groups" sets `all` (the
// default group stays); a group goes through toggleAllowed.
void chooseAllowed(UserAccount& user, const GroupMenuItem& item);
// Under `all`: a list of the group alone. A listed group leaves the list
// (every occurrence) and, when it was the default group, clears it.
// Otherwise the group is appended.
void toggleAllowed(UserAccount& user, const Uuid& group);

// "None" (dimmed) without a default group; else the group's name (empty
// for a deleted group), allowed or not.
GroupMenuLabel defaultLabel(const AdminConfig& config, const UserAccount& user);
// "None" first, then the groups the account may use.
std::vector<GroupMenuItem> defaultItems(const AdminConfig& config, const UserAccount& user);
// Sets the default group to the item's (none for "None").
void chooseDefault(UserAccount& user, const GroupMenuItem& item);

}  // namespace GroupAccess
}  // namespace rudodivo::ui
