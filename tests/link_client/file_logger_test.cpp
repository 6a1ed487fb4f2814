/*
 * Checks the text a logger keeps in memory: a session banner, then one stamped line for each
 * append, trimmed in a large block once it grows too long. Most tests pass in a clock that stands
 * still, so whole lines can be compared exactly. The fixture pins the process time zone, which the
 * stamps depend on, and puts it back afterwards. The threaded test joins its writers before it
 * flushes and exports, so the expected line count is definite.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link_client/file_logger.h"
#include "support/scoped_environment.h"

namespace rudodivo::link {
namespace {

using namespace std::chrono;

// 2026-03-14 09:26:53.589 UTC.
constexpr system_clock::time_point fixedTime{milliseconds(1773480413589)};

// Times in UTC for the life of a test.
class FileLoggerTest : public ::testing::Test {
protected:
    // Member initialisers run before this body, so TZ is already UTC when the C library is told to
    // read it again.
    FileLoggerTest() { ::tzset(); }
    ~FileLoggerTest() override
    {
        // The variable must be restored before tzset. Left to the member's own destructor, it
        // would change back after this body, and the C library would still hold UTC for later
        // tests.
        zone_.reset();
        ::tzset();
    }

    std::optional<mixtest::ScopedEnvironment> zone_{std::in_place, "TZ", "UTC"};
};

// Counts line ends, so a last line without a newline would not be counted.
std::size_t lineCount(const std::string& text)
{
    std::size_t count = 0;
    for (char c : text)
        count += c == '\n' ? 1 : 0;
    return count;
}

TEST_F(FileLoggerTest, AFreshLoggerHoldsOnlyItsBanner)
{
    FileLogger logger([] { return fixedTime; });
    EXPECT_EQ(logger.exportText(), "=== Korvel session start 2026-03-14 09:26:53.589 ===\n");
    EXPECT_EQ(logger.sessionBanner(), logger.exportText());
    EXPECT_EQ(logger.revealableFolderURL(), std::nullopt);
}

TEST_F(FileLoggerTest, LinesCarryTimeCategoryAndMessage)
{
    FileLogger logger([] { return fixedTime; });
    logger.append("x");
    logger.append("peer 10.0.0.2:5004 up", "net");
    EXPECT_EQ(logger.exportText(), "=== Korvel session start 2026-03-14 09:26:53.589 ===\n"
                                   "2026-03-14 09:26:53.589 - x\n"
                                   "2026-03-14 09:26:53.589 - [net] peer 10.0.0.2:5004 up\n");
}

TEST_F(FileLoggerTest, TimesKeepMillisecondsAndTheLocalZone)
{
    EXPECT_EQ(FileLogger::formatTime(system_clock::time_point{milliseconds(7)}), "1970-01-01 00:00:00.007");
    // One millisecond before the epoch must round down to the previous second with 999 left over;
    // rounding toward zero would leave a negative fraction.
    EXPECT_EQ(FileLogger::formatTime(system_clock::time_point{milliseconds(-1)}), "1969-12-31 23:59:59.999");
    // In a POSIX TZ string the sign is reversed: "CET-1" is one hour ahead of UTC, so 09:26 prints
    // as 10:26.
    mixtest::ScopedEnvironment berlin("TZ", "CET-1");
    ::tzset();
    EXPECT_EQ(FileLogger::formatTime(fixedTime), "2026-03-14 10:26:53.589");
}

TEST_F(FileLoggerTest, ThePassingAppendTrimsTenThousandLinesInOneStep)
{
    FileLogger logger([] { return fixedTime; });
    for (int i = 1; i <= 99'999; ++i)
        logger.append(std::to_string(i));
    EXPECT_EQ(logger.lineCount(), 100'000u);  // banner included
    logger.append("100000");
    EXPECT_EQ(logger.lineCount(), 90'001u);
    for (int i = 100'001; i <= 100'010; ++i)
        logger.append(std::to_string(i));
    logger.flush();
    const std::string text = logger.exportText();
    EXPECT_EQ(lineCount(text), 90'011u);
    EXPECT_EQ(text.find("Korvel session start"), std::string::npos);  // the banner went too
    EXPECT_TRUE(text.starts_with("2026-03-14 09:26:53.589 - 10000\n"));
    EXPECT_TRUE(text.ends_with(" - 100010\n"));
}

TEST_F(FileLoggerTest, ExportAfterFlushHoldsEveryLineInOrder)
{
    FileLogger logger([] { return fixedTime; });
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&logger, w] {
            for (int i = 0; i < 500; ++i)
                logger.append(std::to_string(i), "w" + std::to_string(w));
        });
    for (auto& writer : writers)
        writer.join();
    logger.flush();
    const std::string text = logger.exportText();
    // Four writers with 500 lines each, plus the banner.
    EXPECT_EQ(lineCount(text), 2001u);
    // Each writer's lines keep their order.
    for (int w = 0; w < 4; ++w) {
        std::size_t at = 0;
        for (int i = 0; i < 500; ++i) {
            // Each search starts at the previous hit, so a line out of order is not found. The
            // closing newline keeps "1" from matching "10".
            at = text.find("[w" + std::to_string(w) + "] " + std::to_string(i) + "\n", at);
            ASSERT_NE(at, std::string::npos) << w << " " << i;
        }
    }
}

TEST_F(FileLoggerTest, ExportRightAfterAppendSeesTheLine)
{
    // This logger runs on its default clock, so only the part after the time stamp can be
    // compared.
    FileLogger logger;
    logger.append("just now", "ui");
    EXPECT_NE(logger.exportText().find(" - [ui] just now\n"), std::string::npos);
    EXPECT_EQ(&FileLogger::shared(), &FileLogger::shared());
}

}  // namespace
}  // namespace rudodivo::link
