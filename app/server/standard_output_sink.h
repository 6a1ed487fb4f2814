#pragma once

// A headless server's view of its journal: every entry as its journal-file
// line on standard output (line breaks in messages escaped), written at once
// so a supervisor or a pipe sees it. Standard output may go away (a pipe
// whose reader left, as `| head -n 1` does): the first failed write ends
// the mirror, and the journal file, which every entry reaches first, goes
// on. (SIGPIPE is ignored from main() on, so such a write fails with EPIPE
// instead of ending the server.)
//
// Main thread (the model's journal sinks run there).

#include <unistd.h>

#include <cerrno>
#include <string>

#include "model/log_entry_sink.h"
#include "platform/log.h"

namespace rudodivo {

class StandardOutputSink final : public LogEntrySink {
public:
    explicit StandardOutputSink(int fd = STDOUT_FILENO) : fd_(fd) {}

    void record(const LogEntry& entry) override
    {
        if (closed_)
            return;
        const std::string line = journalFileLine(entry);
        std::size_t written = 0;
        while (written < line.size()) {
            const ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                closed_ = true;
                logLine(LogLevel::notice, "server",
                        "standard output is closed: the journal is no longer mirrored there (server.log goes on)");
                return;
            }
        }
    }

    bool closed() const { return closed_; }

private:
    int fd_;
    bool closed_ = false;
};

}  // namespace rudodivo
