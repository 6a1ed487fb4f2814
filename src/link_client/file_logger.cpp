/*
 * Keeps a session's log lines in memory and joins them into one text on request. append formats
 * the line on the calling thread and queues its insertion; the reading calls run synchronously on
 * the same serial queue, so they see earlier appends and the ring needs no lock.
 */
#include "link_client/file_logger.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace rudodivo::link {

// The lines, oldest first. Touched only on the logger's queue.
struct FileLogger::Ring {
    std::deque<std::string> lines;

    void add(std::string line)
    {
        lines.push_back(std::move(line));
        if (lines.size() > ringCapacity) {
            // At 100,001 lines the excess is 1, so 10,000 go and 90,001 stay.
            const std::size_t drop = std::max(lines.size() - ringCapacity, minimumTrimLines);
            lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(drop));
        }
    }
};

namespace {

constexpr std::string_view queueLabel = "rudodivo.link.sessionlog";

}  // namespace

FileLogger& FileLogger::shared()
{
    // Held by a pointer that is never deleted, so code running during static destruction can still
    // log.
    static FileLogger* const logger = new FileLogger();
    return *logger;
}

std::string FileLogger::formatTime(std::chrono::system_clock::time_point time)
{
    static std::once_flag zoneRead;
    // localtime_r need not read the time zone setting itself, so tzset does it once beforehand.
    std::call_once(zoneRead, [] { ::tzset(); });
    // Flooring, unlike truncation, keeps the milliseconds within 0 to 999 before 1970 as well: -1
    // ms becomes second -1 and 999 ms.
    const auto sinceEpoch = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch());
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    const auto millis = static_cast<int>((sinceEpoch - seconds).count());
    std::tm local{};
    ::localtime_r(&whole, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
    return text;
}

FileLogger::FileLogger(WallClock clock)
    : clock_(std::move(clock)),
      sessionBanner_("=== Korvel session start " + formatTime(clock_()) + " ===\n"),
      ring_(std::make_shared<Ring>()),
      queue_(std::string(queueLabel), ThreadQoS::utility)
{
    // Added directly because no job can be queued yet. As the oldest line it goes with the first
    // trim, while sessionBanner_ keeps its own copy.
    ring_->lines.push_back(sessionBanner_);
}

FileLogger::~FileLogger() = default;

void FileLogger::append(std::string_view message, std::string_view category)
{
    // The stamp is taken before queueing, so lines from several threads may stand slightly out of
    // time order.
    std::string line = formatTime(clock_()) + " - ";
    if (!category.empty()) {
        line += '[';
        line += category;
        line += "] ";
    }
    line += message;
    line += '\n';
    queue_.async([ring = ring_, line = std::move(line)]() mutable { ring->add(std::move(line)); });
}

std::string FileLogger::exportText()
{
    return queue_.sync([this] {
        std::size_t size = 0;
        for (const std::string& line : ring_->lines)
            size += line.size();
        std::string text;
        text.reserve(size);
        for (const std::string& line : ring_->lines)
            text += line;
        return text;
    });
}

void FileLogger::flush()
{
    // The empty job runs after those already queued, so waiting for it waits for them.
    queue_.sync([] {});
}

std::size_t FileLogger::lineCount()
{
    return queue_.sync([this] { return ring_->lines.size(); });
}

}  // namespace rudodivo::link
