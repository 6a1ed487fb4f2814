#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "../server/engine_test_support.h"
#include "../support/eventually.h"
#include "../support/scratch_directory.h"
#include "../support/test_user_account.h"
#include "config/admin_config_store.h"
#include "config/admin_config_writer.h"
#include "model/config_edits.h"
#include "server_model_test_support.h"
#include "support/free_engine_port.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;

// Counts the files renamed into a folder, by name (an atomic replace ends
// in one such rename).
class RenamedIntoFolderWatch {
public:
    explicit RenamedIntoFolderWatch(const std::filesystem::path& folder)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        std::filesystem::create_directories(folder);
        ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
    }
    ~RenamedIntoFolderWatch() { ::close(fd_); }

    int count(const std::string& name)
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t length = ::read(fd_, buffer, sizeof buffer);
            if (length <= 0) {
                break;
            }
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                if (event->len > 0) {
                    ++counts_[event->name];
                }
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return counts_[name];
    }

private:
    int fd_;
    std::map<std::string, int> counts_;
};

// A model whose configuration came loaded (no start-up load), saving through
// a writer over a store in a scratch folder whose writes the test can make
// fail; the beep and the autostart entry are counted.
class ServerModelUpdateTest : public ::testing::Test {
protected:
    std::filesystem::path data() const { return scratch.path() / "Korvel Rudodivo Server"; }

    void SetUp() override
    {
        store.emplace(data(), AdminConfigStore::defaultFilename,
                      [this](std::string_view bytes, const std::filesystem::path& target) {
                          ++writeAttempts;
                          while (holdWrites) {
                              std::this_thread::sleep_for(1ms);
                          }
                          if (failWrites) {
                              throw std::runtime_error("the disk is full");
                          }
                          AdminConfigStore::writeOwnerOnly(bytes, target);
                          if (target.filename() == AdminConfigStore::defaultFilename) {
                              ++configFilesWritten;
                          }
                      });
        writer.emplace(*store, main);
        ServerModelServices services;
        services.main = &main;
        services.logSinks = {&sink};
        services.deployment.tickRealtime = RealtimeChoice::switchedOff;
        services.configWriter = &*writer;
        services.beep = [this] { ++beeps; };
        model.emplace(std::move(services));
    }

    void TearDown() override
    {
        model->stop();
        main.runUntilIdle();
    }

    const ServerModelState& state() const { return model->state(); }

    // A configuration on a port that was free a moment ago, with anna and
    // dina as operators.
    static AdminConfig configWithOperators()
    {
        AdminConfig config = testing::startableConfig(testing::freeEnginePort());
        config.users = {testing::enabledAccount("anna", testing::quickStoredForm(testing::annaPassword)),
                        testing::enabledAccount("dina", testing::quickStoredForm(testing::dinaPassword))};
        return config;
    }

    bool startWith(AdminConfig config)
    {
        model->adoptLoadedConfig(std::move(config));
        model->start();
        return state().isRunning.get();
    }

    int journalCount(const std::string& chip) const
    {
        int count = 0;
        for (const LogEntry& entry : sink.entries) {
            count += entry.chip == chip;
        }
        return count;
    }

    // Polls (1 s each) until the user is in `sessions`.
    bool pollUntilOnline(const std::string& username)
    {
        return testing::eventually([&] {
            main.advance(1s);
            return model->onlineUsernames().count(username) == 1;
        });
    }

    // anna signed in on a console and polled into `sessions`; none when
    // that fails.
    std::unique_ptr<testing::LoopbackConsole> annaOnline()
    {
        auto anna = std::make_unique<testing::LoopbackConsole>(state().boundPort.get());
        const auto login = anna->signIn("anna", testing::annaPassword);
        if (!login || login->status != MediaDispatcher::LoginStatus::ok || !pollUntilOnline("anna")) {
            return nullptr;
        }
        return anna;
    }

