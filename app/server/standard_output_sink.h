#pragma once

// A headless server's view of its journal: every entry as its journal-file
// line on standard output (line breaks in messages escaped), flushed per
// line so a supervisor or a pipe sees it at once.

#include <cstdio>

#include "model/log_entry_sink.h"

namespace rudodivo {

class StandardOutputSink final : public LogEntrySink {
public:
    void record(const LogEntry& entry) override
    {
        const std::string line = journalFileLine(entry);
        (void)std::fwrite(line.data(), 1, line.size(), stdout);
        (void)std::fflush(stdout);
    }
};

}  // namespace rudodivo
