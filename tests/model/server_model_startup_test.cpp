/*
 * Runs a model through its start-up load against real files in a scratch folder, from the first
 * launch to the delayed engine start. A test typically writes a config through a store of its own,
 * launches the model, drains the main executor until loading ends, then compares the journal, the
 * model's state and what a fresh store reads back from disk. Two clocks are at work: file reads
 * and writes take real time and are waited for with deadlines, while delays inside the model pass
 * when a test advances the manual executor.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "../support/scratch_directory.h"
#include "../support/udp_test_peer.h"
#include "config/admin_config_store.h"
#include "config/admin_config_writer.h"
#include "server_model_test_support.h"
#include "support/file_bytes.h"
#include "support/free_engine_port.h"
#include "support/test_user_account.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;

// A model that loads from a store in a scratch folder; the background read
// and the writer's writes come back through the manual main executor.
class ServerModelStartupTest : public ::testing::Test {
protected:
    std::filesystem::path data() const { return scratch.path() / "Korvel Rudodivo Server"; }

    // The order matters: the writer is built on the store, and the model receives pointers to
    // both, to the executor and to the sink, so all of these have to stay in place while the model
    // lives. An empty directory stands for data().
    void launch(std::filesystem::path directory = {})
    {
        store.emplace(directory.empty() ? data() : directory);
        writer.emplace(*store, main);
        ServerModelServices services;
        services.main = &main;
        services.logSinks = {&sink};
        services.deployment.tickRealtime = RealtimeChoice::switchedOff;
        services.configStore = &*store;
        services.configWriter = &*writer;
        // Index 0 means no such interface, as with if_nametoindex, so a configured "nosuch0" is
        // unknown here and missing from the scan below as well.
        services.interfaceIndex = [](const std::string& name) { return name == "veth1" ? 7u : 0u; };
        services.scanInterfaces = [] {
            return std::vector<NetworkInterfaceInfo>{
                {"veth1", "127.0.0.1", std::nullopt, "Ethernet", "Ethernet", true}};
        };
        model.emplace(std::move(services));
    }

    // Runs the main executor until loading has ended (or 10 s pass).
    bool finishLoading()
    {
        // The deadline uses the real clock because the read happens outside the manual executor.
        // Manual time stands still here, so a configured start delay has not begun to run down
        // when this returns.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            main.runUntilIdle();
            // Checked after the drain, since the flag changes through work that the executor has
            // just run.
            if (!model->state().isConfigLoading.get()) {
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // Stops the model and then runs what is still queued while the fixture's members exist. A test
    // that never launched has no model to stop.
    void TearDown() override
    {
        if (model) {
            model->stop();
            main.runUntilIdle();
        }
    }

    std::vector<std::string> chips() const
    {
        std::vector<std::string> out;
        for (const LogEntry& entry : sink.entries) {
            out.push_back(entry.chip);
        }
        return out;
    }

    // Reads through a new store, so the result is what lies on disk and not what the model holds
    // in memory. If the load ends in anything but Loaded, std::get throws and the test fails.
    AdminConfig savedConfig() const
    {
        return std::get<AdminConfigStore::Loaded>(AdminConfigStore(data()).load()).config;
    }

    // Members are destroyed in reverse order: the model goes before the writer, the store, the
    // sink and the executor it points to, and the scratch folder goes last.
    testing::ScratchDirectory scratch;
    ManualExecutor main;
    testing::RecordingSink sink;
    std::optional<AdminConfigStore> store;
    std::optional<AdminConfigWriter> writer;
    std::optional<ServerModel> model;
};

// The observer stops the model from inside the change that ends loading, which is the last moment
// before the start already queued on the executor gets its turn.
TEST_F(ServerModelStartupTest, FreshLaunchCreatesAndSavesAnIdentityAndAStopBeforeTheQueuedStartSuppressesIt)
{
    launch();
    EXPECT_TRUE(model->state().isConfigLoading.get());
    // Stops as soon as loading ends, before the queued immediate start runs.
    model->state().isConfigLoading.observe([this] {
        if (!model->state().isConfigLoading.get()) {
            model->stop();
        }
    });
    ASSERT_TRUE(finishLoading());
    // The whole journal is compared, so an engine entry at this point would fail the test too.
    EXPECT_EQ(sink.lines(), std::vector<std::string>{"IDENTITY|INFO|Created the server identity used for automatic "
                                                     "client trust"});
    const AdminConfig saved = savedConfig();
    ASSERT_TRUE(saved.engineIdentitySeed.has_value());
    // File and memory must hold the same seed; otherwise the next launch would come up with a
    // different identity from the one used in this run.
    EXPECT_EQ(saved.engineIdentitySeed, model->state().config->engineIdentitySeed);
    // Gives the queued start its chance to run; the engine must still be absent afterwards.
    main.runUntilIdle();
    EXPECT_FALSE(model->state().engine.get());
    EXPECT_TRUE(model->state().startupWasStopped.get());
}

TEST_F(ServerModelStartupTest, DamagedPrimaryWithGoodBackupNamesTheKeptFile)
{
    AdminConfig config = testing::startableConfig(0);
    config.serverName = "From Backup";
    AdminConfigStore(data()).save(config);
    // The good file is copied before the primary is damaged below. Overwriting is allowed because
    // a save may already have put a backup there.
    std::filesystem::copy_file(data() / "config.json", data() / "config.json.bak",
                               std::filesystem::copy_options::overwrite_existing);
    scratch.write("Korvel Rudodivo Server/config.json", "{ not json");
    launch();
    ASSERT_TRUE(finishLoading());
    ASSERT_FALSE(sink.entries.empty());
    const std::string& message = sink.entries[0].message;
    const std::string prefix =
        "Config file was unreadable — recovered from the backup copy; the damaged file is kept as ";
    // rfind with position 0 can match just at the start, so this is a starts-with check. What
    // follows the prefix is the kept file's name, relative to the data folder.
    ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
    const std::string kept = message.substr(prefix.size());
    EXPECT_NE(kept.find("corrupt-"), std::string::npos) << kept;
    EXPECT_TRUE(std::filesystem::exists(data() / kept));
    EXPECT_EQ(model->state().config->serverName, "From Backup");
}

TEST_F(ServerModelStartupTest, AnAccountLoadingLeavesOutIsNamedAndTheFileKeptBeforeTheFirstSave)
{
    AdminConfig config = testing::startableConfig(0);
    // Keeps the engine from starting while the loop below moves the clock. Each pass sleeps at
    // least 1 ms, so 10 s allow at most 10,000 passes of 100 ms, which is 1000 s and well short of
    // 3600 s.
    config.startupDelaySeconds = 3600;
    config.users = testing::twoAccountsNamed("anna");
    AdminConfigStore(data()).save(config);
    // Taken before the launch, as the reference for the copy that the first save has to keep.
    const std::string asWritten = testing::readBytes(data() / "config.json");
    launch();
    ASSERT_TRUE(finishLoading());

    const std::vector<std::string> lines = sink.lines();
    // At least two, because other entries, such as the one for the delayed start, may follow the
    // two checked by index.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "CONFIG|WARN|Loading config.json left out account \"anna\" (id DDDDDDDD-DDDD-4DDD-8DDD-"
                        "000000000002): an earlier account has this user name");
    EXPECT_EQ(lines[1], "CONFIG|WARN|Loading config.json left out 1 record. config.json stays as it is until the next "
                        "save, which first keeps a copy of it beside it, owner-only, as "
                        "config.as-loaded-<time>-<id>.json.");
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(model->state().config->users.size(), 1u);

    // The first save after an edit keeps the file as it was loaded.
    model->update([](AdminConfig& edited) { edited.serverName = "Edited"; });
    const auto keptCopies = [&] {
        std::vector<std::filesystem::path> kept;
        for (const auto& entry : std::filesystem::directory_iterator(data())) {
            if (entry.path().filename().string().starts_with("config.as-loaded-"))
                kept.push_back(entry.path());
        }
        return kept;
    };
    // Each pass moves manual time on so that the delayed save falls due, and sleeps in real time
    // so that the write can finish.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (savedConfig().serverName != "Edited" && std::chrono::steady_clock::now() < deadline) {
        main.advance(100ms);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(savedConfig().serverName, "Edited");
    const std::vector<std::filesystem::path> kept = keptCopies();
    ASSERT_EQ(kept.size(), 1u);
    // Byte for byte, so the account left out while loading survives in the copy although the new
    // config.json no longer has it.
    EXPECT_EQ(testing::readBytes(kept[0]), asWritten);
    EXPECT_EQ(std::filesystem::status(kept[0]).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ServerModelStartupTest, UnavailableStorageJournalsOneEntryAndNeverStarts)
{
    // A plain file takes the folder's path, so the data folder can be neither opened nor created.
    scratch.write("Korvel Rudodivo Server", "a file where the folder belongs");
    launch();
    ASSERT_TRUE(finishLoading());
    // Time for a delayed or repeated start to show itself; the journal must still hold the single
    // CONFIG entry.
    main.advance(2s);
    EXPECT_EQ(chips(), std::vector<std::string>{"CONFIG"});
    EXPECT_EQ(sink.entries[0].message.rfind("Config storage unavailable: ", 0), 0u) << sink.entries[0].message;
    EXPECT_TRUE(model->state().configStorageUnavailable.get());
    EXPECT_FALSE(model->state().engine.get());
}

TEST_F(ServerModelStartupTest, VanishedInterfaceIsClearedSavedAndJournaledAmber)
{
    AdminConfig config = testing::startableConfig(0);
    config.networkInterface = "nosuch0";
    AdminConfigStore(data()).save(config);
    launch();
    ASSERT_TRUE(finishLoading());
    EXPECT_EQ(sink.lines().front(),
              "NETWORK|WARN|Network interface nosuch0 is no longer on this computer — listening on all interfaces");
    // Read with no clock advance after loading, so the cleared interface must already be on disk
    // by then and not wait for a delayed save.
    EXPECT_FALSE(savedConfig().networkInterface.has_value());
    EXPECT_FALSE(model->state().config->networkInterface.has_value());
}

TEST_F(ServerModelStartupTest, ConfiguredDelayStartsTheEngineThatManySecondsLater)
{
    const std::uint16_t port = testing::freeEnginePort();
    AdminConfig config = testing::startableConfig(port);
    config.startupDelaySeconds = 3;
    AdminConfigStore(data()).save(config);
    launch();
    ASSERT_TRUE(finishLoading());
    EXPECT_EQ(sink.lines(), std::vector<std::string>{"ENGINE|INFO|Engine start delayed 3 s (configured)"});
    // One millisecond short of the 3 s delay: 2999 ms leaves the engine stopped, and 1 ms more
    // makes 3000 ms and starts it.
    main.advance(2999ms);
    EXPECT_FALSE(model->state().isRunning.get());
    main.advance(1ms);
    EXPECT_TRUE(model->state().isRunning.get());
    EXPECT_EQ(model->state().boundPort.get(), port);
}

}  // namespace
}  // namespace rudodivo
