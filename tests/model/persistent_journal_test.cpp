/*
 * Checks the journal on disk: making the folder and file, rotating by size into server.log.1 and
 * server.log.2, reading lines back, and staying quiet when the folder cannot be used. An appended
 * entry may still be waiting to be written, so tests call flush() before they look at the files;
 * recentLines() takes earlier appends into account by itself. The entries differ only in their
 * message, which lets tests build lines of an exact size.
 */
#include "model/persistent_journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "../support/file_bytes.h"
#include "../support/scratch_directory.h"
#include "platform/log.h"

namespace rudodivo {
namespace {

// Every line of these entries starts "2025-03-14T09:26:53Z [INFO] [Engine] [T] ", 41 bytes.
constexpr std::size_t linePrefixBytes = 41;

LogEntry entryWithMessage(std::string message)
{
    return LogEntry{Uuid::random(),      std::chrono::system_clock::time_point(std::chrono::seconds(1741944413)),
                    LogCategory::engine, "T",
                    LogTone::neutral,    std::move(message)};
}

// An entry whose whole line, line feed included, is `bytes` long.
LogEntry entryOfLineSize(std::size_t bytes, char fill = 'x')
{
    // `bytes` must be at least 42, for the prefix and the line feed; a smaller value would wrap
    // around to a huge length. 4'194'305 gives a message of 4'194'263 characters.
    return entryWithMessage(std::string(bytes - linePrefixBytes - 1, fill));
}

unsigned modeOf(const std::filesystem::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Drops the file type bits and keeps the permissions.
    return info.st_mode & 0777;
}

class PersistentJournalTest : public ::testing::Test {
protected:
    std::filesystem::path logs() const { return scratch.path() / "Korvel Rudodivo Server" / "Logs"; }

