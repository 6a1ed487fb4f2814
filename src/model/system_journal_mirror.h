#pragma once

// The journal's mirror to the system log: each entry as "<chip>: <message>"
// (line breaks escaped) in the systemd journal under the server's
// identifier with CATEGORY=journal, or on standard error when no journal
// listens (libsystemd drops lines silently then). The model installs it
// when the deployment turns the mirror on (KORVEL_BENCH_TELEMETRY=1).
//
// Threads: record() from any thread; each entry is one call.

#include <filesystem>
#include <functional>
#include <string>

#include "model/log_entry_sink.h"

namespace rudodivo {

class SystemJournalMirror final : public LogEntrySink {
public:
    // Where the line goes when no journal listens (standard error).
    using FallbackWriter = std::function<void(const std::string& line)>;

    static constexpr const char* journalSocket = "/run/systemd/journal/socket";

    // Looks for the journal's socket once, here.
    explicit SystemJournalMirror(std::filesystem::path socket = journalSocket, FallbackWriter fallback = {});

    void record(const LogEntry& entry) override;

    bool journalListens() const { return journalListens_; }

    // "<chip>: <escaped message>".
    static std::string mirrorText(const LogEntry& entry);

private:
    bool journalListens_;
    FallbackWriter fallback_;
};

}  // namespace rudodivo
