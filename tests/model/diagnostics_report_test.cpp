/*
 * Pins the exact text of the diagnostics export. The snapshot carries ready-made strings and
 * counts, which diagnosticsReport lays out as a header followed by the journal lines. The last
 * test covers the two helpers that turn a time or a log entry into text, and these depend on the
 * time zone.
 */
#include "model/diagnostics_report.h"

#include <gtest/gtest.h>

#include <ctime>

#include "../support/scoped_environment.h"

namespace rudodivo {
namespace {

DiagnosticsSnapshot studioSnapshot()
{
    DiagnosticsSnapshot s;
    s.shortVersion = "0.1.0";
    s.buildVersion = "7";
    s.exportedAt = "12/14/26 21:30:19";
    s.statusLine = "Running \u00b7 port 32103 \u00b7 2 online";
    s.serverName = "Studio A";
    s.port = 32103;
    s.interfaceName = "Any";
    s.inputDevice = "System default";
    s.outputDevice = "not connected";
    s.users = 3;
    s.channels = 4;
    s.groups = 2;
    s.liveFeeds = 1;
    s.online = 2;
    // Differs from the two lines below: the heading prints this count and does not count the
    // lines.
    s.logEntryCount = 500;
    s.eventLines = {"2026-12-14T21:30:00Z [INFO] [Engine] [ENGINE STARTED] Engine started",
                    "2026-12-14T21:30:05Z [INFO] [Sessions] [SESSION] anna joined"};
    return s;
}

TEST(DiagnosticsReportTest, ThirteenHeaderLinesThenTheJournalWithNoFinalLineFeed)
{
    // Labels are padded so that the values start in the same column: "Status:" and five spaces, or
    // "Interface:" and two, both take 12 characters.
    EXPECT_EQ(diagnosticsReport(studioSnapshot()),
              "Korvel Rudodivo Server 0.1.0 (7)\n"
              "Exported 12/14/26 21:30:19\n"
              "\n"
              "Status:     Running \u00b7 port 32103 \u00b7 2 online\n"
              "Server:     Studio A\n"
              "Port:       32103\n"
              "Interface:  Any\n"
              "Input:      System default\n"
              "Output:     not connected\n"
              "Config:     3 users \u00b7 4 channels \u00b7 2 groups \u00b7 1 live feeds\n"
              "Online:     2\n"
              "\n"
              "--- Event log (500 entries) ---\n"
              "2026-12-14T21:30:00Z [INFO] [Engine] [ENGINE STARTED] Engine started\n"
              "2026-12-14T21:30:05Z [INFO] [Sessions] [SESSION] anna joined");
}

TEST(DiagnosticsReportTest, AnEmptyJournalEndsWithTheEventLogHeading)
{
    DiagnosticsSnapshot s = studioSnapshot();
    s.eventLines.clear();
    s.logEntryCount = 0;
    const std::string report = diagnosticsReport(s);
    // The line feed in front shows that the heading starts a line of its own, and ends_with that
    // nothing follows it.
    EXPECT_TRUE(report.ends_with("\n--- Event log (0 entries) ---")) << report;
}

TEST(DiagnosticsReportTest, FallbackLinesCarryTheLocalTimeTheChipAndTheMessage)
{
    // Five hours behind UTC with no daylight saving, so 21:25:09Z becomes 16:25:09 on any machine.
    // tzset() makes the C library take up the changed variable.
    const mixtest::ScopedEnvironment zone("TZ", "EST5");
    ::tzset();
    const mixtest::ScopedEnvironment locale("LC_ALL", "C.UTF-8");
    LogEntry entry;
    entry.date = std::chrono::system_clock::from_time_t(1765747509);  // 2025-12-14T21:25:09Z
    entry.chip = "CONFIG";
    entry.message = "Configuration saved";
    EXPECT_EQ(diagnosticsFallbackLine(entry), "16:25:09  [CONFIG]  Configuration saved");
    EXPECT_EQ(diagnosticsExportTime(entry.date), "12/14/25 16:25:09");
    ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace rudodivo
