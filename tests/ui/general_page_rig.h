#pragma once

// What the General page's tests share: a real server model, its
// configuration in a temporary folder, its audio devices from a list the
// test fills (the system's only when `systemDevices`), loaded before the
// constructor returns; and the page's controls driven as a user does.

#include <QMenu>
#include <QTest>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control_messages/engine_identity.h"
#include "support/fake_page_model.h"
#include "ui/pill_toggle.h"
#include "ui/real_page_model_rig.h"
#include "ui/width_locked_picker.h"

namespace rudodivo::testing {

// The factory configuration with an engine identity and `port`; its engine
// waits a minute (the longest delay loading keeps) before it starts, longer
// than any test that does not start it runs.
inline AdminConfig idleGeneralConfig(std::optional<std::uint16_t> port = 4000)
{
    AdminConfig config = AdminConfig::factoryDefault();
    config.port = port;
    config.startupDelaySeconds = 60;
    config.disableDiscovery = true;
    config.engineIdentitySeed = EngineIdentity::generateSeedBase64();
    return config;
}

// Made before the model, which is given them.
struct GeneralRigDevices {
    std::shared_ptr<ListedAudioDevices> devices = std::make_shared<ListedAudioDevices>();
};

struct GeneralRig : GeneralRigDevices, RealPageModelRig {
    explicit GeneralRig(const AdminConfig& stored, const std::function<void(ServerModelServices&)>& adjust = {},
                        bool systemDevices = false)
        : RealPageModelRig(stored, [&](ServerModelServices& services) {
              if (!systemDevices)
                  services.audio.catalog = std::make_shared<AudioDeviceCatalog>(devices);
              if (adjust)
                  adjust(services);
          })
    {
        EXPECT_TRUE(pumpUntil([&] { return !pageModel->isConfigBusy(); }));
    }

    const AdminConfig& live() const { return model->state().config.get(); }
    std::uint64_t saveRequests() const { return model->state().persistRevision.get(); }
    // The configuration file as JSON, once the live configuration is saved.
    nlohmann::json savedJSON()
    {
        EXPECT_TRUE(pumpUntil([&] { return saved() == live(); })) << savedBytes();
        return nlohmann::json::parse(savedBytes());
    }
};

// Runs the page's redraw that follows a change of the model.
inline void runPageRedraw()
{
    QCoreApplication::processEvents();
}

// The page in a window of the screenshots' size, shown and active.
inline void showGeneralPage(QWidget& page)
{
    page.resize(1440, 800);
    page.show();
    page.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&page));
    runPageRedraw();
}

// The titles of the picker's menu, in order.
inline std::vector<QString> pickerTitles(ui::WidthLockedPickerBase* picker)
{
    picker->openMenu();
    std::vector<QString> titles;
    for (QAction* action : picker->openedMenu()->actions())
        titles.push_back(action->text());
    picker->openedMenu()->close();
    return titles;
}

// Opens the picker's menu and chooses the option titled `title`.
inline void pickOption(ui::WidthLockedPickerBase* picker, const QString& title)
{
    picker->openMenu();
    for (QAction* action : picker->openedMenu()->actions()) {
        if (action->text() == title) {
            action->trigger();
            picker->openedMenu()->close();
            return;
        }
    }
    picker->openedMenu()->close();
    ADD_FAILURE() << "no option " << title.toStdString();
}

inline void flipSwitch(ui::PillToggle* toggle)
{
    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->pillRect().center().toPoint());
}

}  // namespace rudodivo::testing
