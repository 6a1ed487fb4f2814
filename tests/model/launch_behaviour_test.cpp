// The launch behaviour of the model: the taskbar entry, the locked start
// with its PIN setting, and start at login over the desktop's autostart
// entry in a scratch folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "../support/scratch_directory.h"
#include "model/application_login_item.h"
#include "model/config_edits.h"
#include "server_model_test_support.h"

namespace rudodivo {
namespace {

// Answers the unlock prompt with one PIN typed twice.
class UnlockWithPin final : public OperatorDialogs {
public:
    explicit UnlockWithPin(std::string pin) : pin_(std::move(pin)) {}
    // The request is ignored, so one object can answer several prompts, and both text fields
    // always carry the same PIN.
    AlertAnswer runCenteredModalAlert(const AlertRequest&) override { return {0, pin_, pin_}; }
    void releaseKeyboardFocus() override {}

private:
    std::string pin_;
};

// An autostart entry whose status the test sets and whose operations can fail.
class ScriptedStartAtLogin final : public LoginItem {
public:
    Status status() const override { return current; }
    // The throw comes before the status changes, so a failed registration leaves `current` as the
    // test set it.
    void registerItem() override
    {
        if (failure) {
            throw std::runtime_error(*failure);
        }
        current = Status::enabled;
    }
    void unregisterItem() override { current = Status::notRegistered; }

    Status current = Status::notRegistered;
    // Empty lets registration succeed; otherwise the text becomes the exception's message, which
    // the model's journal line is expected to repeat.
    std::optional<std::string> failure;
};

// A loaded model whose autostart entry is the one in a scratch
// config home (or a scripted one), with a locked start the test sets.
class LaunchBehaviourTest : public ::testing::Test {
protected:
    std::filesystem::path autostart() const { return scratch.path() / "autostart"; }
    std::filesystem::path entryFile() const { return autostart() / "app.korvel.rudodivo.server.desktop"; }

    // The item may be null for tests that have nothing to do with start at login. With `loaded`
    // false the model gets no configuration, so a test can check what calls do before loading and
    // then adopt one itself.
    void makeModel(LoginItem* item, LockedStartSettings lockedStart = {}, bool loaded = true)
    {
        ServerModelServices services;
        services.main = &main;
        services.logSinks = {&sink};
        services.loginItem = item;
        services.lockedStart = std::move(lockedStart);
        // Counts the requests to bring the window forward instead of showing one.
        services.raiseMainWindow = [this] { ++raises; };
        model.emplace(std::move(services));
        if (loaded) {
            model->adoptLoadedConfig(testing::startableConfig(0));
        }
    }

    const ServerModelState& state() const { return model->state(); }

