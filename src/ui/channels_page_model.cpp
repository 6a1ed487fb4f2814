/*
 * Turns rows into channel ids and works by id from there, so a channel added or removed in the
 * meantime cannot redirect an edit to its neighbour. Reads by id search the model's current
 * configuration on each call, and configuration writes go through PageModel::update() with a
 * lambda that changes the configuration it is handed. addChannel() and removeSelected() test the
 * interface lock first, then their own conditions, and settle the selection last.
 */
#include "ui/channels_page_model.h"

#include <algorithm>
#include <string>

#include "config/admin_config.h"
#include "ui/row_selection.h"

namespace rudodivo::ui {

namespace {

// The pointer reaches into config.channels, so it holds only until that vector changes.
const ChannelConfig* findChannel(const AdminConfig& config, const Uuid& id)
{
    const auto found = std::find_if(config.channels.begin(), config.channels.end(),
                                    [&](const ChannelConfig& c) { return c.id == id; });
    return found == config.channels.end() ? nullptr : &*found;
}

// The label, or "Channel <1-based position>" for an unnamed channel.
std::string channelDisplayName(const AdminConfig& config, const Uuid& id)
{
    // An unnamed channel at i = 2 reads "Channel 3"; an id that no channel has gives an empty
    // string.
    for (std::size_t i = 0; i < config.channels.size(); ++i) {
        if (config.channels[i].id == id)
            return config.channels[i].label.empty() ? "Channel " + std::to_string(i + 1) : config.channels[i].label;
    }
    return {};
}

}  // namespace

ChannelsPageModel::ChannelsPageModel(PageModel& model) : model_(model) {}

bool ChannelsPageModel::canAdd() const
{
    return model_.config().channels.size() < AdminConfig::maxChannels;
}

bool ChannelsPageModel::canRemove() const
{
    return selectedID_.has_value() && model_.config().channels.size() > 1;
}

void ChannelsPageModel::addChannel()
{
    if (model_.isUILocked()) {
        model_.beep();
        return;
    }
    if (!canAdd())
        return;
    // Built before the update so that its id is known for the selection below.
    const ChannelConfig added = AdminConfig::factoryChannel();
    model_.update([&](AdminConfig& config) { config.channels.push_back(added); });
    selectedID_ = added.id;
}

void ChannelsPageModel::removeSelected()
{
    if (model_.isUILocked()) {
        model_.beep();
        return;
    }
    if (!selectedID_ || findChannel(model_.config(), *selectedID_) == nullptr)
        return;
    // Question, tone and deletion all use this copy, so they concern one channel even if the
    // selection changes in between.
    const Uuid id = *selectedID_;
    const std::string title = "Delete Channel \u201C" + channelDisplayName(model_.config(), id) + "\u201D?";
    if (!model_.dialogs().presentConfirmation(title, removeMessage, "Delete"))
        return;
    model_.clearTestTone(id);
    model_.update([id](AdminConfig& config) { config.deleteChannel(id); });
    selectedID_.reset();
}

std::optional<std::int64_t> ChannelsPageModel::selectedRow() const
{
    return selectedPosition(model_.config().channels, selectedID_);
}

void ChannelsPageModel::selectRow(std::int64_t index)
{
    if (const std::optional<Uuid> id = idAtRow(model_.config().channels, index))
        selectedID_ = *id;
}

std::int64_t ChannelsPageModel::rowCount() const
{
    return static_cast<std::int64_t>(model_.config().channels.size());
}

std::optional<ChannelsPageModel::Row> ChannelsPageModel::row(std::int64_t index) const
{
    const std::vector<ChannelConfig>& channels = model_.config().channels;
    // The index is tested while still signed; cast first, -1 would become a huge std::size_t.
    if (index < 0 || index >= static_cast<std::int64_t>(channels.size()))
        return std::nullopt;
    const Uuid& id = channels[static_cast<std::size_t>(index)].id;
    // An empty selectedID_ equals no id, so without a selection no row is marked.
    return Row{index, id, selectedID_ == id, index % 2 == 1, model_.toneChannels().count(id) != 0};
}

ChannelConfig ChannelsPageModel::channel(const Uuid& id) const
{
    const ChannelConfig* found = findChannel(model_.config(), id);
    return found != nullptr ? *found : AdminConfig::factoryChannel();
}

void ChannelsPageModel::setChannel(const Uuid& id, const ChannelConfig& value)
{
    // The search is repeated here because findChannel() gives const access only, and the value
    // must land in the configuration being edited.
    model_.update([&](AdminConfig& config) {
        const auto found = std::find_if(config.channels.begin(), config.channels.end(),
                                        [&](const ChannelConfig& c) { return c.id == id; });
        if (found != config.channels.end())
            *found = value;
    });
}

Binding<ChannelConfig> ChannelsPageModel::binding(const Uuid& id)
{
    // Both lambdas hold the id by value, as the caller's reference may be gone when they run, but
    // `this` as a pointer, so the binding must not be used after this object is destroyed.
    return {[this, id] { return channel(id); }, [this, id](const ChannelConfig& value) { setChannel(id, value); }};
}

void ChannelsPageModel::toggleTone(const Uuid& id)
{
    selectedID_ = id;
    model_.toggleTestTone(id);
}

std::vector<channel_row::NumberOption> ChannelsPageModel::inputNumberOptions() const
{
    return channel_row::deviceNumberOptions(model_.deviceCatalog().inputChannelCount(model_.config().inputDeviceUID));
}

std::vector<channel_row::NumberOption> ChannelsPageModel::outputNumberOptions() const
{
    return channel_row::deviceNumberOptions(model_.deviceCatalog().outputChannelCount(model_.config().outputDeviceUID));
}

}  // namespace rudodivo::ui
