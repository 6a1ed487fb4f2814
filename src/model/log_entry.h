#pragma once

// One journal entry: what the operator is shown of one outcome (a session
// started, a login rejected, a configuration saved, the engine started or
// failing, a health line), with the kinds of its category and tone and the
// one-line forms that line-based sinks write.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/uuid.h"
#include "platform/log.h"  // escapeLineBreaks, for every line-based sink

namespace rudodivo {

// In this order; the raw values are what the journal file writes.
enum class LogCategory {
    sessions,         // "Sessions"
    loginRejections,  // "Login rejections"
    configuration,    // "Configuration"
    engine,           // "Engine"
};

// neutral, red for failures, amber for warnings.
enum class LogTone {
    neutral,
    red,
    amber,
};

std::string_view rawValue(LogCategory category);
// Exactly the four raw values; anything else gives none.
std::optional<LogCategory> logCategoryFromRawValue(std::string_view raw);

// "INFO", "ERROR", "WARN" for neutral, red, amber.
std::string_view journalLevel(LogTone tone);

struct LogEntry {
    Uuid id;
    std::chrono::system_clock::time_point date;
    LogCategory category = LogCategory::engine;
    std::string chip;  // an upper-case label such as "ENGINE STARTED"
    LogTone tone = LogTone::neutral;
    std::string message;  // one sentence; may hold text from peers
};

// The date in UTC to the whole second, "2025-03-14T09:26:53Z".
std::string iso8601UTC(std::chrono::system_clock::time_point date);

// The journal file's line of an entry, ending in one line feed:
// "<time> [<level>] [<category>] [<chip>] <escaped message>\n".
std::string journalFileLine(const LogEntry& entry);

}  // namespace rudodivo