    // The locks payloads the console receives within `patience`; after the
    // first, it listens 500 ms more for another.
    static int locksPayloadsReceived(testing::LoopbackConsole& console, bool channelsLocked, bool settingsLocked,
                                     std::chrono::milliseconds patience)
    {
        int count = 0;
        auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto reply = console.nextReply(50ms);
            if (reply && reply->type() == PacketType::userState &&
                reply->payload == MediaDispatcher::locksPayload(channelsLocked, settingsLocked)) {
                if (++count == 1) {
                    deadline = std::chrono::steady_clock::now() + 500ms;
                }
            }
        }
        return count;
    }

    static ConfigMutation lockChannels(const std::string& username)
    {
        return [username](AdminConfig& config) {
            for (UserAccount& account : config.users) {
                if (account.username == username) {
                    account.channelsLocked = true;
                }
            }
        };
    }

    testing::ScratchDirectory scratch;
    ManualExecutor main;
    testing::RecordingSink sink;
    std::atomic<int> writeAttempts{0};
    // Saves that wrote config.json itself (each save writes the backup first).
    std::atomic<int> configFilesWritten{0};
    std::atomic<bool> failWrites{false};
    // While set, a write waits (after counting its attempt) before it ends.
    std::atomic<bool> holdWrites{false};
    int beeps = 0;
    std::optional<AdminConfigStore> store;
    std::optional<AdminConfigWriter> writer;
    std::optional<ServerModel> model;
};

TEST_F(ServerModelUpdateTest, TenNameEditsAPartOf100MsAreWrittenOnceAndRestartTheEngineOnce)
{
    RenamedIntoFolderWatch renames(data());
    ASSERT_TRUE(startWith(configWithOperators()));
    const std::uint64_t revision = state().persistRevision.get();
    for (int edit = 0; edit < 10; ++edit) {
        if (edit > 0) {
            main.advance(100ms);
        }
        model->update(config_edits::serverName("Studio B take " + std::to_string(edit) +
                                               " with a name far longer than thirty-two characters"));
    }
    EXPECT_EQ(state().persistRevision.get(), revision + 10);
    EXPECT_EQ(state().config->serverName, "Studio B take 9 with a name far ");

    main.advance(499ms);
    EXPECT_TRUE(state().persistTimer->isSet());
    EXPECT_EQ(writeAttempts.load(), 0);
    main.advance(1ms);
    EXPECT_FALSE(state().persistTimer->isSet());
    ASSERT_TRUE(testing::eventually([&] { return renames.count("config.json") >= 1; }));

    main.advance(199ms);
    EXPECT_EQ(journalCount("ENGINE STOPPED"), 0);
    main.advance(1ms);
    EXPECT_EQ(journalCount("ENGINE STOPPED"), 1);
    EXPECT_EQ(journalCount("ENGINE STARTED"), 2);
    EXPECT_TRUE(state().isRunning.get());
    main.advance(5s);
    EXPECT_EQ(journalCount("ENGINE STOPPED"), 1);
    EXPECT_EQ(renames.count("config.json"), 1);
    EXPECT_EQ(std::get<AdminConfigStore::Loaded>(AdminConfigStore(data()).load()).config.serverName,
              "Studio B take 9 with a name far ");
}

// A console's trim held down: 335 edits 30 ms apart, 10 s of them. The
// 0.5 s debounce alone would write nothing until they stop (a kill then
// loses them all); they are written at least every 2 s while they come,
// and the last at most 0.5 s after it.
TEST_F(ServerModelUpdateTest, EditsThatKeepComingAreWrittenAtLeastEveryTwoSeconds)
{
    model->adoptLoadedConfig(configWithOperators());
    std::vector<std::chrono::milliseconds> handedOver;
    std::chrono::milliseconds now{0};
    for (int edit = 0; edit < 335; ++edit) {
        model->update(config_edits::serverName("Take " + std::to_string(edit)));
        main.advance(30ms);
        now += 30ms;
        if (!state().persistTimer->isSet()) {
            handedOver.push_back(now);
            // The write ends (and the writer is free again) before the
            // manual clock moves on.
            ASSERT_TRUE(testing::eventually([&] {
                main.runUntilIdle();
                return configFilesWritten.load() == static_cast<int>(handedOver.size());
            }));
        }
    }
    // Seen at the end of the 30 ms step in which the save was due.
    ASSERT_GE(handedOver.size(), 4u);
    std::chrono::milliseconds previous{0};
    for (const auto at : handedOver) {
        EXPECT_LE(at - previous, 2030ms) << at.count();
        previous = at;
    }
    EXPECT_GE(now - handedOver.back(), 0ms);
    EXPECT_LE(now - handedOver.back(), 2030ms);
    EXPECT_EQ(journalCount("CONFIG"), 0);

    main.advance(500ms);
    ASSERT_TRUE(testing::eventually([&] {
        return std::get<AdminConfigStore::Loaded>(AdminConfigStore(data()).load()).config.serverName == "Take 334";
    }));
}

