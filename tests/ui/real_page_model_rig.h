#pragma once

// A real server model on Qt's main loop with the pages' adapter over it,
// its configuration in a temporary folder (written before the model loads
// it), scripted dialogs and a counted beep; it follows no device or
// network change. `adjust` changes the services before the model is made
// (an engine clock, say).

#include <QCoreApplication>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/admin_config_store.h"
#include "config/admin_config_writer.h"
#include "model/server_model.h"
#include "support/eventually.h"
#include "support/file_bytes.h"
#include "support/scratch_directory.h"
#include "support/scripted_dialogs.h"
#include "ui/qt_main_executor.h"
#include "ui/qt_test_application.h"
#include "ui/server_page_model.h"

namespace rudodivo::testing {

struct RealPageModelRig : TestApplicationScope {
    explicit RealPageModelRig(const AdminConfig& stored, const std::function<void(ServerModelServices&)>& adjust = {})
    {
        store.save(stored);
        ServerModelServices services;
        services.main = &main;
        services.configStore = &store;
        services.configWriter = &writer;
        services.dialogs = &dialogs;
        services.beep = [this] { ++beeps; };
        services.followsNetworkChanges = false;
        services.audioTopologySources.reset();
        services.scanInterfaces = [] {
            return std::vector<NetworkInterfaceInfo>{{"eth7", "192.0.2.7", std::nullopt, "Ethernet", "Ethernet", true}};
        };
        if (adjust)
            adjust(services);
        model.emplace(std::move(services));
        pageModel.emplace(*model, dialogs, [this] { ++beeps; });
    }
    ~RealPageModelRig()
    {
        pageModel.reset();
        model->stop();
        model.reset();
        QCoreApplication::processEvents();
    }

    // The configuration as saved now, or none.
    std::optional<AdminConfig> saved() const
    {
        const AdminConfigStore::LoadResult result = store.load();
        const auto* loaded = std::get_if<AdminConfigStore::Loaded>(&result);
        return loaded == nullptr ? std::nullopt : std::optional<AdminConfig>(loaded->config);
    }
    std::string savedBytes() const { return readBytes(store.primaryURL().string()); }

    template <class Predicate>
    bool pumpUntil(Predicate predicate, std::chrono::milliseconds patience = defaultPatience)
    {
        return eventually(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                return predicate();
            },
            patience);
    }

    ScratchDirectory scratch;
    AdminConfigStore store{scratch.path() / "Korvel Rudodivo Server"};
    ui::QtMainExecutor main;
    AdminConfigWriter writer{store, main};
    ScriptedDialogs dialogs;
    int beeps = 0;
    std::optional<ServerModel> model;
    std::optional<ui::ServerPageModel> pageModel;
};

}  // namespace rudodivo::testing
