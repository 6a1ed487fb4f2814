#pragma once

// The journal on disk: every entry the model records becomes one line of
// "server.log" in the Logs folder of the server's data folder, so the
// journal outlives the window and the process. Before a line would take the
// file past 4 MiB it is rotated: "server.log" becomes "server.log.1", that
// one "server.log.2", and the oldest archive is dropped. The folder is made
// owner-only (0700), the file too (0600); each line is synchronised to
// storage before the next.
//
// Threads: append() from any thread (the model calls it on its main
// thread); it formats the line there and writes it on the serial queue
// "app.korvel.rudodivo.server.journal", in call order. recentLines() and
// flush() wait on that queue and must not be called from it. A failed write
// drops the line with one error line in the system journal; nothing is
// retried or reported back.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "model/log_entry_sink.h"
#include "platform/serial_queue.h"

namespace rudodivo {

class PersistentJournal final : public LogEntrySink {
public:
    static constexpr const char* queueLabel = "app.korvel.rudodivo.server.journal";
    static constexpr const char* fileName = "server.log";
    // A line that would take the file past this size rotates it first, so a
    // file may end at exactly this size.
    static constexpr std::uintmax_t maxBytes = 4 * 1024 * 1024;
    // "server.log.1" and "server.log.2".
    static constexpr int archiveCount = 2;

    // "<data directory>/Logs".
    static std::filesystem::path logsDirectory(const std::filesystem::path& dataDirectory);

    // The journal in `directory`; touches no file until the first line.
    // `synchronisesEachLine` false skips the fsync after each line (for
    // tests that write hundreds of lines; the server always synchronises).
    explicit PersistentJournal(std::filesystem::path directory, bool synchronisesEachLine = true);
    // Writes what is queued, then ends the queue.
    ~PersistentJournal() override;

    PersistentJournal(const PersistentJournal&) = delete;
    PersistentJournal& operator=(const PersistentJournal&) = delete;

    void record(const LogEntry& entry) override { append(entry); }
    void append(const LogEntry& entry);

    // The last `limit` lines of the oldest archive, the newer archive and
    // the current file together, oldest first, without their line feeds;
    // after every line queued before the call. A file that cannot be read
    // or is not UTF-8 gives nothing; a limit of 0 or less gives nothing.
    std::vector<std::string> recentLines(int limit);

    // Returns once every line queued before the call is written.
    void flush();

    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path currentPath() const { return directory_ / fileName; }
    // "server.log.<number>".
    std::filesystem::path archivePath(int number) const;

private:
    void write(const std::string& line);
    void rotate();

    const std::filesystem::path directory_;
    const bool synchronisesEachLine_;
    SerialQueue queue_;
};

}  // namespace rudodivo