// A stop's save that fails (a full disk) is tried again before the stop
// goes on; one that then succeeds holds every edit, also one whose
// background save had failed before.
TEST_F(ServerModelUpdateTest, AFailedSaveAtAStopIsTriedAgainAndThenHoldsAnEarlierFailedEdit)
{
    model->adoptLoadedConfig(configWithOperators());
    failWrites = true;
    model->update(config_edits::serverName("Unsaved"));
    main.advance(500ms);
    ASSERT_TRUE(testing::eventually([&] {
        main.runUntilIdle();
        return journalCount("CONFIG") == 1;
    }));

    model->beginTermination();
    std::optional<bool> saved;
    model->prepareForTermination([&](bool written) { saved = written; });
    ASSERT_TRUE(testing::eventually([&] {
        main.runUntilIdle();
        return journalCount("CONFIG") == 2;
    }));
    EXPECT_FALSE(saved.has_value());
    failWrites = false;  // room again
    main.advance(ServerModel::terminationSaveRetryDelay);
    ASSERT_TRUE(testing::eventually([&] {
        main.runUntilIdle();
        return saved.has_value();
    }));
    EXPECT_TRUE(*saved);
    EXPECT_EQ(std::get<AdminConfigStore::Loaded>(AdminConfigStore(data()).load()).config.serverName, "Unsaved");
}

// A save that keeps failing is tried three times in all, 0.5 s apart, and
// the stop then goes on with the failure.
TEST_F(ServerModelUpdateTest, AStopsSaveThatKeepsFailingIsGivenUpAfterThreeAttempts)
{
    model->adoptLoadedConfig(configWithOperators());
    failWrites = true;
    model->beginTermination();
    std::optional<bool> saved;
    model->prepareForTermination([&](bool written) { saved = written; });
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(testing::eventually([&] {
            main.runUntilIdle();
            return writeAttempts.load() == attempt && journalCount("CONFIG") == attempt;
        })) << attempt;
        main.advance(500ms);
    }
    main.runUntilIdle();
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(*saved);
    EXPECT_EQ(writeAttempts.load(), 3);
    EXPECT_EQ(state().lastError.get(), "Config save failed: the disk is full");
}

TEST_F(ServerModelUpdateTest, AnEqualEditKeepsTheEpochAndALiveEditRaisesItWithoutARestart)
{
    ASSERT_TRUE(startWith(configWithOperators()));
    const std::shared_ptr<ControlPlaneServer> controlPlane = state().controlPlane.get();
    const std::uint64_t epoch = controlPlane->configEpoch();
    const std::uint64_t revision = state().persistRevision.get();
    model->update(config_edits::serverName("Studio A"));
    model->update([](AdminConfig&) {});
    EXPECT_EQ(controlPlane->configEpoch(), epoch);
    EXPECT_EQ(state().persistRevision.get(), revision);
    EXPECT_FALSE(state().persistTimer->isSet());

    model->update([](AdminConfig& config) { config.startupDelaySeconds = 4; });
    EXPECT_EQ(controlPlane->configEpoch(), epoch + 1);
    main.advance(2s);
    EXPECT_EQ(state().controlPlane.get(), controlPlane);
    EXPECT_EQ(journalCount("ENGINE STOPPED"), 0);
}

