#pragma once

// What one row of the Groups table shows and writes, apart from its
// widgets: the name it keeps of what is typed, the channel a slot names
// and how a slot cell, its tooltip and its menu describe it, what
// assigning a slot writes, and the In use count's text, tooltip and
// opacity. A channel's position is its 1-based place in the channel list.
// Main thread (Qt texts and colours); nothing here reads the model.

#include <QColor>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/uuid.h"
#include "config/channel_config.h"
#include "config/group_config.h"

namespace rudodivo::ui::group_row {

// Characters (user-perceived) kept of a typed name: the configuration's
// limit for group names.
inline constexpr std::size_t nameFieldLength = 24;

// "Group <index + 1>", shown while the name is empty.
QString namePlaceholder(std::int64_t index);
// The group with a typed name: its first 24 characters, nothing trimmed.
GroupConfig withName(GroupConfig group, const QString& typed);

// The id slot `slot` (0-based) holds; none for an empty slot or a slot
// the group does not have.
std::optional<Uuid> slotValue(const GroupConfig& group, std::int64_t slot);
// The group with `value` in slot `slot`; none (nothing to write) for a
// slot the group does not have.
std::optional<GroupConfig> withSlot(GroupConfig group, std::int64_t slot, std::optional<Uuid> value);

// The channel a slot's id names; null for none or an id no channel has.
const ChannelConfig* slotChannel(const std::vector<ChannelConfig>& channels, const std::optional<Uuid>& current);

// A closed slot cell's title: "None" without a channel, else the
// abbreviation, else the channel's position.
QString closedTitle(const std::vector<ChannelConfig>& channels, const ChannelConfig* channel);
// "<label or Channel <p>>", followed by " (<abbreviation>)" when it has one.
QString channelDescription(const std::vector<ChannelConfig>& channels, const ChannelConfig& channel);
// "Slot <slot + 1> → <description, or None>".
QString slotTooltip(std::int64_t slot, const std::vector<ChannelConfig>& channels, const ChannelConfig* channel);
// The channel's swatch; none for a channel without a colour.
std::optional<QColor> channelSwatch(const ChannelConfig& channel);

// One entry of a slot's menu: "None", then every channel in order.
struct SlotMenuEntry {
    QString title;
    bool selected = false;
    std::optional<QColor> swatch;
    std::optional<Uuid> value;  // what choosing it writes into the slot
};
std::vector<SlotMenuEntry> slotMenu(const std::vector<ChannelConfig>& channels, const std::optional<Uuid>& current);

// The In use cell: an em dash at 45 % for nobody, else the count.
QString inUseText(int count);
QString inUseTooltip(int count);
double inUseOpacity(int count);

inline constexpr const char* defaultHelp = "Server-wide fallback group for operators without a personal default.";

}  // namespace rudodivo::ui::group_row
