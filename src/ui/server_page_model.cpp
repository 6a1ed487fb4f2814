/*
 * Adapts the server model to the interface the admin pages use. Getters read the model's current
 * state at the call and edits are forwarded to it, so no copy is kept here that could go stale.
 * Changes come back the other way: the constructor observes a list of fields, and each
 * notification ends in changed(). The destructor ends those observations.
 */
#include "ui/server_page_model.h"

namespace rudodivo::ui {

ServerPageModel::ServerPageModel(ServerModel& model, OperatorDialogs& dialogs, std::function<void()> beep)
    : model_(model), dialogs_(dialogs), beep_(std::move(beep))
{
    const ServerModelState& state = model_.state();
    // One callback serves all the fields and doesn't say which one changed, so a listener has to
    // read again whatever it shows.
    const auto notify = [this] { changed(); };
    // A getter that reads a further field of the state needs an entry here too; without one, a
    // change of that field alone doesn't lead to changed(). Each call returns the function that
    // ends its observation, kept for the destructor.
    unobservers_ = {
        observeUntilCalled(state.config, notify),
        observeUntilCalled(state.isConfigLoading, notify),
        observeUntilCalled(state.configOperationTask, notify),
        observeUntilCalled(state.isTerminating, notify),
        observeUntilCalled(state.isRunning, notify),
        observeUntilCalled(state.boundPort, notify),
        observeUntilCalled(state.coreAudioEpoch, notify),
        observeUntilCalled(state.networkEpoch, notify),
        observeUntilCalled(state.onlineGroupCounts, notify),
        observeUntilCalled(state.sessions, notify),
        observeUntilCalled(state.mediaSilentUsernames, notify),
        observeUntilCalled(state.toneChannels, notify),
        observeUntilCalled(state.portCheckInProgress, notify),
        observeUntilCalled(model_.interfaceLock().lockedField(), notify),
    };
}

ServerPageModel::~ServerPageModel()
{
    // The callbacks hold a bare `this`, so they must be gone before the object is; otherwise a
    // later change of the model would call into a destroyed page model.
    for (const auto& unobserve : unobservers_)
        unobserve();
}

const AdminConfig& ServerPageModel::config() const
{
    return model_.state().config.get();
}

bool ServerPageModel::isConfigLoading() const
{
    return model_.state().isConfigLoading.get();
}

bool ServerPageModel::isConfigBusy() const
{
    // Asked of the model instead of being worked out here from the separate state fields, so the
    // pages and the model share one rule for what counts as busy.
    return model_.isConfigBusy();
}

bool ServerPageModel::isUILocked() const
{
    return model_.isUILocked();
}

bool ServerPageModel::isRunning() const
{
    return model_.state().isRunning.get();
}

std::uint16_t ServerPageModel::boundPort() const
{
    return model_.state().boundPort.get();
}

std::uint64_t ServerPageModel::coreAudioEpoch() const
{
    return model_.state().coreAudioEpoch.get();
}

std::uint64_t ServerPageModel::networkEpoch() const
{
    return model_.state().networkEpoch.get();
}

const std::map<Uuid, int>& ServerPageModel::onlineGroupCounts() const
{
    return model_.state().onlineGroupCounts.get();
}

const std::vector<Session>& ServerPageModel::sessions() const
{
    return model_.state().sessions.get();
}

const std::set<std::string>& ServerPageModel::mediaSilentUsernames() const
{
    return model_.state().mediaSilentUsernames.get();
}

const std::set<Uuid>& ServerPageModel::toneChannels() const
{
    return model_.state().toneChannels.get();
}

bool ServerPageModel::portCheckInProgress() const
{
    return model_.state().portCheckInProgress.get();
}

void ServerPageModel::update(const ConfigMutation& mutation)
{
    model_.update(mutation);
}

void ServerPageModel::kick(const std::string& username)
{
    model_.kick(username);
}

void ServerPageModel::beep()
{
    // Calling an empty std::function throws, so a page model made without a beep stays silent
    // instead.
    if (beep_)
        beep_();
}

OperatorDialogs& ServerPageModel::dialogs()
{
    return dialogs_;
}

void ServerPageModel::toggleTestTone(const Uuid& channelID)
{
    model_.toggleTestTone(channelID);
}

void ServerPageModel::clearTestTone(const Uuid& channelID)
{
    model_.clearTestTone(channelID);
}

AudioDeviceCatalog& ServerPageModel::deviceCatalog()
{
    return model_.deviceCatalog();
}

std::vector<NetworkInterfaceInfo> ServerPageModel::scanInterfaces()
{
    return model_.scanInterfaces();
}

void ServerPageModel::checkPortStatus()
{
    model_.checkPortStatus();
}

std::string ServerPageModel::computerName() const
{
    return model_.computerName();
}

void ServerPageModel::exportDiagnostics()
{
    model_.exportDiagnostics();
}

}  // namespace rudodivo::ui
