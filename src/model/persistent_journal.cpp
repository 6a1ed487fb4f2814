/*
 * Appends journal lines to a size-limited file with numbered archives and reads the newest lines
 * back. Writes, rotations and reads all run on one serial queue, so they never overlap and need no
 * lock. A write makes the folders, rotates if the line would not fit, then appends; an exception
 * on that path ends as one log line. Reading goes from the oldest archive to the current file.
 */
#include "model/persistent_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/utf8.h"
#include "platform/log.h"

namespace rudodivo {

namespace {

// Each missing folder of `directory`, parents first, with mode 0700;
// folders that exist keep their mode.
void makeOwnerOnlyFolders(const std::filesystem::path& directory)
{
    std::filesystem::path partial;
    for (const auto& component : directory) {
        partial /= component;
        // Creating at once needs no earlier existence test: for /a/b it tries /, /a and /a/b, and
        // EEXIST passes.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::system_error(errno, std::generic_category(), "cannot create " + partial.string());
        }
    }
    // EEXIST is also the answer when a plain file has the name, so the result is checked once
    // more.
    if (!std::filesystem::is_directory(directory)) {
        throw std::system_error(ENOTDIR, std::generic_category(), "cannot create " + directory.string());
    }
}

std::uintmax_t journalFileSize(const std::filesystem::path& file)
{
    std::error_code error;
    // A missing file counts as empty, so the first line needs no special case.
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    return error ? 0 : size;
}

// Appends the whole line and synchronises it to storage when asked; throws on any failure, closing
// the file either way.
void appendToJournalFile(const std::filesystem::path& file, const std::string& line, bool synchronise)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
    }
    std::size_t written = 0;
    int failure = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write of 0 bytes sets no errno and could repeat forever, so it ends the loop as
            // EIO.
            failure = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    if (failure == 0 && synchronise && ::fsync(fd) != 0) {
        failure = errno;
    }
    (void)::close(fd);
    if (failure != 0) {
        throw std::system_error(failure, std::generic_category(), "cannot write " + file.string());
    }
}

// The file's non-empty lines; nothing when it cannot be read or is not UTF-8.
void appendJournalFileLines(const std::filesystem::path& file, std::vector<std::string>& lines)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        return;
    }
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // A text the repair would change is dropped whole, so one bad byte costs all the file's lines.
    if (stream.bad() || repairedUtf8(text) != text) {
        return;
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            lines.emplace_back(text, start, end - start);
        }
        start = end + 1;
    }
}

}  // namespace

std::filesystem::path PersistentJournal::logsDirectory(const std::filesystem::path& dataDirectory)
{
    return dataDirectory / "Logs";
}

PersistentJournal::PersistentJournal(std::filesystem::path directory, bool synchronisesEachLine)
    : directory_(std::move(directory)),
      synchronisesEachLine_(synchronisesEachLine),
      queue_(queueLabel, ThreadQoS::utility)
{
}

PersistentJournal::~PersistentJournal()
{
    // Queued writes hold this object's pointer, so the queue is stopped while the members they use
    // still exist.
    queue_.stop(SerialQueue::destructorStopTimeout);
}

std::filesystem::path PersistentJournal::archivePath(int number) const
{
    return directory_ / (std::string(fileName) + "." + std::to_string(number));
}

void PersistentJournal::append(const LogEntry& entry)
{
    queue_.async([this, line = journalFileLine(entry)] { write(line); });
}

void PersistentJournal::flush()
{
    // The empty job runs behind all earlier ones, so its end shows that they are done.
    queue_.sync([] {});
}

void PersistentJournal::write(const std::string& line)
{
    try {
        makeOwnerOnlyFolders(directory_);
        // A file of 4,194,200 bytes takes a line of 104, reaching the limit exactly; a line of 105
        // rotates first. A line longer than the limit is still written whole.
        if (journalFileSize(currentPath()) + line.size() > maxBytes) {
            rotate();
        }
        appendToJournalFile(currentPath(), line, synchronisesEachLine_);
    } catch (const std::exception& failure) {
        logLine(LogLevel::error, "journal", std::string("persistent journal write failed: ") + failure.what());
    }
}

void PersistentJournal::rotate()
{
    std::error_code ignored;
    std::filesystem::remove(archivePath(archiveCount), ignored);
    // Moving the highest number first keeps a rename from overwriting an archive that has yet to
    // move: .1 goes to .2, then the current file to .1.
    for (int number = archiveCount - 1; number >= 1; --number) {
        if (std::filesystem::exists(archivePath(number))) {
            std::filesystem::rename(archivePath(number), archivePath(number + 1));
        }
    }
    if (std::filesystem::exists(currentPath())) {
        std::filesystem::rename(currentPath(), archivePath(1));
    }
}

std::vector<std::string> PersistentJournal::recentLines(int limit)
{
    return queue_.sync([this, limit] {
        std::vector<std::string> lines;
        if (limit <= 0) {
            return lines;
        }
        for (int number = archiveCount; number >= 1; --number) {
            appendJournalFileLines(archivePath(number), lines);
        }
        appendJournalFileLines(currentPath(), lines);
        // With 250 lines and a limit of 100 the 150 oldest go.
        if (lines.size() > static_cast<std::size_t>(limit)) {
            lines.erase(lines.begin(), lines.end() - limit);
        }
        return lines;
    });
}

}  // namespace rudodivo