TEST_F(ServerModelUpdateTest, AFailedSaveOvertakenByANewerEditStaysSilentAndTheNewerFailureIsReported)
{
    model->adoptLoadedConfig(configWithOperators());
    failWrites = true;
    model->update(config_edits::serverName("First"));
    // The first write is held until the newer edit is made: a write that
    // ended at once could have its completion run by the advance itself.
    holdWrites = true;
    main.advance(500ms);
    ASSERT_TRUE(testing::eventually([&] { return writeAttempts.load() >= 1; }));
    model->update(config_edits::serverName("Second"));
    holdWrites = false;
    // The first write's failure reaches the main thread after the newer edit
    // (beside the newer save's timer).
    ASSERT_TRUE(testing::eventually([&] { return main.pendingCount() == 2; }));
    main.runUntilIdle();
    EXPECT_EQ(journalCount("CONFIG"), 0);
    EXPECT_EQ(state().lastError.get(), "");

    main.advance(500ms);
    ASSERT_TRUE(testing::eventually([&] {
        main.runUntilIdle();
        return journalCount("CONFIG") == 1;
    }));
    EXPECT_EQ(sink.lines().back(), "CONFIG|ERROR|Config save failed: the disk is full");
    EXPECT_EQ(state().lastError.get(), "Config save failed: the disk is full");
}

TEST_F(ServerModelUpdateTest, ALockEditReachesAnOnlineConsoleOnceAndNoOneElse)
{
    ASSERT_TRUE(startWith(configWithOperators()));
    const std::unique_ptr<testing::LoopbackConsole> console = annaOnline();
    ASSERT_TRUE(console);
    testing::LoopbackConsole& anna = *console;

    model->update(lockChannels("dina"));  // offline: no message anywhere
    EXPECT_EQ(locksPayloadsReceived(anna, false, false, 600ms), 0);
    model->update(lockChannels("anna"));
    EXPECT_EQ(locksPayloadsReceived(anna, true, false, 5000ms), 1);
    EXPECT_EQ(journalCount("ENGINE STOPPED"), 0);
}

TEST_F(ServerModelUpdateTest, ALockEditTogetherWithAPortChangeSendsNothingAndRestartsOnce)
{
    ASSERT_TRUE(startWith(configWithOperators()));
    const std::unique_ptr<testing::LoopbackConsole> console = annaOnline();
    ASSERT_TRUE(console);
    testing::LoopbackConsole& anna = *console;

    const std::uint16_t newPort = testing::freeEnginePort();
    const ConfigMutation lock = lockChannels("anna");
    model->update([&](AdminConfig& config) {
        lock(config);
        config.port = newPort;
    });
    EXPECT_EQ(locksPayloadsReceived(anna, true, false, 1000ms), 0);
    main.advance(700ms);
    EXPECT_EQ(journalCount("ENGINE STOPPED"), 1);
    EXPECT_EQ(state().boundPort.get(), newPort);
    main.advance(3s);
    EXPECT_EQ(journalCount("ENGINE STOPPED"), 1);
}

TEST_F(ServerModelUpdateTest, ALoadingModelIgnoresEditsSilentlyAndALockedInterfaceBeeps)
{
    model->update(config_edits::serverName("Too Early"));
    EXPECT_EQ(beeps, 0);
    EXPECT_EQ(state().config->serverName, "");
    model->adoptLoadedConfig(configWithOperators());
    model->interfaceLock().lockAtStart("1234");
    model->update(config_edits::serverName("Locked Out"));
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(state().config->serverName, "Studio A");
    EXPECT_FALSE(state().persistTimer->isSet());
}

TEST_F(ServerModelUpdateTest, APortChangeWhileStoppedIsOnlySaved)
{
    model->adoptLoadedConfig(configWithOperators());
    model->update(config_edits::portField("40000"));
    EXPECT_EQ(state().config->port, 40000);
    EXPECT_FALSE(state().restartDebounce->isSet());
    model->update(config_edits::portField(""));
    EXPECT_FALSE(state().config->port.has_value());
    const std::uint64_t revision = state().persistRevision.get();
    model->update(config_edits::portField("0"));
    model->update(config_edits::portField("65536"));
    EXPECT_EQ(state().persistRevision.get(), revision);
}

}  // namespace
}  // namespace rudodivo
