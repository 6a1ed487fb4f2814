/*
 * Checks the diagnostics report that the model writes to a file picked by the operator: its fixed
 * header, the journal lines after it, and the endings of a failed or cancelled export. The fixture
 * builds a model around fake dialogs, a manual executor and a real journal in a scratch directory.
 * A test prepares entries or files, calls for the export and reads the written bytes back. The
 * chooser's destination steers the outcome, and warnings are collected instead of shown.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../support/file_bytes.h"
#include "../support/run_command.h"
#include "../support/scratch_directory.h"
#include "model/file_choosers.h"
#include "model/operator_dialogs.h"
#include "model/persistent_journal.h"
#include "server_model_test_support.h"

namespace rudodivo {
namespace {

// Answers every save dialog with `destination` (none: cancelled).
class DiagnosticsChoosers final : public FileChoosers {
public:
    std::optional<std::filesystem::path> chooseConfigExportDestination(const std::string&) override { return {}; }
    std::optional<std::filesystem::path> chooseConfigDocument() override { return {}; }
    std::optional<std::filesystem::path> chooseDiagnosticsDestination(const std::string& suggestedName) override
    {
        // Recorded even when the answer is a cancel, so a test can check the proposed file name
        // separately from the result.
        suggested = suggestedName;
        return destination;
    }
    std::optional<std::filesystem::path> destination;
    std::string suggested;
};

// Keeps title and message as one string and answers with a default AlertAnswer at once, so an
// export that fails does not wait for anyone.
class WarningRecorder final : public OperatorDialogs {
public:
    AlertAnswer runCenteredModalAlert(const AlertRequest& request) override
    {
        warnings.push_back(request.title + ": " + request.message);
        return {};
    }
    void releaseKeyboardFocus() override {}
    std::vector<std::string> warnings;
};

// 3 users, 4 channels (the factory's), 2 groups, 5 feeds of which 1 has a device input.
AdminConfig diagnosticsConfig()
{
    AdminConfig config = testing::startableConfig(41000);
    config.serverName = "Studio A";
    for (const char* name : {"anna", "ben", "cleo"}) {
        UserAccount user;
        user.id = Uuid::random();
        user.username = name;
        user.password = "secret";
        config.users.push_back(user);
    }
    config.groups.resize(2);
    config.feeds.resize(5);
    // Four feeds keep their default source; this one gets a device input, which is why the
    // report's header says "1 live feeds" although five exist.
    config.feeds[3].source = 7;
    return config;
}

class ServerModelDiagnosticsTest : public ::testing::Test {
protected:
    ServerModelDiagnosticsTest()
    {
        ServerModelServices services;
        services.main = &main;
        // The journal is passed twice: as a sink it receives the entries, and as the journal it is
        // where the export finds its files.
        services.logSinks = {&journal};
        services.journal = &journal;
        services.fileChoosers = &choosers;
        services.dialogs = &dialogs;
        services.shortVersion = "0.1.0";
        services.buildVersion = "7";
        services.hostName = [] { return std::string("studio-host"); };
        model.emplace(std::move(services));
        model->adoptLoadedConfig(diagnosticsConfig());
        choosers.destination = scratch.path() / "Korvel Rudodivo Server Diagnostics.txt";
    }

    // Needs a destination to be set, since it is dereferenced here. A failed export shows up as
    // unreadable or missing bytes, so tests of failures call the model directly.
    std::string exported()
    {
        model->exportDiagnostics();
        return testing::readBytes(*choosers.destination);
    }

    testing::ScratchDirectory scratch;
    ManualExecutor main;
    PersistentJournal journal{scratch.path() / "Logs", false};
    DiagnosticsChoosers choosers;
    WarningRecorder dialogs;
    // Declared last and so destroyed first, because the model holds pointers to the executor,
    // journal, choosers and dialogs above. The journal in turn needs the scratch directory before
    // it.
    std::optional<ServerModel> model;
};

TEST_F(ServerModelDiagnosticsTest, TheHeaderHasItsThirteenLinesAndTheReportNoFinalLineFeed)
{
    model->appendLog(LogCategory::engine, "ENGINE", LogTone::neutral, "first");
    const std::string report = exported();
    EXPECT_EQ(choosers.suggested, "Korvel Rudodivo Server Diagnostics.txt");
    // The quotes are needed because the file name contains spaces. A head of 13 lines also shows
    // that ordinary text tools can read the report.
    const std::string head = testing::runCommand("head -13 '" + choosers.destination->string() + "'").out;
    std::istringstream lines(head);
    std::vector<std::string> header;
    for (std::string line; std::getline(lines, line);) {
        header.push_back(line);
    }
    ASSERT_EQ(header.size(), 13u) << head;
    EXPECT_EQ(header[0], "Korvel Rudodivo Server 0.1.0 (7)");
    // The time of the export follows here and differs on each run, so just the start of the line
    // is compared.
    EXPECT_EQ(header[1].rfind("Exported ", 0), 0u);
    EXPECT_EQ(header[2], "");
    EXPECT_EQ(header[3], "Status:     Stopped");
    EXPECT_EQ(header[4], "Server:     Studio A");
    EXPECT_EQ(header[5], "Port:       41000");
    EXPECT_EQ(header[6], "Interface:  Any");
    EXPECT_EQ(header[7], "Input:      System default");
    EXPECT_EQ(header[9], "Config:     3 users \u00b7 4 channels \u00b7 2 groups \u00b7 1 live feeds");
    EXPECT_EQ(header[10], "Online:     0");
    EXPECT_EQ(header[11], "");
    EXPECT_EQ(header[12], "--- Event log (1 entries) ---");
    ASSERT_FALSE(report.empty());
    // The report ends with the text of the last entry; a test that splits it into lines therefore
    // gets no empty one at the end.
    EXPECT_NE(report.back(), '\n');
    EXPECT_TRUE(report.ends_with("[INFO] [Engine] [ENGINE] first")) << report;
}

// Three files of 900 lines make 2700, of which the last 2000 are taken: 200 from the oldest file,
// then all of the two newer ones, in order of age.
TEST_F(ServerModelDiagnosticsTest, TwoThousandJournalLinesAreTakenAcrossTheThreeFiles)
{
    // Whatever the journal still has to write must be out before the files are filled by hand, or
    // it could mix with the numbered lines.
    journal.flush();
    std::filesystem::create_directories(journal.directory());
    const auto fill = [](const std::filesystem::path& file, const std::string& tag, int count) {
        std::ofstream out(file);
        for (int i = 0; i < count; ++i) {
            out << tag << " " << i << "\n";
        }
    };
    fill(journal.archivePath(2), "oldest", 900);
    fill(journal.archivePath(1), "older", 900);
    fill(journal.currentPath(), "current", 900);
    const std::string report = exported();
    std::istringstream lines(report);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) {
        all.push_back(line);
    }
    ASSERT_EQ(all.size(), 13u + 2000u);
    // The number in this heading does not count the lines taken from the files: no entry was
    // logged through the model, so it says 0 above 2000 lines.
    EXPECT_EQ(all[12], "--- Event log (0 entries) ---");
    // 700 of the oldest file's 900 lines are cut, numbers 0 to 699, so number 700 comes first.
    EXPECT_EQ(all[13], "oldest 700");
    EXPECT_EQ(all[13 + 200], "older 0");
    EXPECT_EQ(all.back(), "current 899");
}

TEST_F(ServerModelDiagnosticsTest, WithoutJournalFilesTheInMemoryEntriesStandIn)
{
    ServerModelServices services;
    services.main = &main;
    services.fileChoosers = &choosers;
    services.wallClock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1765747509)); };
    // Replaces the fixture's model, which is destroyed first. The new one is given neither a
    // journal nor sinks, so the export has to fall back on the entries in memory.
    model.emplace(std::move(services));
    model->adoptLoadedConfig(diagnosticsConfig());
    model->appendLog(LogCategory::configuration, "CONFIG", LogTone::neutral, "Configuration saved");
    const std::string report = exported();
    const std::string tail = report.substr(report.rfind('\n') + 1);
    // The first eight characters are left out of the comparison. What follows shows that this form
    // differs from the journal's: it has no tone and no category.
    EXPECT_EQ(tail.substr(8), "  [CONFIG]  Configuration saved") << tail;
    EXPECT_NE(report.find("\n--- Event log (1 entries) ---\n"), std::string::npos);
}

TEST_F(ServerModelDiagnosticsTest, AFolderAsTheTargetGivesTheExportFailedWarning)
{
    // A directory cannot be opened as a file for writing, which gives a failure that does not
    // depend on permissions.
    choosers.destination = scratch.path() / "a folder";
    std::filesystem::create_directory(*choosers.destination);
    model->exportDiagnostics();
    ASSERT_EQ(dialogs.warnings.size(), 1u);
    // The rest of the message is the reason for the failure and is not compared; it is printed if
    // the title is wrong.
    EXPECT_EQ(dialogs.warnings[0].rfind("Export Failed: ", 0), 0u) << dialogs.warnings[0];
}

TEST_F(ServerModelDiagnosticsTest, ACancelledChooserWritesNothing)
{
    choosers.destination.reset();
    model->exportDiagnostics();
    // Counts the entries of the scratch directory itself. Zero means that neither a report nor a
    // journal folder has been created there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), std::filesystem::directory_iterator()),
              0);
}

}  // namespace
}  // namespace rudodivo
