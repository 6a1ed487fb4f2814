#pragma once

// The admin pages' view of the one ServerModel: its fields read as they
// stand, every edit through ServerModel::update, and the model's own device
// catalog, interface scanner and port check. Observes the model's fields
// the pages read (and the interface lock) for as long as it lives.
//
// Main thread. The model and the dialogs outlive this object.

#include <functional>
#include <vector>

#include "model/server_model.h"
#include "ui/page_model.h"

namespace rudodivo::ui {

class ServerPageModel final : public PageModel {
public:
    // `beep` is the desktop's short refusal (the model's own beep service).
    ServerPageModel(ServerModel& model, OperatorDialogs& dialogs, std::function<void()> beep);
    ~ServerPageModel() override;

    const AdminConfig& config() const override;
    bool isConfigLoading() const override;
    bool isConfigBusy() const override;
    bool isUILocked() const override;
    bool isRunning() const override;
    std::uint16_t boundPort() const override;
    std::uint64_t coreAudioEpoch() const override;
    std::uint64_t networkEpoch() const override;
    const std::map<Uuid, int>& onlineGroupCounts() const override;
    const std::vector<Session>& sessions() const override;
    const std::set<std::string>& mediaSilentUsernames() const override;
    const std::set<Uuid>& toneChannels() const override;
    bool portCheckInProgress() const override;

    void update(const ConfigMutation& mutation) override;
    void beep() override;
    OperatorDialogs& dialogs() override;
    void kick(const std::string& username) override;
    void toggleTestTone(const Uuid& channelID) override;
    void clearTestTone(const Uuid& channelID) override;

    AudioDeviceCatalog& deviceCatalog() override;
    std::vector<NetworkInterfaceInfo> scanInterfaces() override;
    void checkPortStatus() override;
    std::string computerName() const override;
    void exportDiagnostics() override;

private:
    ServerModel& model_;
    OperatorDialogs& dialogs_;
    std::function<void()> beep_;
    std::vector<std::function<void()>> unobservers_;
};

}  // namespace rudodivo::ui
