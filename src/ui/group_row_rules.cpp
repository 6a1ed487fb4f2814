/*
 * Works out what a group row shows, and the groups its edits produce, without touching a widget.
 * The edit functions take the group by value and return the changed copy, which the caller has to
 * write back. Channels are matched by id in the list given; the pointer slotChannel() finds is
 * then handed to the title, tooltip and swatch functions. A channel without a label or
 * abbreviation is called by its place in the list, so its text changes when the list is reordered.
 */
#include "ui/group_row_rules.h"

#include <algorithm>

#include "config/channel_color.h"
#include "config/text_rules.h"
#include "ui/hex_color.h"

namespace rudodivo::ui::group_row {

namespace {

// Shown in the In use cell while nobody is on the group.
constexpr double idleCountOpacity = 0.45;

// The channel's 1-based place in the list; 1 when it is not there.
std::int64_t channelPosition(const std::vector<ChannelConfig>& channels, const ChannelConfig& channel)
{
    const auto found =
        std::find_if(channels.begin(), channels.end(), [&](const ChannelConfig& c) { return c.id == channel.id; });
    return found == channels.end() ? 1 : (found - channels.begin()) + 1;
}

// The label, or "Channel <position>" for an unnamed channel.
QString slotChannelName(const ChannelConfig& channel, std::int64_t position)
{
    return channel.label.empty() ? QStringLiteral("Channel %1").arg(position) : QString::fromStdString(channel.label);
}

}  // namespace

QString namePlaceholder(std::int64_t index)
{
    return QStringLiteral("Group %1").arg(index + 1);
}

GroupConfig withName(GroupConfig group, const QString& typed)
{
    group.name = text::prefix(typed.toStdString(), nameFieldLength);
    return group;
}

std::optional<Uuid> slotValue(const GroupConfig& group, std::int64_t slot)
{
    // Checked while still signed: a negative slot cast to size_t would become a huge index. A slot
    // out of range reads like an empty one.
    if (slot < 0 || slot >= static_cast<std::int64_t>(group.slots.size()))
        return std::nullopt;
    return group.slots[static_cast<std::size_t>(slot)];
}

std::optional<GroupConfig> withSlot(GroupConfig group, std::int64_t slot, std::optional<Uuid> value)
{
    // No result means there is no such slot. Clearing a slot is different: with `value` none and a
    // valid slot, the group comes back with that slot emptied.
    if (slot < 0 || slot >= static_cast<std::int64_t>(group.slots.size()))
        return std::nullopt;
    group.slots[static_cast<std::size_t>(slot)] = value;
    return group;
}

const ChannelConfig* slotChannel(const std::vector<ChannelConfig>& channels, const std::optional<Uuid>& current)
{
    if (!current)
        return nullptr;
    const auto found =
        std::find_if(channels.begin(), channels.end(), [&](const ChannelConfig& c) { return c.id == *current; });
    // Points into the caller's vector, so it holds only until that list is changed or destroyed.
    return found == channels.end() ? nullptr : &*found;
}

QString closedTitle(const std::vector<ChannelConfig>& channels, const ChannelConfig* channel)
{
    if (channel == nullptr)
        return QStringLiteral("None");
    if (!channel->abbreviation.empty())
        return QString::fromStdString(channel->abbreviation);
    // The closed face shows the bare number even when the channel has a label: the third channel
    // without an abbreviation reads "3".
    return QString::number(channelPosition(channels, *channel));
}

QString channelDescription(const std::vector<ChannelConfig>& channels, const ChannelConfig& channel)
{
    const QString name = slotChannelName(channel, channelPosition(channels, channel));
    if (channel.abbreviation.empty())
        return name;
    // A label "Stage" with abbreviation "STG" gives "Stage (STG)"; without the label, in third
    // place, "Channel 3 (STG)".
    return name + QStringLiteral(" (") + QString::fromStdString(channel.abbreviation) + QStringLiteral(")");
}

QString slotTooltip(std::int64_t slot, const std::vector<ChannelConfig>& channels, const ChannelConfig* channel)
{
    const QString description = channel == nullptr ? QStringLiteral("None") : channelDescription(channels, *channel);
    // The description is joined on after arg() has run, so a "%1" inside a channel's label stays
    // as text. Slot 0 without a channel reads "Slot 1 → None".
    return QStringLiteral("Slot %1 \u2192 ").arg(slot + 1) + description;
}

std::optional<QColor> channelSwatch(const ChannelConfig& channel)
{
    const std::optional<std::string_view> text = hex(channel.color);
    return text ? std::optional<QColor>(colorFromHex(*text)) : std::nullopt;
}

std::vector<SlotMenuEntry> slotMenu(const std::vector<ChannelConfig>& channels, const std::optional<Uuid>& current)
{
    std::vector<SlotMenuEntry> entries;
    entries.reserve(channels.size() + 1);
    // Ticked only when the slot holds no id. An id that matches no channel leaves the whole menu
    // without a tick, though the closed face reads "None".
    entries.push_back({QStringLiteral("None"), !current.has_value(), std::nullopt, std::nullopt});
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const ChannelConfig& channel = channels[i];
        // The loop index already gives the position, which spares a search of the list for each
        // channel.
        const QString name = slotChannelName(channel, static_cast<std::int64_t>(i) + 1);
        const QString title = channel.abbreviation.empty()
                                  ? name
                                  : QString::fromStdString(channel.abbreviation) + QStringLiteral(" \u2014 ") + name;
        entries.push_back({title, current == channel.id, channelSwatch(channel), channel.id});
    }
    return entries;
}

QString inUseText(int count)
{
    return count <= 0 ? QStringLiteral("\u2014") : QString::number(count);
}

QString inUseTooltip(int count)
{
    if (count <= 0)
        return QStringLiteral("No operators on this group right now");
    // One operator gives "1 operator currently", three give "3 operators currently". Zero and
    // negative counts have already returned above.
    return QStringLiteral("%1 operator%2 currently on this group").arg(count).arg(count == 1 ? "" : "s");
}

double inUseOpacity(int count)
{
    return count <= 0 ? idleCountOpacity : 1.0;
}

}  // namespace rudodivo::ui::group_row
