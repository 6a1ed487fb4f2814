/*
 * Checks logging through a test sink that receives structured records, through the journal, and
 * through a stderr mirror that writes one line per call. The sink is shared by the whole process,
 * so the fixture installs it before a test and removes it afterwards. The mirror is switched on
 * inside death-test children, so that setting ends with the child process.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/named_thread.h"

namespace rudodivo {
namespace {

class LogCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lambda holds this fixture's pointer, so TearDown must clear the sink before the
        // fixture dies. It appends without a lock here, so a test joins its logging thread before
        // it reads records.
        setLogSinkForTesting([this](const LogRecord& record) { records.push_back(record); });
    }
    void TearDown() override { setLogSinkForTesting(nullptr); }

    std::vector<LogRecord> records;
};

TEST_F(LogCapture, SinkReceivesLevelCategoryMessageAndTheFullThreadLabel)
{
    NamedThread thread("rudodivo.audio.render.0", [] { logLine(LogLevel::warning, "audio", "underrun 3"); });
    thread.join();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::warning);
    EXPECT_EQ(records[0].category, "audio");
    EXPECT_EQ(records[0].message, "underrun 3");
    // At 23 bytes the label is longer than the 15 that Linux keeps for a thread name, so it cannot
    // have come from the kernel.
    EXPECT_EQ(records[0].threadLabel, "rudodivo.audio.render.0");
}

TEST(LogLevels, MapToSyslogPriorities)
{
    struct Case {
        LogLevel level;
        int priority;
        const char* name;
    };
    // Syslog numbers fall as severity rises, from debug at 7 to fault at 2.
    for (const Case& c : {Case{LogLevel::debug, 7, "debug"}, Case{LogLevel::info, 6, "info"},
                          Case{LogLevel::notice, 5, "notice"}, Case{LogLevel::warning, 4, "warning"},
                          Case{LogLevel::error, 3, "error"}, Case{LogLevel::fault, 2, "fault"}}) {
        EXPECT_EQ(journalPriority(c.level), c.priority) << c.name;
        EXPECT_EQ(logLevelName(c.level), c.name);
    }
}

// Whether or not a journal is listening, logging never fails; awkward text
// (format directives, newlines, empty fields) goes through as data.
TEST(LogJournal, WritesWithoutASinkWhateverTheText)
{
    logLine(LogLevel::info, "journal", "plain line");
    logLine(LogLevel::error, "", "%s %n %% {}\nsecond line");
    // The explicit size of 10 keeps the NUL and the text after it. Without it the string would end
    // at "nul".
    logLine(LogLevel::debug, "watchdog", std::string("nul\0inside", 10));
    logLine(LogLevel::fault, "watchdog", "");
    SUCCEED();
}

TEST(LogStderrMirror, WritesOneLinePerCallWhenEnabled)
{
    // This style runs the test binary afresh for the child instead of continuing from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setLogMirrorsToStderr(true);
            logLine(LogLevel::notice, "journal", "segment sealed");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "notice \\[journal\\] segment sealed");
}

TEST(LogStderrMirror, LineBreaksInAMessageAreEscapedSoEachCallStaysOneLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The message carries a CR and LF followed by text shaped like another log line. Both breaks
    // must come out as visible backslash escapes, and the pattern ends at the real newline that
    // closes the line.
    EXPECT_EXIT(
        {
            setLogMirrorsToStderr(true);
            logLine(LogLevel::error, "journal", "login from \"eve\r\nnotice [journal] forged\"");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "error \\[journal\\] login from \"eve\\\\r\\\\nnotice \\[journal\\] forged\"\n$");
}

}  // namespace
}  // namespace rudodivo