    testing::ScratchDirectory scratch;
};

TEST_F(PersistentJournalTest, FirstEntryMakesOwnerOnlyFolderAndFileAndIsTheFirstLine)
{
    PersistentJournal journal(logs());
    // Constructing the journal touches nothing on disk; the folder comes with the first entry.
    EXPECT_FALSE(std::filesystem::exists(logs()));
    journal.append(entryWithMessage("hello"));
    journal.flush();
    EXPECT_EQ(modeOf(logs()), 0700u);
    // The parent folder is made on the way and has to be just as private as the last one.
    EXPECT_EQ(modeOf(scratch.path() / "Korvel Rudodivo Server"), 0700u);
    EXPECT_EQ(modeOf(logs() / "server.log"), 0600u);
    EXPECT_EQ(testing::readBytes(logs() / "server.log"), "2025-03-14T09:26:53Z [INFO] [Engine] [T] hello\n");
    // Guards the constant the size tests rest on: an empty message leaves the prefix and a line
    // feed, 42 bytes.
    ASSERT_EQ(journalFileLine(entryWithMessage("")).size(), linePrefixBytes + 1);
}

TEST_F(PersistentJournalTest, ExactlyFourMebibytesStaysAndOneMoreByteRotates)
{
    PersistentJournal journal(logs());
    journal.append(entryOfLineSize(4'000'000, 'a'));
    // 194'304 bytes bring the file to exactly 4 * 1024 * 1024, which is still allowed.
    journal.append(entryOfLineSize(4'194'304 - 4'000'000, 'b'));
    journal.flush();
    EXPECT_EQ(std::filesystem::file_size(logs() / "server.log"), 4'194'304u);
    EXPECT_FALSE(std::filesystem::exists(logs() / "server.log.1"));

    journal.append(entryOfLineSize(linePrefixBytes + 2, 'c'));  // one byte of message
    journal.flush();
    // The line that did not fit went whole into a new file, and the full one moved to .1
    // unchanged.
    EXPECT_EQ(std::filesystem::file_size(logs() / "server.log.1"), 4'194'304u);
    EXPECT_EQ(testing::readBytes(logs() / "server.log"), "2025-03-14T09:26:53Z [INFO] [Engine] [T] c\n");
    EXPECT_FALSE(std::filesystem::exists(logs() / "server.log.2"));
}

TEST_F(PersistentJournalTest, ThirdRotationDropsTheOldestAndRecentLinesSpanThreeFiles)
{
    PersistentJournal journal(logs());
    // Each line fills most of a file, so every append after the first rotates.
    const char fills[] = {'1', '2', '3', '4'};
    // Two lines would make 6'000'000 bytes, over the limit. Four appends thus mean three
    // rotations, in which '1' moves to .1, then to .2, and is dropped.
    for (const char fill : fills) {
        journal.append(entryOfLineSize(3'000'000, fill));
    }
    journal.flush();
    auto firstMessageByte = [&](const std::filesystem::path& file) {
        // Counting from zero, the byte at index 41 is the first after the prefix, the fill
        // character.
        return testing::readBytes(file).at(linePrefixBytes);
    };
    EXPECT_EQ(firstMessageByte(logs() / "server.log"), '4');
    EXPECT_EQ(firstMessageByte(logs() / "server.log.1"), '3');
    EXPECT_EQ(firstMessageByte(logs() / "server.log.2"), '2');
    EXPECT_FALSE(std::filesystem::exists(logs() / "server.log.3"));

    const std::vector<std::string> lines = journal.recentLines(2000);
    ASSERT_EQ(lines.size(), 3u);
    // The oldest file is read first, so the lines run from '2' to '4'.
    EXPECT_EQ(lines[0].at(linePrefixBytes), '2');
    EXPECT_EQ(lines[2].at(linePrefixBytes), '4');
}

TEST_F(PersistentJournalTest, LineLongerThanTheLimitRotatesFirstAndIsWrittenWhole)
{
    PersistentJournal journal(logs());
    // One byte over the limit even in an empty file. The line is neither cut nor refused, and no
    // archive appears because there was nothing to move away.
    journal.append(entryOfLineSize(4'194'305));
    journal.flush();
    EXPECT_EQ(std::filesystem::file_size(logs() / "server.log"), 4'194'305u);
    EXPECT_FALSE(std::filesystem::exists(logs() / "server.log.1"));
}

TEST_F(PersistentJournalTest, RecentLinesReadArchiveThenCurrentAndSkipNonUtf8Files)
{
    std::filesystem::create_directories(logs());
    std::string archive;
    // The blank line after each entry must not be counted as a line.
    for (int i = 1; i <= 10; ++i) {
        archive += "a" + std::to_string(i) + "\n\n";
    }
    scratch.write("Korvel Rudodivo Server/Logs/server.log.1", archive);
    // The last line has no line feed, as after a write cut short, and still counts.
    scratch.write("Korvel Rudodivo Server/Logs/server.log", "c1\nc2\nc3\nc4\nc5");
    // These bytes are not valid UTF-8, so the whole file is passed over, leaving 10 + 5 = 15
    // lines.
    scratch.write("Korvel Rudodivo Server/Logs/server.log.2", std::string("bad \xff\xfe utf8\n"));
    PersistentJournal journal(logs());

    const std::vector<std::string> all = journal.recentLines(2000);
    ASSERT_EQ(all.size(), 15u);
    EXPECT_EQ(all.front(), "a1");
    EXPECT_EQ(all[10], "c1");
    EXPECT_EQ(all.back(), "c5");
    // The count is taken from the end, but the lines stay oldest first.
    EXPECT_EQ(journal.recentLines(3), (std::vector<std::string>{"c3", "c4", "c5"}));
    EXPECT_TRUE(journal.recentLines(0).empty());
    EXPECT_TRUE(journal.recentLines(-4).empty());
}

TEST_F(PersistentJournalTest, EntryAppendedJustBeforeRecentLinesIsAmongThem)
{
    PersistentJournal journal(logs());
    EXPECT_TRUE(journal.recentLines(10).empty());
    journal.append(entryWithMessage("just now"));
    // No flush() in between: recentLines() has to wait for the pending entry itself.
    EXPECT_EQ(journal.recentLines(10), (std::vector<std::string>{"2025-03-14T09:26:53Z [INFO] [Engine] [T] just now"}));
}

TEST_F(PersistentJournalTest, FolderThatIsAFileDropsTheLineWithoutThrowing)
{
    std::filesystem::create_directories(logs().parent_path());
    // A plain file stands where the folder belongs, so the folder cannot be made and the write
    // must fail.
    scratch.write("Korvel Rudodivo Server/Logs", "not a folder");
    std::vector<LogRecord> logged;
    setLogSinkForTesting([&](const LogRecord& record) { logged.push_back(record); });
    PersistentJournal journal(logs());
    journal.append(entryWithMessage("lost"));
    journal.flush();
    // The sink refers to the local `logged`, so it is removed before the checks, where a failed
    // ASSERT would leave the test early. The flush() before it makes sure the failure has been
    // reported by then.
    setLogSinkForTesting({});
    EXPECT_EQ(testing::readBytes(logs()), "not a folder");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, LogLevel::error);
    EXPECT_EQ(logged[0].category, "journal");
    // Only the start is compared, since the rest depends on the system's error text.
    EXPECT_EQ(logged[0].message.rfind("persistent journal write failed: ", 0), 0u) << logged[0].message;
}

}  // namespace
}  // namespace rudodivo
