#pragma once

// A stand-in for the server model behind the admin pages: fields a test
// sets (through change(), which tells the observers as the real model
// does), an update path that behaves as the real one (ignored while busy,
// the beep while locked, nothing when the copy is unchanged), dialogs
// answered from a script, audio devices from a list, and a count of each
// request. Main thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/audio_device_catalog.h"
#include "support/scripted_dialogs.h"
#include "ui/page_model.h"

namespace rudodivo::testing {

// Audio devices from a list the test fills; the first input (output)
// device is the default of its direction.
class ListedAudioDevices final : public AudioDeviceBackend {
public:
    std::optional<std::vector<AudioDeviceInfo>> devices() override { return listed; }
    std::optional<std::string> defaultDeviceUID(bool input) override
    {
        for (const AudioDeviceInfo& device : listed) {
            if ((input ? device.inputChannels : device.outputChannels) > 0)
                return device.uid;
        }
        return std::nullopt;
    }
    int64_t channelCount(const std::string& uid, bool input) override
    {
        for (const AudioDeviceInfo& device : listed) {
            if (device.uid == uid)
                return input ? device.inputChannels : device.outputChannels;
        }
        return 0;
    }

    std::vector<AudioDeviceInfo> listed;
};

class FakePageModel final : public ui::PageModel {
public:
    // What the readers answer; change them through change().
    struct Fields {
        AdminConfig config = AdminConfig::factoryDefault();
        bool isConfigLoading = false;
        bool isConfigBusy = false;
        bool isUILocked = false;
        bool isRunning = true;
        std::uint16_t boundPort = 7100;
        std::uint64_t coreAudioEpoch = 0;
        std::uint64_t networkEpoch = 0;
        std::map<Uuid, int> onlineGroupCounts;
        std::vector<Session> sessions;
        std::set<std::string> mediaSilentUsernames;
        std::set<Uuid> toneChannels;
        bool portCheckInProgress = false;
    };

    FakePageModel() : catalog_(audioDevices) {}

    // --- What the test sets ---------------------------------------------------
    const Fields& fields() const { return fields_; }
    template <class Change>
    void change(Change&& how)
    {
        std::forward<Change>(how)(fields_);
        changed();
    }
    std::shared_ptr<ListedAudioDevices> audioDevices = std::make_shared<ListedAudioDevices>();
    std::vector<NetworkInterfaceInfo> interfaces;
    ScriptedDialogs scriptedDialogs;

    // --- What the test reads -------------------------------------------------
    int updatesApplied = 0;  // edits that changed the configuration
    int beeps = 0;
    int portChecks = 0;
    int interfaceScans = 0;
    int diagnosticsExports = 0;
    std::string hostName = "studio-desk";  // computerName()'s answer
    std::vector<std::string> kicks;        // user names, in order

    // --- PageModel -----------------------------------------------------------
    const AdminConfig& config() const override { return fields_.config; }
    bool isConfigLoading() const override { return fields_.isConfigLoading; }
    bool isConfigBusy() const override { return fields_.isConfigBusy || fields_.isConfigLoading; }
    bool isUILocked() const override { return fields_.isUILocked; }
    bool isRunning() const override { return fields_.isRunning; }
    std::uint16_t boundPort() const override { return fields_.boundPort; }
    std::uint64_t coreAudioEpoch() const override { return fields_.coreAudioEpoch; }
    std::uint64_t networkEpoch() const override { return fields_.networkEpoch; }
    const std::map<Uuid, int>& onlineGroupCounts() const override { return fields_.onlineGroupCounts; }
    const std::vector<Session>& sessions() const override { return fields_.sessions; }
    const std::set<std::string>& mediaSilentUsernames() const override { return fields_.mediaSilentUsernames; }
    const std::set<Uuid>& toneChannels() const override { return fields_.toneChannels; }
    bool portCheckInProgress() const override { return fields_.portCheckInProgress; }

    void update(const ConfigMutation& mutation) override
    {
        if (isConfigBusy())
            return;
        if (fields_.isUILocked) {
            beep();
            return;
        }
        AdminConfig next = fields_.config;
        mutation(next);
        if (next == fields_.config)
            return;
        ++updatesApplied;
        change([&](Fields& fields) { fields.config = std::move(next); });
    }
    void beep() override { ++beeps; }
    OperatorDialogs& dialogs() override { return scriptedDialogs; }
    void kick(const std::string& username) override
    {
        if (fields_.isUILocked)
            beep();
        else
            kicks.push_back(username);
    }
    void toggleTestTone(const Uuid& channelID) override
    {
        if (fields_.isUILocked) {
            beep();
            return;
        }
        change([&](Fields& fields) {
            if (fields.toneChannels.erase(channelID) == 0)
                fields.toneChannels.insert(channelID);
        });
    }
    void clearTestTone(const Uuid& channelID) override
    {
        if (fields_.toneChannels.count(channelID) != 0)
            change([&](Fields& fields) { fields.toneChannels.erase(channelID); });
    }

    AudioDeviceCatalog& deviceCatalog() override { return catalog_; }
    std::vector<NetworkInterfaceInfo> scanInterfaces() override
    {
        ++interfaceScans;
        return interfaces;
    }
    void checkPortStatus() override
    {
        if (fields_.portCheckInProgress)
            return;
        ++portChecks;
        change([](Fields& fields) { fields.portCheckInProgress = true; });
    }
    std::string computerName() const override { return hostName; }
    void exportDiagnostics() override { ++diagnosticsExports; }

private:
    Fields fields_;
    AudioDeviceCatalog catalog_;
};

}  // namespace rudodivo::testing
