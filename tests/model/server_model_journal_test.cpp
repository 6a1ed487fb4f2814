/*
 * Drives the server model without its engine and checks what it reports: the capped log, the
 * status and health lines, the retry delays and the server name. Tests that need a model take it
 * from a ModelUnderTest fixture, call it and read the result back at once; the health line and the
 * retry delays are static and need none. The log test also hands the fixture a journal in a
 * scratch directory, so the same appends can be compared in memory, in the sink and on disk.
 */
#include <gtest/gtest.h>

#include "../support/scratch_directory.h"
#include "model/persistent_journal.h"
#include "server_model_test_support.h"

namespace rudodivo {
namespace {

using testing::ModelUnderTest;

TEST(ServerModelJournalTest, SixHundredEntriesKeepTheLast500InMemoryAndAll600OnDisk)
{
    testing::ScratchDirectory scratch;
    PersistentJournal journal(scratch.path() / "Logs", false);
    ModelUnderTest fixture({&journal});
    int logChanges = 0;
    // Registered before the first append, and the exact total below also shows that observing does
    // not itself count as a change.
    fixture.model->state().log.observe([&] { ++logChanges; });
    for (int i = 1; i <= 600; ++i) {
        fixture.model->appendLog(LogCategory::configuration, "CONFIG", LogTone::neutral, "entry " + std::to_string(i));
    }
    const std::vector<LogEntry>& log = fixture.model->state().log.get();
    ASSERT_EQ(log.size(), 500u);
    // 600 appended less 500 kept drops entries 1 to 100.
    EXPECT_EQ(log.front().message, "entry 101");
    EXPECT_EQ(log.back().message, "entry 600");
    EXPECT_EQ(fixture.sink.entries.size(), 600u);
    // Appends 501 to 600 notify twice each, once for the new entry and once for the trim, which
    // gives 700.
    EXPECT_EQ(logChanges, 600 + 100);  // every append, and every trim past 500
    // The limit of 2000 is above 600, so it cannot hide missing or surplus lines.
    const std::vector<std::string> lines = journal.recentLines(2000);
    ASSERT_EQ(lines.size(), 600u);
    EXPECT_EQ(lines.front(), "2025-03-14T09:26:53Z [INFO] [Configuration] [CONFIG] entry 1");
    EXPECT_EQ(lines.back(), "2025-03-14T09:26:53Z [INFO] [Configuration] [CONFIG] entry 600");
}

TEST(ServerModelJournalTest, StatusLineTakesTheFirstRuleThatApplies)
{
    ModelUnderTest fixture;
    ServerModel& model = *fixture.model;
    EXPECT_EQ(model.statusLine(), "Loading configuration…");
    model.adoptLoadedConfig(AdminConfig::factoryDefault());
    EXPECT_EQ(model.statusLine(), "Stopped");
    model.scheduleStartRetry();
    EXPECT_EQ(model.statusLine(), "Waiting to start · retrying");
    // Stopping must also drop the scheduled retry, or the line would still say it is waiting.
    model.stop();
    EXPECT_EQ(model.statusLine(), "Stopped");
}

TEST(ServerModelJournalTest, HealthLineFormat)
{
    // 0.3 s of CPU in 60 s, 148,897,792 bytes resident, two sessions.
    EXPECT_EQ(ServerModel::healthLine(0.3 / 60.0 * 100.0, 148'897'792.0 / 1048576.0, 2),
              "CPU 0.5% of one core · RSS 142 MB · 2 online");
}

TEST(ServerModelJournalTest, RetryDelaysDoubleFromOneSecondUpToTen)
{
    std::vector<long> delays;
    for (int attempt = 1; attempt <= 7; ++attempt) {
        delays.push_back(static_cast<long>(ServerModel::retryDelay(attempt).count()));
    }
    // The delay is 2^(attempt - 1) seconds, so attempt 4 gives 8; attempt 5 would give 16 and is
    // held at 10.
    EXPECT_EQ(delays, (std::vector<long>{1, 2, 4, 8, 10, 10, 10}));
}

TEST(ServerModelJournalTest, EffectiveServerNameFallsBackToTheHostThenTheProductName)
{
    ModelUnderTest fixture;
    AdminConfig config = AdminConfig::factoryDefault();
    config.serverName = "Studio A";
    fixture.model->adoptLoadedConfig(config);
    EXPECT_EQ(fixture.model->effectiveServerName(), "Studio A");
    config.serverName.clear();
    fixture.model->adoptLoadedConfig(config);
    EXPECT_EQ(fixture.model->effectiveServerName(), "studio-host");
    // No config is adopted after this, so the name has to be worked out on each call rather than
    // stored at adoption.
    fixture.hostName.reset();
    EXPECT_EQ(fixture.model->effectiveServerName(), "Korvel Rudodivo");
}

}  // namespace
}  // namespace rudodivo
