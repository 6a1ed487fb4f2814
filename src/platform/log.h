#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace rudodivo {

// The journal's SYSLOG_IDENTIFIER and the subsystem of every log line.
inline constexpr std::string_view logSubsystem = "app.korvel.rudodivo.server";

// Severity, mapped to syslog priorities in the journal.
enum class LogLevel {
    debug,
    info,
    notice,
    warning,
    error,
    fault
};

// Every carriage return as backslash "r" and every line feed as backslash
// "n"; nothing else changes. Line-based sinks (standard error, the journal
// file) write messages through it, so text from peers in a message (a
// rejected login's user name) cannot start a line of its own.
std::string escapeLineBreaks(std::string_view text);

// The syslog priority of a level (7 debug … 2 critical).
int journalPriority(LogLevel level);

// The lower-case name of a level ("debug", "info", "notice", "warning",
// "error", "fault").
std::string_view logLevelName(LogLevel level);

struct LogRecord {
    LogLevel level;
    std::string category;  // "audio", "journal", "watchdog", …
    std::string message;
    std::string threadLabel;  // full label of the logging thread ("" if none)
};

// Writes one line to the systemd journal with SYSLOG_IDENTIFIER and SUBSYSTEM
// set to logSubsystem, CATEGORY to `category` and THREAD to the thread's full
// label. Mirrored to stderr once setLogMirrorsToStderr(true) was called (the
// deployment's KORVEL_LOG_STDERR=1). Never fails: with no journal the line is
// dropped. Thread-safe.
void logLine(LogLevel level, std::string_view category, std::string_view message);

// Whether log lines are also printed to stderr (off until set). Set once at
// start-up; any thread.
void setLogMirrorsToStderr(bool mirrors);

using LogSink = std::function<void(const LogRecord&)>;

// While a sink is installed, log lines go to it instead of the journal and
// stderr. An empty sink restores the journal.
void setLogSinkForTesting(LogSink sink);

}  // namespace rudodivo
