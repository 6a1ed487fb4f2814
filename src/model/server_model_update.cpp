// The update path: the one way the live configuration changes while the
// application runs. An edit is a mutation run on a copy; what differs then
// decides whether the running engine takes it live (users, locks, routing
// with a new configuration epoch) or is restarted after the debounce (port,
// name, discovery, interface), and which audio paths and launch settings
// follow.

#include <map>
#include <utility>

#include "config/text_rules.h"
#include "mix/routing_snapshot_builder.h"
#include "model/server_model.h"

namespace rudodivo {

namespace {

// The four settings the engine only takes when it is built.
bool updateNeedsRestart(const AdminConfig& old, const AdminConfig& next)
{
    // The name is compared by the text rule instead of !=, so two spellings which that rule counts
    // as equal do not cost a restart.
    return old.port != next.port || !text::canonicallyEqual(old.serverName, next.serverName) ||
           old.disableDiscovery != next.disableDiscovery || old.networkInterface != next.networkInterface;
}

// Whether anything the routing snapshot is built from changed.
bool updateChangesRouting(const AdminConfig& old, const AdminConfig& next)
{
    return !(old.users == next.users) || !(old.channels == next.channels) || !(old.groups == next.groups) ||
           old.serverDefaultGroupID != next.serverDefaultGroupID || !(old.feeds == next.feeds) ||
           old.serverDefaultFeed != next.serverDefaultFeed;
}

// A channel counts only with an output number above 0: unset and 0 do not, 1 does. One such
// channel is enough.
bool updateRoutesToDeviceOutput(const AdminConfig& config)
{
    for (const ChannelConfig& channel : config.channels) {
        if (channel.outputNumber && *channel.outputNumber > 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Runs the mutation on a copy, so observers see one finished change and an edit without effect
// neither saves nor touches the engine. Saving is asked for before anything is applied, and audio,
// dock and login settings follow even when a restart is due.
void ServerModel::update(const ConfigMutation& mutation)
{
    if (isConfigBusy()) {
        return;
    }
    // A busy configuration is refused silently above, a locked interface with a beep.
    if (interfaceLock_.isUILocked()) {
        if (services_.beep) {
            services_.beep();
        }
        return;
    }
    AdminConfig next = state_.config.get();
    mutation(next);
    if (next == state_.config.get()) {
        return;
    }
    // A true copy, because the state is replaced below and the helpers still compare against the
    // former values.
    const AdminConfig old = state_.config.get();
    const bool restartChange = updateNeedsRestart(old, next);
    const bool usersChanged = !(old.users == next.users);
    const bool routingChanged = updateChangesRouting(old, next);

    // The new configuration is moved away here, so later comparisons read the state and not next.
    state_.config.set(std::move(next));
    persist();
    // A new port together with a new user skips the live path altogether; such an edit goes by the
    // restart.
    if (!restartChange) {
        applyLiveChange(old, usersChanged, routingChanged);
    }
    applyAudioDeviceChanges(old, restartChange);
    // A stopped engine is not started by an edit.
    if (restartChange && state_.isRunning.get()) {
        scheduleRestart();
    }
    if (old.showInDock != state_.config->showInDock) {
        applyDockPolicy();
    }
    if (old.startAtLogin != state_.config->startAtLogin) {
        applyLoginItem();
    }
}

void ServerModel::applyLiveChange(const AdminConfig& old, bool usersChanged, bool routingChanged)
{
    const AdminConfig& config = state_.config.get();
    const std::shared_ptr<UDPMediaServer> engine = state_.engine.get();
    // Accounts go to the engine ahead of the routing that may refer to them.
    if (usersChanged) {
        if (engine) {
            engine->updateUsers(config.engineUserRecords());
        }
        pushChangedLocks(old);
    }
    if (const std::shared_ptr<ControlPlaneServer> controlPlane = state_.controlPlane.get()) {
        // Every live edit raises the epoch, so consoles refetch.
        const std::uint64_t epoch =
            controlPlane->update(config, effectiveServerName(), advertisedMediaPort(state_.boundPort.get()));
        if (engine) {
            engine->applyRouting(routingSnapshot(config), epoch);
        }
    } else if (routingChanged && engine) {
        engine->applyRouting(routingSnapshot(config), std::nullopt);
    }
}

// Tells online users about locks that differ from the former configuration. If alice goes from
// (false, false) to (true, false) she is sent the new pair, while an unchanged bob is not. A name
// missing from the old list counts as changed.
void ServerModel::pushChangedLocks(const AdminConfig& old)
{
    using LockPair = std::pair<bool, bool>;
    std::map<std::string, LockPair> before;
    for (const UserAccount& account : old.users) {
        before.emplace(account.username, LockPair(account.channelsLocked, account.settingsLocked));
    }
    const std::shared_ptr<UDPMediaServer> engine = state_.engine.get();
    // Taken from the session list in the state, which the poll refreshes.
    const std::set<std::string> online = onlineUsernames();
    for (const UserAccount& account : state_.config->users) {
        if (online.count(account.username) == 0) {
            continue;
        }
        const LockPair now(account.channelsLocked, account.settingsLocked);
        const auto known = before.find(account.username);
        if ((known == before.end() || known->second != now) && engine) {
            engine->pushLocks(account.username, account.channelsLocked, account.settingsLocked);
        }
    }
}

void ServerModel::applyAudioDeviceChanges(const AdminConfig& old, bool restartChange)
{
    const AdminConfig& config = state_.config.get();
    // The device paths below need both the running flag and an engine; the feeds are passed on
    // without either.
    const bool engineRuns = state_.isRunning.get() && state_.engine.get();
    if (!(old.feeds == config.feeds)) {
        applyFeedsToCapture();
    }
    // The low-latency setting concerns both directions: it reopens the output here and the feed
    // capture further down.
    if (engineRuns && (old.lowLatencyAudioDevices != config.lowLatencyAudioDevices ||
                       old.exclusiveOutputAccess != config.exclusiveOutputAccess)) {
        reopenBridgeOutput(true);
    }
    if (engineRuns && old.outputDeviceUID != config.outputDeviceUID) {
        reopenBridgeOutput(false);
    }
    // Left out when a restart is due, since the engine is about to be replaced; the reopening
    // steps do not make that exception.
    if (!restartChange && engineRuns) {
        reconcileBridgeOutput(updateRoutesToDeviceOutput(config));
    }
    if (engineRuns &&
        (old.inputDeviceUID != config.inputDeviceUID || old.lowLatencyAudioDevices != config.lowLatencyAudioDevices)) {
        reopenFeedCapture();
    }
}

std::set<std::string> ServerModel::onlineUsernames() const
{
    // A user with several sessions appears once.
    std::set<std::string> names;
    for (const Session& session : state_.sessions.get()) {
        names.insert(session.username);
    }
    return names;
}

// Brings the system's autostart entry in line with the setting and acts only where the two differ.
// Any status other than enabled leads to registering, any other than notRegistered to removal.
void ServerModel::applyLoginItem()
{
    if (services_.loginItem == nullptr) {
        return;
    }
    const LoginItem::Status status = services_.loginItem->status();
    try {
        if (state_.config->startAtLogin) {
            if (status != LoginItem::Status::enabled) {
                services_.loginItem->registerItem();
            }
        } else if (status != LoginItem::Status::notRegistered) {
            services_.loginItem->unregisterItem();
        }
    } catch (const std::exception& error) {
        // The setting keeps its edited value when the system refuses; the journal tells the
        // operator why.
        appendLog(LogCategory::configuration, "CONFIG", LogTone::red, std::string("Autostart entry: ") + error.what());
    }
}

}  // namespace rudodivo
