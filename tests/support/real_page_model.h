#pragma once

// A real server model on Qt's main loop with its configuration in a
// temporary folder, and the pages' adapter over it, for the tests of the
// admin pages: the configuration is stored before the model starts and the
// model loads it; its engine waits an hour before starting; it follows no
// network change, and of the audio devices only a JACK folder of its own,
// where announceAudioChange() stands in for a device coming or going; its
// audio devices come from a list the test fills; its beeps are counted; its dialogs are answered from a script; and
// savedJson() writes the live configuration at once and reads config.json
// back, as `jq` would.
//
// Main thread. Destroying it stops the model.

#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/admin_config_store.h"
#include "config/admin_config_writer.h"
#include "model/server_model.h"
#include "support/eventually.h"
#include "support/fake_page_model.h"
#include "support/scratch_directory.h"
#include "support/scripted_dialogs.h"
#include "ui/qt_main_executor.h"
#include "ui/qt_test_application.h"
#include "ui/server_page_model.h"

namespace rudodivo::testing {

struct RealPageModel : TestApplicationScope {
    // `adjust` edits the factory configuration before it is stored; the
    // start-up delay is then set to an hour.
    explicit RealPageModel(const std::function<void(AdminConfig&)>& adjust = {})
    {
        AdminConfig stored = AdminConfig::factoryDefault();
        if (adjust)
            adjust(stored);
        stored.startupDelaySeconds = 3600;
        store.save(stored);
        ServerModelServices services;
        services.main = &main;
        services.configStore = &store;
        services.configWriter = &writer;
        services.beep = [this] { ++beeps; };
        services.followsNetworkChanges = false;
        std::filesystem::create_directories(jackFolder);
        services.audioTopologySources = AudioTopologyMonitor::Sources{false, jackFolder};
        services.audio.catalog = catalog;
        services.scanInterfaces = [] {
            return std::vector<NetworkInterfaceInfo>{{"eth7", "192.0.2.7", std::nullopt, "Ethernet", "Ethernet", true}};
        };
        model.emplace(std::move(services));
        pageModel.emplace(*model, dialogs, [this] { ++beeps; });
    }
    ~RealPageModel()
    {
        pageModel.reset();
        model->stop();
        model.reset();
        QCoreApplication::processEvents();
    }

    // Turns the main loop until `predicate` holds (false when it never did).
    template <class Predicate>
    bool pumpUntil(Predicate predicate)
    {
        return eventually([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return predicate();
        });
    }
    bool loaded()
    {
        return pumpUntil([&] { return !pageModel->isConfigLoading(); });
    }

    // As a JACK server coming up: the model empties the device catalog's
    // channel counts and raises coreAudioEpoch (after its burst delay).
    void announceAudioChange()
    {
        std::ofstream(jackFolder / ("jack_default_0_" + std::to_string(++audioChanges))) << "";
    }

    // The stored configuration, as parsed JSON, after writing the live one
    // now; null when it could not be written or read.
    nlohmann::json savedJson()
    {
        std::optional<bool> written;
        model->persistNow([&](bool ok) { written = ok; });
        if (!pumpUntil([&] { return written.has_value(); }) || !*written)
            return nullptr;
        std::ifstream file(store.primaryURL());
        return nlohmann::json::parse(file, nullptr, false);
    }

    ScratchDirectory scratch;
    AdminConfigStore store{scratch.path() / "Korvel Rudodivo Server"};
    ui::QtMainExecutor main;
    AdminConfigWriter writer{store, main};
    std::filesystem::path jackFolder = scratch.path() / "jack";
    int audioChanges = 0;
    ScriptedDialogs dialogs;
    std::shared_ptr<ListedAudioDevices> audioDevices = std::make_shared<ListedAudioDevices>();
    std::shared_ptr<AudioDeviceCatalog> catalog = std::make_shared<AudioDeviceCatalog>(audioDevices);
    int beeps = 0;
    std::optional<ServerModel> model;
    std::optional<ui::ServerPageModel> pageModel;
};

}  // namespace rudodivo::testing
