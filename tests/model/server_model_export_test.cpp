/*
 * Checks how the model exports its configuration to a document and restores one, including
 * refusals, failed writes, and a quit that arrives in the middle. Each test writes a configuration
 * to a scratch folder, launches a model over a real store and writer, and then runs the manual
 * main executor until the background file work has reported back. Loading is such work too, so a
 * freshly launched model is still loading until the test settles it. Dialogs and file choosers
 * answer from scripts and record what they were asked.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../support/file_bytes.h"
#include "../support/run_command.h"
#include "../support/scratch_directory.h"
#include "../support/udp_test_peer.h"
#include "config/admin_config_store.h"
#include "config/admin_config_writer.h"
#include "model/file_choosers.h"
#include "model/operator_dialogs.h"
#include "server_model_test_support.h"
#include "support/free_engine_port.h"
#include "support/test_user_account.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;

// Confirmations answered from a script (Cancel when it runs out), every
// alert kept.
class ConfirmingDialogs final : public OperatorDialogs {
public:
    AlertAnswer runCenteredModalAlert(const AlertRequest& request) override
    {
        // The request is recorded before the hook runs, so a test can count an alert even when the
        // hook changes the model so much that the answer no longer matters.
        shown.push_back(request);
        // Runs before the answer is returned, which puts the change exactly between the question
        // and the model's handling of the reply.
        if (duringAlert) {
            duringAlert();
        }
        AlertAnswer answer;
        if (!confirmations.empty()) {
            // True presses the confirming button and false presses button 0. One entry is used per
            // alert, so a test that restores twice has to script two.
            answer.button = confirmations.front() ? confirmButtonIndex : 0;
            confirmations.pop_front();
        }
        return answer;
    }
    void releaseKeyboardFocus() override {}

    std::deque<bool> confirmations;
    std::vector<AlertRequest> shown;
    std::function<void()> duringAlert;  // model changes while the alert is up
};

// File choosers that answer what the test put there (none: cancelled).
class ScriptedFileChoosers final : public FileChoosers {
public:
    std::optional<std::filesystem::path> chooseConfigExportDestination(const std::string& suggestedName) override
    {
        // The name is kept even when the answer is a cancel, so an empty list proves that no
        // destination chooser was opened.
        suggested.push_back(suggestedName);
        return answer;
    }
    // Leaves no trace in the list, because it is offered no name. Tests that must show an import
    // did nothing look at the alerts and beeps instead.
    std::optional<std::filesystem::path> chooseConfigDocument() override { return answer; }
    std::optional<std::filesystem::path> chooseDiagnosticsDestination(const std::string& suggestedName) override
    {
        suggested.push_back(suggestedName);
        return answer;
    }

    std::optional<std::filesystem::path> answer;
    std::vector<std::string> suggested;
};

// Gives the permission bits without the file type. A file that cannot be examined gives 0, which
// can never pass for the expected 0600.
unsigned exportModeOf(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777U) : 0U;
}

// A model over a store in a scratch folder, with scripted dialogs and file
// choosers; background file work comes back through the manual executor.
class ServerModelExportTest : public ::testing::Test {
protected:
    std::filesystem::path data() const { return scratch.path() / "Korvel Rudodivo Server"; }

    // Writes the configuration to disk first and only then builds the store, the writer and the
    // model on top of it, so that the model's own load finds the file. When this returns the model
    // is still loading; nothing is adopted until the main executor runs.
    void launch(const AdminConfig& onDisk)
    {
        // A temporary store does this write, so the one handed to the model starts without having
        // saved anything itself.
        AdminConfigStore(data()).save(onDisk);
        store.emplace(data());
        writer.emplace(*store, main);
        ServerModelServices services;
        services.main = &main;
        services.logSinks = {&sink};
        services.deployment.tickRealtime = RealtimeChoice::switchedOff;
        // The model gets plain pointers to the store and the writer, so both must exist before it
        // and outlive it.
        services.configStore = &*store;
        services.configWriter = &*writer;
        services.dialogs = &dialogs;
        services.fileChoosers = &choosers;
        services.beep = [this] { ++beeps; };
        services.interfaceIndex = [](const std::string&) { return 1u; };
        // This moment is 47 hours after the one in the export name test, which makes it 03:30 UTC
        // on 15 December 2025. The suggested export name expects that date.
        services.wallClock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1765769400)); };
        model.emplace(std::move(services));
    }

    // Runs the main executor until `done` holds (or 10 s pass).
    template <class Predicate>
    bool settle(Predicate done)
    {
        // The deadline uses real time, because the file work runs on real threads. Manual time is
        // not advanced here, so a start delayed by a minute cannot come due while a test settles.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            main.runUntilIdle();
            if (done()) {
                return true;
            }
            // Gives the background work time to finish instead of spinning on the executor.
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    // Suits an operation that has already begun. Straight after a launch it covers the load as
    // well, and it returns at once if nothing is under way, so call it after the operation.
    bool settleIdle()
    {
        return settle([this] { return !model->isConfigBusy(); });
    }

    void TearDown() override
    {
        // The model is empty when a test fails before launch. Otherwise the engine is stopped and
        // its last posted work is run while the members it refers to still exist.
        if (model) {
            model->stop();
            main.runUntilIdle();
        }
    }

    std::vector<std::string> lines() const { return sink.lines(); }
    std::string lastLine() const { return sink.lines().empty() ? "" : sink.lines().back(); }

    std::filesystem::path writeDocument(const std::string& name, const std::string& text) const
    {
        const std::filesystem::path file = scratch.path() / name;
        // The stream is a temporary that closes at the end of this statement, so the document is
        // completely written when the path is returned.
        std::ofstream(file) << text;
        return file;
    }

    testing::ScratchDirectory scratch;
    ManualExecutor main;
    testing::RecordingSink sink;
    ConfirmingDialogs dialogs;
    ScriptedFileChoosers choosers;
    int beeps = 0;
    // Members are destroyed in reverse order: the model first, then the writer, then the store,
    // and only after them the executor, the dialogs and the folder they point to. Keep this order
    // when adding members.
    std::optional<AdminConfigStore> store;
    std::optional<AdminConfigWriter> writer;
    std::optional<ServerModel> model;
};

// A configuration named `name`. Without a port its engine never starts on
// its own (the first start waits a minute); with one it starts at once there.
AdminConfig namedConfig(const std::string& name, std::uint16_t port = 0)
{
    AdminConfig config = testing::startableConfig(port);
    config.serverName = name;
    if (port == 0) {
        config.startupDelaySeconds = 60;  // the longest delay there is
    }
    return config;
}

TEST(ServerModelExportName, TheSuggestedNameCarriesTheUTCDate)
{
    // 23:30 on 12 December in a zone five hours behind UTC is 04:30 UTC on the 13th.
    EXPECT_EQ(ServerModel::suggestedExportName(std::chrono::system_clock::time_point(std::chrono::seconds(1765600200))),
              "Korvel Rudodivo-Config-2025-12-13.kvrudodivo");
}

TEST_F(ServerModelExportTest, TheExportIsOwnerOnlyAndHoldsExactlyTheConfigurationFile)
{
    launch(namedConfig("Studio A"));
    ASSERT_TRUE(settle([&] { return !model->state().isConfigLoading.get(); }));
    // Drops the start that is still waiting out its delay, so that the status line can return to
    // "Stopped" once the export is over.
    model->stop();
    const std::filesystem::path target = scratch.path() / "out.kvrudodivo";
    choosers.answer = target;

    // Without a path the export asks the chooser for one. The tests that pass a path skip that
    // step.
    model->exportConfig();
    EXPECT_EQ(choosers.suggested, std::vector<std::string>{"Korvel Rudodivo-Config-2025-12-15.kvrudodivo"});
    // The export counts as busy as soon as the call returns and stays so until the executor
    // delivers its result, which is what lets the status line be checked here.
    EXPECT_TRUE(model->isConfigBusy());
    EXPECT_EQ(model->statusLine(), "Saving configuration…");
    ASSERT_TRUE(settleIdle());

    EXPECT_EQ(exportModeOf(target), 0600U);
    // jq -S sorts the keys and lays the text out in one way, so the comparison is about content
    // and not about key order or spacing.
    const auto sorted = [](const std::filesystem::path& file) {
        return testing::runCommand("jq -S . '" + file.string() + "'").out;
    };
    // If jq were missing or failed, both outputs would be empty and equal; this keeps the next
    // check from passing for that reason.
    EXPECT_FALSE(sorted(target).empty());
    EXPECT_EQ(sorted(target), sorted(data() / "config.json"));
    EXPECT_EQ(lastLine(), "CONFIG SAVED|INFO|Configuration saved to out.kvrudodivo — readable only by you, and it "
                          "contains every operator password");
    EXPECT_EQ(model->statusLine(), "Stopped");
}

TEST_F(ServerModelExportTest, EditsDuringTheExportAreIgnoredAndNotInTheDocument)
{
    launch(namedConfig("Studio A"));
    ASSERT_TRUE(settle([&] { return !model->state().isConfigLoading.get(); }));
    model->stop();
    const std::filesystem::path target = scratch.path() / "during.kvrudodivo";
    model->exportConfig(target);
    // The export is still under way, so this edit is refused altogether. It reaches neither the
    // document nor the live configuration, and it is not applied later.
    model->update([](AdminConfig& config) { config.serverName = "Studio B"; });
    ASSERT_TRUE(settleIdle());
    EXPECT_EQ(AdminConfig::decodeMigrating(testing::readBytes(target)).serverName, "Studio A");
    EXPECT_EQ(model->state().config->serverName, "Studio A");
}

TEST_F(ServerModelExportTest, AFolderAsTheTargetGivesTheFailureEntry)
{
    launch(namedConfig("Studio A"));
    ASSERT_TRUE(settle([&] { return !model->state().isConfigLoading.get(); }));
    model->stop();
    const std::filesystem::path folder = scratch.path() / "a folder.kvrudodivo";
    // A folder already standing at the target path makes the write fail whatever the user's
    // permissions are. The folder itself has to survive the attempt.
    std::filesystem::create_directory(folder);
    model->exportConfig(folder);
    ASSERT_TRUE(settleIdle());
    EXPECT_EQ(lastLine().rfind("CONFIG|ERROR|Config export failed: ", 0), 0u) << lastLine();
    EXPECT_NE(lastLine().find("a folder.kvrudodivo"), std::string::npos) << lastLine();
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(ServerModelExportTest, ExportAndImportDoNothingWhileBusyAndBeepWhileLocked)
{
    launch(namedConfig("Studio A"));
    choosers.answer = scratch.path() / "x.kvrudodivo";
    model->exportConfig();  // still loading
    model->importConfig();
    EXPECT_TRUE(choosers.suggested.empty());
    // Being busy is refused silently, while being locked is refused with a beep. The count of 2
    // further down is therefore one beep for the export and one for the import, both from the
    // locked phase.
    EXPECT_EQ(beeps, 0);
    ASSERT_TRUE(settle([&] { return !model->state().isConfigLoading.get(); }));
    model->interfaceLock().lockAtStart("1234");
    model->exportConfig();
    model->importConfig();
    EXPECT_EQ(beeps, 2);
    EXPECT_TRUE(choosers.suggested.empty());
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(ServerModelExportTest, ADocumentWithoutASeedKeepsTheLiveIdentity)
{
    const AdminConfig live = namedConfig("Studio A");
    launch(live);
    ASSERT_TRUE(settle([&] { return !model->state().isConfigLoading.get(); }));
    model->stop();
    AdminConfig document = namedConfig("Studio B");
    // A document may come without an identity. The restore must then fill in the live seed rather
    // than leave the server without one, since a start without a seed fails.
    document.engineIdentitySeed.reset();
    const std::filesystem::path file = writeDocument("b.kvrudodivo", AdminConfigStore::encoded(document));
    dialogs.confirmations = {true};

    model->restoreConfig(file);
    ASSERT_TRUE(settleIdle());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Restore \u201c"
                                      "b.kvrudodivo"
                                      "\u201d?");
    EXPECT_EQ(dialogs.shown[0].message, "The current configuration is replaced.");
    EXPECT_EQ(model->state().config->serverName, "Studio B");
    EXPECT_EQ(model->state().config->engineIdentitySeed, live.engineIdentitySeed);
    EXPECT_EQ(lastLine(), "CONFIG RESTORED|INFO|Configuration restored from b.kvrudodivo");
    // A new store reads the folder again, so this checks the disk and not the model's memory.
    // Index 0 is the Loaded alternative that the next line takes out.
    EXPECT_EQ(AdminConfigStore(data()).load().index(), 0u);
    EXPECT_EQ(std::get<AdminConfigStore::Loaded>(AdminConfigStore(data()).load()).config.serverName, "Studio B");
}

TEST_F(ServerModelExportTest, AForeignSeedIsAdoptedAndTheRunningEngineRestarts)
{
    const std::uint16_t port = testing::freeEnginePort();
    launch(namedConfig("Studio A", port));
    ASSERT_TRUE(settle([&] { return model->state().isRunning.get(); }));
    // isRunning is true before and after the restore, so it cannot show a restart. The generation
    // grows with a new start and can.
    const std::uint64_t generation = model->state().engineGeneration.get();
    // The document names the same port, so the new engine can start only once the old one has let
    // go of it.
    const AdminConfig document = namedConfig("Studio B", port);
    const std::filesystem::path file = writeDocument("foreign.kvrudodivo", AdminConfigStore::encoded(document));
    dialogs.confirmations = {true};

    model->restoreConfig(file);
    ASSERT_TRUE(settleIdle());
    EXPECT_EQ(model->state().config->engineIdentitySeed, document.engineIdentitySeed);
    EXPECT_TRUE(model->state().isRunning.get());
    EXPECT_GT(model->state().engineGeneration.get(), generation) << "stopped and started again";
}

TEST_F(ServerModelExportTest, ADocumentOfTheOlderFormatRestores)
{
    launch(namedConfig("Studio A"));
    ASSERT_TRUE(settle([&] { return !model->state().isConfigLoading.get(); }));
    model->stop();
    // The document holds no more than a version and one user, so decoding has to supply everything
    // else a current configuration needs.
    const std::filesystem::path file = writeDocument(
        "old.kvrudodivo",
        R"({"version": 1, "users": [{"username": "jane", "secret": "first", "role": "ADMIN", "enabled": true,)"
        R"( "displayName": ""}]})");
    dialogs.confirmations = {true};
    model->restoreConfig(file);
    ASSERT_TRUE(settleIdle());
    ASSERT_EQ(model->state().config->users.size(), 1u);
    EXPECT_EQ(model->state().config->users[0].username, "jane");
    EXPECT_EQ(lastLine(), "CONFIG RESTORED|INFO|Configuration restored from old.kvrudodivo");
}

TEST_F(ServerModelExportTest, WhatARestoreLeavesOutIsNamedBeforeItIsRestored)
{
    launch(namedConfig("Studio A"));
    ASSERT_TRUE(settle([&] { return !model->state().isConfigLoading.get(); }));
    model->stop();
    AdminConfig document = namedConfig("Studio B");
    // Both accounts carry the same user name. The first is kept and the second is left out, which
    // the journal has to report by its id.
    document.users = testing::twoAccountsNamed("jane");
    const std::string bytes = AdminConfigStore::encoded(document);
    const std::filesystem::path file = writeDocument("twice.kvrudodivo", bytes);
    // Counted after the stop, so that entries from loading and stopping do not mix with those of
    // the restore.
    const std::size_t before = lines().size();
    dialogs.confirmations = {true};

    model->restoreConfig(file);
    ASSERT_TRUE(settleIdle());
    const std::vector<std::string> all = lines();
    const std::vector<std::string> added(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    // The order matters: first the record left out, then the total, and the success entry last, so
    // a reader knows what is missing before reading that the restore worked.
    EXPECT_EQ(added, (std::vector<std::string>{
                         "CONFIG|WARN|Restoring twice.kvrudodivo left out account \"jane\" (id DDDDDDDD-DDDD-4DDD-"
                         "8DDD-000000000002): an earlier account has this user name",
                         "CONFIG|WARN|Restoring twice.kvrudodivo left out 1 record. twice.kvrudodivo itself is "
                         "unchanged.",
                         "CONFIG RESTORED|INFO|Configuration restored from twice.kvrudodivo"}));
    for (const std::string& line : added)
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(model->state().config->users.size(), 1u);
    // The restore only reads the document. What it left out can still be found there, as the
    // journal entry promises.
    EXPECT_EQ(testing::readBytes(file), bytes);
}

TEST_F(ServerModelExportTest, AnUnreadableDocumentChangesNothing)
{
    launch(namedConfig("Studio A"));
    ASSERT_TRUE(settle([&] { return !model->state().isConfigLoading.get(); }));
    model->stop();
    const std::filesystem::path file = writeDocument("broken.kvrudodivo", "{ not json");
    dialogs.confirmations = {true};
    model->restoreConfig(file);
    ASSERT_TRUE(settleIdle());
    // Only the beginning is compared, because the rest describes the particular error.
    EXPECT_EQ(lastLine().rfind("CONFIG|ERROR|Config restore failed: ", 0), 0u) << lastLine();
    EXPECT_EQ(model->state().config->serverName, "Studio A");
}

TEST_F(ServerModelExportTest, ADeclinedRestoreChangesNothing)
{
    launch(namedConfig("Studio A"));
    ASSERT_TRUE(settle([&] { return !model->state().isConfigLoading.get(); }));
    const std::filesystem::path file = writeDocument("b.kvrudodivo", AdminConfigStore::encoded(namedConfig("B")));
    dialogs.confirmations = {false};
    model->restoreConfig(file);
    // A single drain is enough, because a declined restore begins no file work that would have to
    // be waited for.
    main.runUntilIdle();
    EXPECT_FALSE(model->isConfigBusy());
    EXPECT_EQ(model->state().config->serverName, "Studio A");
    EXPECT_EQ(dialogs.shown.size(), 1u);
}

TEST_F(ServerModelExportTest, AnUnsavableRestoreStaysLiveWithTheAmberEntries)
{
    launch(namedConfig("Studio A"));
    ASSERT_TRUE(settle([&] { return !model->state().isConfigLoading.get(); }));
    model->stop();
    const std::filesystem::path file = writeDocument("b.kvrudodivo", AdminConfigStore::encoded(namedConfig("B")));
    // The data folder turned into a file: nothing can be written there.
    std::filesystem::remove_all(data());
    // A plain file now stands where the folder was, so a save can neither create the folder nor
    // write into it.
    std::ofstream(data()) << "not a folder";

    dialogs.confirmations = {true, true};
    model->restoreConfig(file);
    ASSERT_TRUE(settleIdle());
    // The restored configuration is used even though saving it failed. The entry warns that this
    // lasts only until the server restarts.
    EXPECT_EQ(model->state().config->serverName, "B");
    EXPECT_EQ(lastLine(), "CONFIG RESTORED|WARN|Configuration restored from b.kvrudodivo and is live NOW, but it could "
                          "not be written to disk — the previous configuration returns if the server restarts");
    // One failed save does not mark the storage as unavailable; that state comes from a load that
    // could not read it, which the next step hands in directly.
    EXPECT_FALSE(model->state().configStorageUnavailable.get());

    model->loadConfigFromDisk(AdminConfigStore::Unavailable{"no access"});
    ASSERT_TRUE(model->state().configStorageUnavailable.get());
    // The second restore fails to save as well, but now from the blocked state. The entry says
    // that startup stays blocked, and the flag must not be cleared by a restore that never reached
    // the disk.
    model->restoreConfig(file);
    ASSERT_TRUE(settleIdle());
    EXPECT_EQ(lastLine(), "CONFIG RESTORED|WARN|Configuration read from b.kvrudodivo, but it could not be saved — "
                          "startup remains blocked");
    EXPECT_TRUE(model->state().configStorageUnavailable.get());
}

TEST_F(ServerModelExportTest, ARestoreAskedForWhileLoadingWaitsForTheLoadThenAsksAndChecksAgain)
{
    launch(namedConfig("Studio A"));
    const std::filesystem::path first = writeDocument("first.kvrudodivo", AdminConfigStore::encoded(namedConfig("1")));
    const std::filesystem::path second =
        writeDocument("second.kvrudodivo", AdminConfigStore::encoded(namedConfig("2")));
    model->restoreConfig(first);
    model->restoreConfig(second);
    EXPECT_TRUE(dialogs.shown.empty()) << "nothing is asked while loading";
    // There is room for one waiting restore, and a later request replaces the earlier one, so only
    // the second document is ever asked about.
    EXPECT_EQ(model->state().pendingRestoreURL.get(), second);

    // The administrator locks the interface while the confirmation is up: the
    // restore is refused after it, with a beep.
    dialogs.confirmations = {true};
    // The lock is checked again after the answer. A check made only before the question would let
    // this confirmed restore through.
    dialogs.duringAlert = [&] { model->interfaceLock().lockAtStart("1234"); };
    ASSERT_TRUE(settle([&] { return !model->state().isConfigLoading.get(); }));
    // Loading can end before the work it posts has run, so the executor is drained once more to
    // let the waiting restore ask its question.
    main.runUntilIdle();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Restore \u201csecond.kvrudodivo\u201d?");
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(model->state().config->serverName, "Studio A");
    EXPECT_FALSE(model->state().pendingRestoreURL.get().has_value());
}

TEST_F(ServerModelExportTest, ARestoreConfirmedAfterTheLoadReplacesTheConfigurationBeforeTheFirstStart)
{
    launch(namedConfig("Studio A"));
    model->restoreConfig(writeDocument("b.kvrudodivo", AdminConfigStore::encoded(namedConfig("Studio B"))));
    // Setting the answer after the request is in time, since nothing is asked until the executor
    // runs.
    dialogs.confirmations = {true};
    // Being idle is not enough as a condition: the model may be idle between the end of the load
    // and the beginning of the restore. The journal entry shows that the restore has really
    // finished.
    ASSERT_TRUE(settle([&] {
        const std::vector<std::string> journal = lines();
        return !model->isConfigBusy() &&
               std::find(journal.begin(), journal.end(),
                         "CONFIG RESTORED|INFO|Configuration restored from b.kvrudodivo") != journal.end();
    }));
    EXPECT_EQ(model->state().config->serverName, "Studio B");
}

TEST_F(ServerModelExportTest, PrepareForTerminationWaitsForTheExportThenSaves)
{
    launch(namedConfig("Studio A"));
    bool preparedWhileLoading = false;
    model->beginTermination();
    // The callback is called before this returns, with true, because an unfinished load leaves
    // nothing to write. The flag starts as false so that a callback that never came would be
    // noticed.
    model->prepareForTermination([&](bool saved) { preparedWhileLoading = saved; });
    EXPECT_TRUE(preparedWhileLoading) << "nothing to save while loading";
    // Calls the quit off, so the same model can finish loading and go through the second case.
    model->cancelTermination();

    ASSERT_TRUE(settle([&] { return !model->state().isConfigLoading.get(); }));
    model->stop();
    model->exportConfig(scratch.path() / "q.kvrudodivo");
    model->beginTermination();
    // The optional separates "not called yet" from "called with false", which a plain bool could
    // not do.
    std::optional<bool> prepared;
    model->prepareForTermination([&](bool saved) { prepared = saved; });
    EXPECT_FALSE(prepared.has_value()) << "waits for the export";
    ASSERT_TRUE(settle([&] { return prepared.has_value(); }));
    EXPECT_TRUE(*prepared);
    EXPECT_TRUE(std::filesystem::exists(scratch.path() / "q.kvrudodivo"));
    // The quit has not been called off, so the status line still speaks of quitting although the
    // save is done.
    EXPECT_EQ(model->statusLine(), "Saving before quitting…");
}

TEST_F(ServerModelExportTest, ARestoreFinishedDuringAQuitIsCaughtUpWhenTheQuitIsCalledOff)
{
    const std::uint16_t port = testing::freeEnginePort();
    launch(namedConfig("Studio A", port));
    ASSERT_TRUE(settle([&] { return model->state().isRunning.get(); }));
    const std::filesystem::path file = writeDocument("b.kvrudodivo", AdminConfigStore::encoded(namedConfig("B", port)));
    dialogs.confirmations = {true};
    // The quit begins once the document is read, while it is being saved.
    model->state().config.observe([&] {
        // The observer can be called for other changes too. Testing the name limits the quit to
        // the moment the restored document goes live.
        if (model->state().config->serverName == "B") {
            model->beginTermination();
        }
    });
    model->restoreConfig(file);
    // Waits for the operation's own task to end, since the quit that began in the observer is
    // still in force at this point.
    ASSERT_TRUE(settle([&] { return !model->state().configOperationTask->isSet(); }));
    EXPECT_EQ(lastLine(), "CONFIG RESTORED|INFO|Configuration restored from b.kvrudodivo");
    EXPECT_TRUE(model->state().restoredDuringTermination.get());
    // Read before the quit is called off, so that any growth is due to the catching up and not to
    // the restore itself.
    const std::uint64_t generation = model->state().engineGeneration.get();

    // The restart that was held back happens inside this call: the checks below follow without
    // running the executor in between.
    model->cancelTermination();
    EXPECT_FALSE(model->state().isTerminating.get());
    EXPECT_FALSE(model->state().restoredDuringTermination.get());
    EXPECT_GT(model->state().engineGeneration.get(), generation) << "restarted with the restored configuration";
    EXPECT_TRUE(model->state().isRunning.get());
}

}  // namespace
}  // namespace rudodivo
