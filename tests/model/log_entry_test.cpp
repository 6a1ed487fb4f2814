/*
 * Checks how log entries become text: reading category names, the journal file's line format, the
 * escaping of line breaks, and the mirror that writes to standard error when no system journal
 * listens. The entries share one fixed time, so whole lines can be compared. Both outputs have to
 * keep an entry on a single line, because messages can carry text sent by peers, and a raw line
 * break there could pass for an entry of its own.
 */
#include "model/log_entry.h"

#include <gtest/gtest.h>

#include <chrono>

#include "model/system_journal_mirror.h"

namespace rudodivo {
namespace {

// 2025-03-14T09:26:53Z and a little.
std::chrono::system_clock::time_point piDay()
{
    // The 730 milliseconds would round up to :54, so the expected :53Z shows that the time is cut
    // to whole seconds.
    return std::chrono::system_clock::time_point(std::chrono::seconds(1741944413)) + std::chrono::milliseconds(730);
}

LogEntry entry(LogCategory category, LogTone tone, std::string chip, std::string message)
{
    // The random id is harmless to the comparisons, since no expected line contains it.
    return LogEntry{Uuid::random(), piDay(), category, std::move(chip), tone, std::move(message)};
}

TEST(LogEntryTest, CategoriesReadOnlyTheirFourRawValues)
{
    EXPECT_EQ(logCategoryFromRawValue("Sessions"), LogCategory::sessions);
    EXPECT_EQ(logCategoryFromRawValue("Login rejections"), LogCategory::loginRejections);
    EXPECT_EQ(logCategoryFromRawValue("Configuration"), LogCategory::configuration);
    EXPECT_EQ(logCategoryFromRawValue("Engine"), LogCategory::engine);
    // Matching is exact, including upper and lower case; anything else gives no category, not a
    // default one.
    EXPECT_EQ(logCategoryFromRawValue("engine"), std::nullopt);
    EXPECT_EQ(logCategoryFromRawValue("Login Rejections"), std::nullopt);
    EXPECT_EQ(logCategoryFromRawValue(""), std::nullopt);
}

TEST(LogEntryTest, JournalFileLinesByToneAndCategory)
{
    struct Case {
        LogCategory category;
        LogTone tone;
        const char* chip;
        const char* message;
        const char* line;
    };
    // The level comes from the tone (neutral INFO, amber WARN, red ERROR), while the category is
    // only printed: engine and sessions both give INFO here.
    const Case cases[] = {
        {LogCategory::engine, LogTone::neutral, "ENGINE STARTED", "Engine started",
         "2025-03-14T09:26:53Z [INFO] [Engine] [ENGINE STARTED] Engine started\n"},
        {LogCategory::loginRejections, LogTone::red, "LOGIN REJECTED", "x",
         "2025-03-14T09:26:53Z [ERROR] [Login rejections] [LOGIN REJECTED] x\n"},
        {LogCategory::configuration, LogTone::amber, "CONFIG", "y",
         "2025-03-14T09:26:53Z [WARN] [Configuration] [CONFIG] y\n"},
        {LogCategory::sessions, LogTone::neutral, "SESSION ENDED", "z",
         "2025-03-14T09:26:53Z [INFO] [Sessions] [SESSION ENDED] z\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(journalFileLine(entry(c.category, c.tone, c.chip, c.message)), c.line);
    }
}

TEST(LogEntryTest, LineBreaksFromPeersAreEscapedAndBackslashesKept)
{
    // Each break turns into a backslash and a letter, so "\r\n" becomes four characters. The one
    // real line feed left is the line's own end.
    EXPECT_EQ(journalFileLine(entry(LogCategory::loginRejections, LogTone::red, "LOGIN REJECTED", "a\r\nb")),
              "2025-03-14T09:26:53Z [ERROR] [Login rejections] [LOGIN REJECTED] a\\r\\nb\n");
    // Backslashes are not doubled, so escaping a text twice gives the same result as once.
    EXPECT_EQ(escapeLineBreaks("already \\n escaped"), "already \\n escaped");
    EXPECT_EQ(escapeLineBreaks("\n\r"), "\\n\\r");
}

TEST(LogEntryTest, SystemJournalMirrorEscapesAndFallsBackToStandardErrorWithoutJournal)
{
    std::vector<std::string> written;
    // No socket exists at this path, so journalListens() is false and record() has to use the
    // callback instead.
    SystemJournalMirror mirror("/nonexistent/journal/socket",
                               [&](const std::string& line) { written.push_back(line); });
    EXPECT_FALSE(mirror.journalListens());
    mirror.record(
        entry(LogCategory::loginRejections, LogTone::red, "LOGIN REJECTED", "Rejected login for \"eve\nINFO forged\""));
    ASSERT_EQ(written.size(), 1u);
    // The red tone reads "error" here, and the forged second line stays inside the first.
    EXPECT_EQ(written[0], "error [journal] LOGIN REJECTED: Rejected login for \"eve\\nINFO forged\"\n");
}

}  // namespace
}  // namespace rudodivo