    // Must stay above `autostartItem`, whose initializer calls autostart() and so reads this path.
    testing::ScratchDirectory scratch;
    ManualExecutor main;
    testing::RecordingSink sink;
    ApplicationLoginItem autostartItem{autostart(), {"/usr/bin/rudodivo-server"}};
    int raises = 0;
    // Declared last and so destroyed first, while the executor, the sink and the autostart item
    // its services refer to still exist.
    std::optional<ServerModel> model;
};

TEST_F(LaunchBehaviourTest, StartAtLoginWritesTheAutostartEntryAndRemovesItWhenSwitchedOff)
{
    makeModel(&autostartItem);
    model->update(config_edits::startAtLogin(true));
    ASSERT_TRUE(std::filesystem::exists(entryFile()));
    // The mask keeps just the read, write and execute bits, so this demands exactly mode 0600:
    // nothing for group or others.
    EXPECT_EQ(std::filesystem::status(entryFile()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    model->update(config_edits::startAtLogin(false));
    EXPECT_FALSE(std::filesystem::exists(entryFile()));
    // Successful writes and removals leave no journal line.
    EXPECT_TRUE(sink.entries.empty());
}

TEST_F(LaunchBehaviourTest, StartAtLoginFollowsTheDesktopsAutostartSettings)
{
    makeModel(&autostartItem);
    // Goes round the model, so the entry is on while the configuration still says off, which is
    // the mismatch reconcileLoginItem() has to settle.
    autostartItem.registerItem();  // switched on from outside
    model->reconcileLoginItem();
    EXPECT_EQ(sink.lines(), std::vector<std::string>{"CONFIG|INFO|Start at login is on in the desktop's autostart "
                                                     "settings — following it"});
    EXPECT_TRUE(state().config->startAtLogin);
    // Following the desktop changes the configuration, so it has to be saved like any other edit.
    EXPECT_EQ(state().persistRevision.get(), 1u);

    model->reconcileLoginItem();  // agrees now: nothing
    EXPECT_EQ(sink.entries.size(), 1u);

    // Switched off in the desktop's start-up settings.
    std::ofstream(entryFile(), std::ios::app) << "Hidden=true\n";
    // The entry file is still there, so its mere presence must not count as on; the added Hidden
    // key decides.
    model->reconcileLoginItem();
    EXPECT_EQ(sink.lines().back(),
              "CONFIG|INFO|Start at login is off in the desktop's autostart settings — following it");
    EXPECT_FALSE(state().config->startAtLogin);
}

TEST_F(LaunchBehaviourTest, ApprovalPendingOrLoadingChangesNothingAndAFailedRegistrationIsJournaled)
{
    ScriptedStartAtLogin item;
    makeModel(&item, {}, false);
    // On in the desktop but no configuration to compare with: had the model acted, the "following
    // it" line would be in the sink.
    item.current = LoginItem::Status::enabled;
    model->reconcileLoginItem();  // still loading
    EXPECT_TRUE(sink.entries.empty());
    model->adoptLoadedConfig(testing::startableConfig(0));
    // Pending approval is neither on nor off, so there is nothing to follow and the setting keeps
    // its value.
    item.current = LoginItem::Status::requiresApproval;
    model->reconcileLoginItem();
    EXPECT_TRUE(sink.entries.empty());
    EXPECT_FALSE(state().config->startAtLogin);

    // From here registerItem() throws; update() has to catch that and turn it into an ERROR line.
    item.failure = "the autostart folder is read-only";
    model->update(config_edits::startAtLogin(true));
    EXPECT_EQ(sink.lines(),
              std::vector<std::string>{"CONFIG|ERROR|Autostart entry: the autostart folder is read-only"});
    // The wish stays switched on although registering failed, and `lastError` stays empty: the
    // failure is told in the journal alone.
    EXPECT_TRUE(state().config->startAtLogin);
    EXPECT_EQ(state().lastError.get(), "");
}

TEST_F(LaunchBehaviourTest, ALockedStartLocksWithThePinSettingWhichUnlocks)
{
    // Captured by reference below, so changing it later changes what the model's next
    // applyLaunchLockArgument() sees.
    bool requested = true;
    makeModel(nullptr, {[&] { return requested; }, "2468"});
    model->applyLaunchLockArgument();
    ASSERT_TRUE(model->interfaceLock().isUILocked());

    // Once a PIN is set, the default must no longer open the lock; only the second prompt, with
    // the set PIN, does.
    UnlockWithPin defaultPin(LockedStartSettings::defaultPIN);
    model->interfaceLock().promptUnlock(defaultPin);
    EXPECT_TRUE(model->interfaceLock().isUILocked());
    UnlockWithPin settingPin("2468");
    model->interfaceLock().promptUnlock(settingPin);
    EXPECT_FALSE(model->interfaceLock().isUILocked());

    model->applyLaunchLockArgument();  // locks again while requested
    EXPECT_TRUE(model->interfaceLock().isUILocked());
    model->interfaceLock().promptUnlock(settingPin);
    // With the request withdrawn the call must leave the unlocked interface as it is.
    requested = false;
    model->applyLaunchLockArgument();
    EXPECT_FALSE(model->interfaceLock().isUILocked());
}

TEST_F(LaunchBehaviourTest, WithoutAPinSettingTheLockedStartUsesTheDefault)
{
    makeModel(nullptr, {[] { return true; }});
    model->applyLaunchLockArgument();
    // Spelled out instead of taken from `defaultPIN`, so a change of that constant makes this test
    // fail.
    UnlockWithPin defaultPin("7391");
    model->interfaceLock().promptUnlock(defaultPin);
    EXPECT_FALSE(model->interfaceLock().isUILocked());
}

TEST_F(LaunchBehaviourTest, TheTaskbarEntryFollowsShowInDockAndTheWindowComesForwardTwice)
{
    makeModel(nullptr, {}, false);
    model->applyDockPolicy();  // loading: nothing
    EXPECT_EQ(raises, 0);
    model->adoptLoadedConfig(testing::startableConfig(0));
    model->update([](AdminConfig& config) { config.showInDock = false; });
    EXPECT_FALSE(state().showsTaskbarEntry.get());
    // The first raise happens inside update(); the second is queued on `main` and comes only when
    // the executor runs, hence 1 before runUntilIdle() and 2 after it.
    EXPECT_EQ(raises, 1);
    main.runUntilIdle();
    EXPECT_EQ(raises, 2);
    model->update([](AdminConfig& config) { config.showInDock = true; });
    EXPECT_TRUE(state().showsTaskbarEntry.get());
}

}  // namespace
}  // namespace rudodivo
