#pragma once

// Keeps the dispatcher's KnownHosts (hosts and endpoints) across restarts of
// the server in its KnownHostsFile: read once when the engine is made, written by the
// housekeeping thread when the notes have changed and once more when the
// engine stops; never on the intake's path, and never under the network
// lock (the caller copies the notes under it and hands them over).
//
// The notes are in seconds of the engine clock, which starts anew with each
// engine; the file holds seconds since 1970. Each conversion takes both
// clocks' readings of one moment.
//
// A file that cannot be read or decoded is refused whole, counted and logged
// once; the engine then starts with no known hosts, and its next save
// replaces the file. A failed save is counted, and logged once a spell of
// failures; the next change tries again.
//
// Threads: restore() on the thread that makes the engine; save() on the
// housekeeping thread or the one that stops the engine, which take turns on
// the keeper's own lock; figures() on any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "engine/known_hosts.h"
#include "platform/lock.h"
#include "server/known_hosts_file.h"

namespace rudodivo {

class KnownHostsKeeper {
public:
    struct Figures {
        // Hosts the file gave the engine when it was made (those of the
        // last day).
        int64_t restored = 0;
        // Files refused as damaged, too large or unreadable.
        int64_t rejectedFiles = 0;
        int64_t saves = 0;
        int64_t saveFailures = 0;
        friend bool operator==(const Figures&, const Figures&) = default;
    };

    // None: the notes live in memory only, and nothing is read or written.
    explicit KnownHostsKeeper(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

    bool keepsFile() const { return file_.has_value(); }

    // The file's notes in engine seconds; none when there is no file or it
    // was refused. `engineNow` and `wallNow` (seconds since 1970) are one
    // moment.
    KnownHosts::Notes restore(double engineNow, double wallNow);
    // Whether notes at `changes` (KnownHosts::changes(), which only grows)
    // are newer than the file.
    bool needsSave(uint64_t changes) const;
    // The notes as they were at `changes` are in the file (restored from it).
    void savedAt(uint64_t changes);
    // Writes the notes (in engine seconds), as they were at `changes`;
    // nothing when newer ones were saved meanwhile.
    void save(const KnownHosts::Notes& notes, uint64_t changes, double engineNow, double wallNow);
    Figures figures() const;

    // The conversions between the notes and the file, whose hosts and
    // endpoints go oldest first; a host or endpoint the file cannot hold is
    // left out of it.
    static KnownHostsFile fileOf(const KnownHosts::Notes& notes, double engineNow, double wallNow);
    // A note dated after `wallNow` (a clock set back since) counts as made
    // now; one KnownHosts::memorySeconds old or older is left out.
    static KnownHosts::Notes notesOf(const KnownHostsFile& file, double engineNow, double wallNow);

private:
    const std::optional<std::filesystem::path> file_;
    mutable Lock lock_;
    std::optional<uint64_t> savedChanges_;  // (lock_)
    Figures figures_;                       // (lock_)
    bool failing_ = false;                  // (lock_) the last save failed
};

}  // namespace rudodivo
