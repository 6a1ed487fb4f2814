#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/serial_queue.h"

namespace rudodivo::link {

// The text log of one run of a client app, kept in memory: a ring of
// time-stamped lines opened by a session banner, handed to the app as one
// text on request. Nothing is written to disk.
//
// Threads: append, exportText and flush from any thread (flush and
// exportText wait for the logger's queue, so never from a job on it).
// Ownership: the logger owns its queue ("rudodivo.link.sessionlog") and its
// ring; queued lines hold the ring, not the logger, so a line still queued
// when the logger goes is dropped harmlessly.
class FileLogger final {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    // Lines kept; once passed, the oldest max(excess, 10,000) go in one step
    // so that trimming happens at most once per 10,000 appends.
    static constexpr std::size_t ringCapacity = 100'000;
    static constexpr std::size_t minimumTrimLines = 10'000;
    // Offered to the app for its own files; the logger keeps none.
    static constexpr int retentionDays = 30;

    // The process-wide logger, created on first use and never destroyed.
    static FileLogger& shared();

    // A fresh logger whose ring holds the banner, stamped by `clock`.
    explicit FileLogger(WallClock clock = std::chrono::system_clock::now);
    ~FileLogger();
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    // "<time> - [<category>] <message>\n" ("[<category>] " only when the
    // category is not empty), stamped now on the calling thread; returns at
    // once.
    void append(std::string_view message, std::string_view category = {});
    // Every line in order, joined without separator, after every earlier
    // append.
    std::string exportText();
    // Returns once every line appended before the call is in the ring.
    void flush();
    // Lines in the ring now (after every earlier append).
    std::size_t lineCount();

    const std::string& sessionBanner() const { return sessionBanner_; }
    // Always none: there is nothing on disk to show.
    std::optional<std::filesystem::path> revealableFolderURL() const { return std::nullopt; }

    // "yyyy-MM-dd HH:mm:ss.SSS" in the local time zone (read once, when the
    // first logger formats a time).
    static std::string formatTime(std::chrono::system_clock::time_point time);

private:
    struct Ring;

    WallClock clock_;
    std::string sessionBanner_;
    std::shared_ptr<Ring> ring_;
    SerialQueue queue_;  // last: its jobs finish before the members above go
};

}  // namespace rudodivo::link
