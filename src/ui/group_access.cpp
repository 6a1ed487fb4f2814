/*
 * Turns an account's group rights into menu items and closed-cell labels, and applies a chosen
 * item back to the account. The label and item functions only read; they walk config.groups, so
 * the stored order of the ids does not show. An item carries its group id, and the choose
 * functions act on that id alone, not on the title or tick. Edits change the account passed in and
 * store nothing themselves.
 */
#include "ui/group_access.h"

#include <algorithm>

namespace rudodivo::ui::GroupAccess {

namespace {

const QString allGroupsTitle = QStringLiteral("All groups");
const QString noDefaultTitle = QStringLiteral("None");
const QString noGroupsTitle = QStringLiteral("\u2014");

GroupMenuItem groupItem(const AdminConfig& config, const GroupConfig& group, bool selected)
{
    return {QString::fromStdString(config.groupDisplayName(group.id)), selected,
            AdminConfig::isConsolePlaceholder(group), group.id};
}

}  // namespace

GroupMenuLabel allowedLabel(const AdminConfig& config, const UserAccount& user)
{
    if (user.allowedGroups.isAll())
        return {allGroupsTitle, false};
    QStringList names;
    for (const GroupConfig& group : config.groups) {
        if (user.allowedGroups.contains(group.id))
            names.append(QString::fromStdString(config.groupDisplayName(group.id)));
    }
    if (names.isEmpty())
        return {noGroupsTitle, true};
    return {names.join(QStringLiteral(", ")), false};
}

std::vector<GroupMenuItem> allowedItems(const AdminConfig& config, const UserAccount& user)
{
    // While all groups are allowed, only the first item is ticked, whatever contains() answers for
    // the single groups.
    const bool all = user.allowedGroups.isAll();
    std::vector<GroupMenuItem> items{{allGroupsTitle, all, false, std::nullopt}};
    for (const GroupConfig& group : config.groups)
        items.push_back(groupItem(config, group, !all && user.allowedGroups.contains(group.id)));
    return items;
}

void chooseAllowed(UserAccount& user, const GroupMenuItem& item)
{
    if (item.group)
        toggleAllowed(user, *item.group);
    else
        user.allowedGroups = AllowedGroups::all();
}

void toggleAllowed(UserAccount& user, const Uuid& group)
{
    // There is no list to toggle in yet, so the choice narrows the rights: with groups A, B and C,
    // toggling B here leaves B alone.
    if (user.allowedGroups.isAll()) {
        user.allowedGroups = AllowedGroups::list({group});
        return;
    }
    std::vector<Uuid> ids = user.allowedGroups.ids();
    if (std::find(ids.begin(), ids.end(), group) == ids.end()) {
        ids.push_back(group);
    } else {
        // Toggling A in the ids A, B, A leaves B. Removing the last id gives an empty list, not a
        // return to all().
        std::erase(ids, group);
        if (user.defaultGroupID == group)
            user.defaultGroupID.reset();
    }
    user.allowedGroups = AllowedGroups::list(std::move(ids));
}

GroupMenuLabel defaultLabel(const AdminConfig& config, const UserAccount& user)
{
    if (!user.defaultGroupID)
        return {noDefaultTitle, true};
    return {QString::fromStdString(config.groupDisplayName(*user.defaultGroupID)), false};
}

std::vector<GroupMenuItem> defaultItems(const AdminConfig& config, const UserAccount& user)
{
    // A default group that is not among the items leaves the menu without a tick, as "None" is
    // ticked only when no id is set.
    std::vector<GroupMenuItem> items{{noDefaultTitle, !user.defaultGroupID, false, std::nullopt}};
    for (const GroupConfig& group : config.groups) {
        if (user.allowedGroups.contains(group.id))
            items.push_back(groupItem(config, group, user.defaultGroupID == group.id));
    }
    return items;
}

void chooseDefault(UserAccount& user, const GroupMenuItem& item)
{
    user.defaultGroupID = item.group;
}

}  // namespace rudodivo::ui::GroupAccess
