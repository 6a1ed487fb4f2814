/*
 * Turns a snapshot of the server's state into one block of text, and formats the times that go
 * into it. The report is assembled as a list of lines and joined at the end, while the two time
 * functions share one path: local calendar time, then the user's locale. No state is kept between
 * calls, and the locale is looked up again for each formatted time.
 */
#include "model/diagnostics_report.h"

#include <ctime>
#include <locale>
#include <sstream>

namespace rudodivo {

namespace {

// Every status label is padded to this width, so the values line up.
constexpr std::size_t diagnosticsLabelWidth = 12;

std::string labelled(const std::string& label, const std::string& value)
{
    std::string line = label;
    // Pads a short label and would cut one longer than the width: "Interface:" has 10 characters
    // and gets two spaces.
    line.resize(diagnosticsLabelWidth, ' ');
    return line + value;
}

// The user's locale from the environment, or the classic one when it names
// none that is installed.
std::locale userLocale()
{
    try {
        return std::locale("");
    } catch (const std::exception&) {
        return std::locale::classic();
    }
}

std::tm localTime(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
}

std::string formatted(const std::tm& time, const char* format)
{
    std::ostringstream out;
    // The facet below comes from this stream's locale, so the locale has to be set first.
    out.imbue(userLocale());
    const std::time_put<char>& put = std::use_facet<std::time_put<char>>(out.getloc());
    const std::string pattern(format);
    put.put(std::ostreambuf_iterator<char>(out), out, ' ', &time, pattern.data(), pattern.data() + pattern.size());
    return out.str();
}

}  // namespace

std::string diagnosticsReport(const DiagnosticsSnapshot& s)
{
    // The entry count comes from the snapshot's own field, so it may differ from the number of
    // event lines appended below.
    std::vector<std::string> lines{
        "Korvel Rudodivo Server " + s.shortVersion + " (" + s.buildVersion + ")",
        "Exported " + s.exportedAt,
        "",
        labelled("Status:", s.statusLine),
        labelled("Server:", s.serverName),
        labelled("Port:", std::to_string(s.port)),
        labelled("Interface:", s.interfaceName),
        labelled("Input:", s.inputDevice),
        labelled("Output:", s.outputDevice),
        labelled("Config:", std::to_string(s.users) + " users \u00b7 " + std::to_string(s.channels) +
                                " channels \u00b7 " + std::to_string(s.groups) + " groups \u00b7 " +
                                std::to_string(s.liveFeeds) + " live feeds"),
        labelled("Online:", std::to_string(s.online)),
        "",
        "--- Event log (" + std::to_string(s.logEntryCount) + " entries) ---",
    };
    lines.insert(lines.end(), s.eventLines.begin(), s.eventLines.end());
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += lines[i];
    }
    return text;
}

std::string diagnosticsFallbackLine(const LogEntry& entry)
{
    return diagnosticsEntryTime(entry.date) + "  [" + entry.chip + "]  " + entry.message;
}

std::string diagnosticsExportTime(std::chrono::system_clock::time_point now)
{
    return formatted(localTime(now), "%x %X");
}

std::string diagnosticsEntryTime(std::chrono::system_clock::time_point date)
{
    // The locale's own time of 13:00 tells its hour cycle.
    std::tm afternoon{};
    // Minutes and seconds stay zero, so "13" can come only from the hour.
    afternoon.tm_hour = 13;
    // A 24-hour locale prints something like 13:00:00, while a 12-hour one prints 01:00:00, where
    // "13" is not found.
    const bool twelveHour = formatted(afternoon, "%X").find("13") == std::string::npos;
    return formatted(localTime(date), twelveHour ? "%I:%M:%S" : "%H:%M:%S");
}

}  // namespace rudodivo
