#include "watchdog_log.h"

#include <sys/stat.h>
#include <systemd/sd-journal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "watchdog/lock_file_path.h"

namespace rudodivo::watchdog {

namespace {

bool stderrCopyAsked()
{
    const char* value = std::getenv("KORVEL_LOG_STDERR");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// libsystemd drops a line without error when no journal listens, so the
// socket is looked for once, at the first line.
bool journalListens()
{
    static const bool listens = [] {
        struct stat info {};
        return ::stat("/run/systemd/journal/socket", &info) == 0 && S_ISSOCK(info.st_mode);
    }();
    return listens;
}

const char* priorityName(LogPriority priority)
{
    switch (priority) {
    case LogPriority::critical:
        return "fault";
    case LogPriority::error:
        return "error";
    case LogPriority::notice:
        break;
    }
    return "notice";
}

void writeStderr(LogPriority priority, const std::string& message)
{
    // Built whole first: unbuffered stderr writes it in one call, so it stays
    // one line beside other writers.
    const std::string line = std::string(priorityName(priority)) + " [watchdog] " + message + "\n";
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void logLine(LogPriority priority, const std::string& message)
{
    const bool journal = journalListens();
    if (journal) {
        const std::string identifier(serverIdentifier);
        (void)sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=%d", static_cast<int>(priority),
                              "SYSLOG_IDENTIFIER=%s", identifier.c_str(), "SUBSYSTEM=%s", identifier.c_str(),
                              "CATEGORY=watchdog", nullptr);
    }
    if (!journal || stderrCopyAsked()) {
        writeStderr(priority, message);
    }
}

}  // namespace rudodivo::watchdog
