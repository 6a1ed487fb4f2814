#pragma once

// The watchdog's log lines: to the systemd journal under the server's
// identifier with CATEGORY=watchdog (journalctl SYSLOG_IDENTIFIER=app.korvel.rudodivo.server
// CATEGORY=watchdog), and to standard error when there is no journal or when
// KORVEL_LOG_STDERR=1 asks for a copy there. Called from the one thread.

#include <string>

namespace rudodivo::watchdog {

// syslog priorities, as the journal takes them.
enum class LogPriority {
    critical = 2,
    error = 3,
    notice = 5
};

void logLine(LogPriority priority, const std::string& message);

}  // namespace rudodivo::watchdog
