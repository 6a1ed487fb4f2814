#pragma once

// The diagnostics report the administrator saves for support: the version,
// when it was made, the labelled status lines and the event journal. Plain
// UTF-8 text, lines joined by one line feed, none after the last:
//
//   Korvel Rudodivo Server 0.1.0 (1)
//   Exported 14 Dec 2026, 21:30:19
//
//   Status:     Running · port 32103 · 2 online
//   Server:     Studio A
//   Port:       32103
//   Interface:  Any
//   Input:      System default
//   Output:     not connected
//   Config:     3 users · 4 channels · 2 groups · 1 live feeds
//   Online:     2
//
//   --- Event log (500 entries) ---
//   <journal lines, oldest first>
//
// Pure functions over a snapshot the model takes on its main thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/log_entry.h"

namespace rudodivo {

struct DiagnosticsSnapshot {
    std::string shortVersion = "?";
    std::string buildVersion = "?";
    std::string exportedAt;  // the local date and time, already formatted
    std::string statusLine;
    std::string serverName;
    std::uint16_t port = 0;
    std::string interfaceName;  // "Any" when none is configured
    std::string inputDevice;
    std::string outputDevice;
    std::size_t users = 0;
    std::size_t channels = 0;
    std::size_t groups = 0;
    std::size_t liveFeeds = 0;  // feeds with a device input
    std::size_t online = 0;
    std::size_t logEntryCount = 0;  // the in-memory journal's size, also under file lines
    std::vector<std::string> eventLines;
};

// The thirteen header lines, then the event lines, joined as above.
std::string diagnosticsReport(const DiagnosticsSnapshot& snapshot);

// An in-memory entry as a report line: "<time>  [<chip>]  <message>".
std::string diagnosticsFallbackLine(const LogEntry& entry);

// "<date> <time>" in the user's locale and time zone (abbreviated date,
// standard time) for line 2.
std::string diagnosticsExportTime(std::chrono::system_clock::time_point now);

// The time of a fallback line: hour (two digits, in the locale's 12- or
// 24-hour cycle, no AM/PM marker), minutes and seconds in the local zone.
std::string diagnosticsEntryTime(std::chrono::system_clock::time_point date);

}  // namespace rudodivo
