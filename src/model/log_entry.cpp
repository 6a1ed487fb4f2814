/*
 * Maps categories and tones to their fixed words and builds the one-line text form of an entry.
 * The file line combines the UTC time, level, category, chip and message.
 */
#include "model/log_entry.h"

#include <ctime>

namespace rudodivo {

std::string_view rawValue(LogCategory category)
{
    switch (category) {
    case LogCategory::sessions:
        return "Sessions";
    case LogCategory::loginRejections:
        return "Login rejections";
    case LogCategory::configuration:
        return "Configuration";
    case LogCategory::engine:
        return "Engine";
    }
    // Reached only by a value outside the enumerators.
    return "Engine";
}

// Searches through rawValue, so reading and writing share one spelling. The match is
// case-sensitive, and a new category must also join this list to be recognised.
std::optional<LogCategory> logCategoryFromRawValue(std::string_view raw)
{
    for (const LogCategory category :
         {LogCategory::sessions, LogCategory::loginRejections, LogCategory::configuration, LogCategory::engine}) {
        if (rawValue(category) == raw) {
            return category;
        }
    }
    return std::nullopt;
}

std::string_view journalLevel(LogTone tone)
{
    switch (tone) {
    case LogTone::neutral:
        return "INFO";
    case LogTone::red:
        return "ERROR";
    case LogTone::amber:
        return "WARN";
    }
    return "INFO";
}

std::string iso8601UTC(std::chrono::system_clock::time_point date)
{
    // Flooring drops the fraction, so 09:26:53.900 gives 53, not 54.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, length);
}

std::string journalFileLine(const LogEntry& entry)
{
    std::string line = iso8601UTC(entry.date);
    line.append(" [").append(journalLevel(entry.tone));
    line.append("] [").append(rawValue(entry.category));
    line.append("] [").append(entry.chip);
    // Escaping keeps line breaks in the message from splitting the entry.
    line.append("] ").append(escapeLineBreaks(entry.message));
    line.push_back('\n');
    return line;
}

}  // namespace rudodivo
