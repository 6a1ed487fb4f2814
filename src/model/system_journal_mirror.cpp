/*
 * Turns each journal entry into a single text line and sends it down one of two paths, picked once
 * at construction: the systemd journal when its socket is there, otherwise the fallback writer.
 * The entry's tone decides the level on both paths.
 */
#include "model/system_journal_mirror.h"

#include <sys/stat.h>
#include <systemd/sd-journal.h>

#include <cstdio>
#include <utility>

#include "platform/log.h"

namespace rudodivo {

namespace {

bool isSocket(const std::filesystem::path& path)
{
    struct stat info {};
    // A failed stat(), as for a missing path, counts as no socket; a link is followed to its
    // target.
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

LogLevel mirrorLevel(LogTone tone)
{
    switch (tone) {
    case LogTone::red:
        return LogLevel::error;
    case LogTone::amber:
        return LogLevel::warning;
    case LogTone::neutral:
        break;
    }
    return LogLevel::notice;
}

void writeStandardError(const std::string& line)
{
    // Built whole first so it stays one line beside other writers.
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

SystemJournalMirror::SystemJournalMirror(std::filesystem::path socket, FallbackWriter fallback)
    : journalListens_(isSocket(socket)), fallback_(fallback ? std::move(fallback) : FallbackWriter(writeStandardError))
{
}

std::string SystemJournalMirror::mirrorText(const LogEntry& entry)
{
    return entry.chip + ": " + escapeLineBreaks(entry.message);
}

void SystemJournalMirror::record(const LogEntry& entry)
{
    const std::string text = mirrorText(entry);
    const LogLevel level = mirrorLevel(entry.tone);
    if (!journalListens_) {
        fallback_(std::string(logLevelName(level)) + " [journal] " + text + "\n");
        return;
    }
    // Text goes in as %s arguments, so a percent sign in a message is never read as a format; the
    // closing null pointer ends the field list.
    const std::string identifier(logSubsystem);
    (void)sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%d", journalPriority(level), "SYSLOG_IDENTIFIER=%s",
                          identifier.c_str(), "SUBSYSTEM=%s", identifier.c_str(), "CATEGORY=journal", nullptr);
}

}  // namespace rudodivo
