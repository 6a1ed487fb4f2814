/*
 * Turns each log call into one LogRecord and delivers it either to an installed sink or to the
 * systemd journal, with an optional copy on standard error. logLine() builds the record, looks for
 * a sink under the slot's mutex, and goes on to writeJournal() and writeStderr() only when the
 * slot is empty. The slot and the stderr switch are process-wide state reached through functions,
 * so they are built on first use and logging works even during static initialisation.
 */
#include "platform/log.h"

#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/named_thread.h"

namespace rudodivo {

namespace {

// syslog priorities (sys/syslog.h) used by the journal.
constexpr int priorityCritical = 2;
constexpr int priorityError = 3;
constexpr int priorityWarning = 4;
constexpr int priorityNotice = 5;
constexpr int priorityInfo = 6;
constexpr int priorityDebug = 7;

struct SinkSlot {
    std::mutex mutex;
    LogSink sink;
};

SinkSlot& sinkSlot()
{
    // Never destroyed: threads may log while the process exits.
    static SinkSlot* const slot = new SinkSlot();
    return *slot;
}

std::atomic<bool>& stderrMirror()
{
    static std::atomic<bool> enabled{false};
    return enabled;
}

bool mirrorToStderr()
{
    // Relaxed order is enough: the flag publishes no other data, and a thread that sees a change
    // late only mirrors, or misses, a few lines.
    return stderrMirror().load(std::memory_order_relaxed);
}

iovec field(const std::string& text)
{
    // Borrows the bytes of `text`, which must stay alive and unchanged until the send. The cast is
    // needed because iov_base is not const; the journal call only reads from it.
    return iovec{const_cast<char*>(text.data()), text.size()};
}

void writeJournal(const LogRecord& record)
{
    const std::string message = "MESSAGE=" + record.message;
    const std::string priority = "PRIORITY=" + std::to_string(journalPriority(record.level));
    const std::string identifier = "SYSLOG_IDENTIFIER=" + std::string(logSubsystem);
    const std::string subsystem = "SUBSYSTEM=" + std::string(logSubsystem);
    const std::string category = "CATEGORY=" + record.category;
    const std::string thread = "THREAD=" + record.threadLabel;
    // The entries point into the strings above, so those are named locals and not temporaries. The
    // message keeps its line breaks here: each field carries its own length, so a line feed cannot
    // start another field.
    std::vector<iovec> fields{field(message), field(priority), field(identifier), field(subsystem), field(category)};
    if (!record.threadLabel.empty()) {
        fields.push_back(field(thread));
    }
    // With no journal socket this returns an error; the line is dropped.
    (void)sd_journal_sendv(fields.data(), static_cast<int>(fields.size()));
}

void writeStderr(const LogRecord& record)
{
    std::string line;
    // The fixed parts take at most 15 bytes (7 for "warning", 8 for brackets, spaces and the line
    // feed), so 32 leaves room for 17 escaped line breaks before the string grows.
    line.reserve(record.message.size() + record.category.size() + record.threadLabel.size() + 32);
    line.append(logLevelName(record.level)).append(" [").append(record.category).append("]");
    if (!record.threadLabel.empty()) {
        line.append(" (").append(record.threadLabel).append(")");
    }
    line.append(" ").append(escapeLineBreaks(record.message)).append("\n");
    // One write per line keeps lines from different threads whole.
    std::size_t written = 0;
    // A short write goes on from where it stopped. An error gives up the rest of the line, so a
    // closed stderr cannot hold the caller in this loop.
    while (written < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (n <= 0) {
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string escapeLineBreaks(std::string_view text)
{
    std::string escaped;
    // The size is a lower bound, as each escaped break adds one byte: "a", CR, LF, "b" goes from 4
    // bytes to 6.
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

int journalPriority(LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
        return priorityDebug;
    case LogLevel::info:
        return priorityInfo;
    case LogLevel::notice:
        return priorityNotice;
    case LogLevel::warning:
        return priorityWarning;
    case LogLevel::error:
        return priorityError;
    case LogLevel::fault:
        return priorityCritical;
    }
    // Reached only by a value that is none of the enumerators; logLevelName() falls back to the
    // same level.
    return priorityInfo;
}

std::string_view logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
        return "debug";
    case LogLevel::info:
        return "info";
    case LogLevel::notice:
        return "notice";
    case LogLevel::warning:
        return "warning";
    case LogLevel::error:
        return "error";
    case LogLevel::fault:
        return "fault";
    }
    return "info";
}

void logLine(LogLevel level, std::string_view category, std::string_view message)
{
    // The label is thread-local, so it has to be read here on the calling thread. The record owns
    // copies of its text, so it does not depend on the caller's views.
    LogRecord record{level, std::string(category), std::string(message), currentThreadLabel()};
    {
        SinkSlot& slot = sinkSlot();
        std::unique_lock<std::mutex> lock(slot.mutex);
        if (slot.sink) {
            // Copy so a sink may log or be replaced while it runs.
            LogSink sink = slot.sink;
            // The mutex is not recursive: a sink that calls logLine() with it held would deadlock.
            lock.unlock();
            sink(record);
            return;
        }
    }
    writeJournal(record);
    if (mirrorToStderr()) {
        writeStderr(record);
    }
}

void setLogMirrorsToStderr(bool mirrors)
{
    stderrMirror().store(mirrors, std::memory_order_relaxed);
}

void setLogSinkForTesting(LogSink sink)
{
    SinkSlot& slot = sinkSlot();
    // Declared outside the locked block so that the old sink is destroyed after the mutex is
    // released; its captured objects may log as they go. A call already running on a copy of the
    // old sink can still finish after this returns.
    LogSink previous;
    {
        std::lock_guard<std::mutex> guard(slot.mutex);
        previous = std::exchange(slot.sink, std::move(sink));
    }
}

}  // namespace rudodivo
