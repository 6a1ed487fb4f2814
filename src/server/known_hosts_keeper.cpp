#include "server/known_hosts_keeper.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "base/decoding_error.h"
#include "config/file_error.h"
#include "server/engine_log.h"

namespace rudodivo {
namespace {

// A note's time in whole seconds since 1970.
int64_t wallSecondsOf(const KnownHosts::Note& note, double engineNow, double wallNow)
{
    return static_cast<int64_t>(std::max(0.0, std::floor(wallNow - (engineNow - note.at))));
}

// Adds a file's entry, noted at `at`, to `notes` in engine seconds; a time
// after `wallNow` counts as now. One KnownHosts::memorySeconds old or older
// is left out: the engine would forget it at once, and counted as restored,
// it would tell of a console known that is not.
void addUnlessForgotten(std::vector<KnownHosts::Note>& notes, const std::string& key, int64_t at, double engineNow,
                        double wallNow)
{
    const double age = std::max(0.0, wallNow - static_cast<double>(at));
    if (age < KnownHosts::memorySeconds)
        notes.push_back({key, engineNow - age});
}

}  // namespace

KnownHosts::Notes KnownHostsKeeper::restore(double engineNow, double wallNow)
{
    if (!file_)
        return {};
    std::string refusal;
    try {
        const KnownHostsFile read = KnownHostsFile::read(*file_);
        KnownHosts::Notes notes = notesOf(read, engineNow, wallNow);
        std::lock_guard guard(lock_);
        figures_.restored += static_cast<int64_t>(notes.hosts.size());
        return notes;
    } catch (const FileError& error) {
        if (error.isNoSuchFile())
            return {};
        refusal = error.description();
    } catch (const DecodingError& error) {
        refusal = error.what();
    }
    {
        std::lock_guard guard(lock_);
        ++figures_.rejectedFiles;
    }
    engineLog(LogLevel::error, "NET known hosts file " + file_->string() + " refused (" + refusal +
                                   "): every console counts as a stranger until it signs in again");
    return {};
}

bool KnownHostsKeeper::needsSave(uint64_t changes) const
{
    std::lock_guard guard(lock_);
    return file_ && (!savedChanges_ || *savedChanges_ < changes);
}

void KnownHostsKeeper::savedAt(uint64_t changes)
{
    std::lock_guard guard(lock_);
    savedChanges_ = changes;
}

void KnownHostsKeeper::save(const KnownHosts::Notes& notes, uint64_t changes, double engineNow, double wallNow)
{
    if (!file_)
        return;
    const KnownHostsFile file = fileOf(notes, engineNow, wallNow);
    std::lock_guard guard(lock_);
    // Notes copied before those just saved (by the other writer) are older.
    if (savedChanges_ && *savedChanges_ >= changes)
        return;
    try {
        file.write(*file_);
        savedChanges_ = changes;
        ++figures_.saves;
        if (std::exchange(failing_, false))
            engineLog(LogLevel::notice, "NET known hosts saved again to " + file_->string());
    } catch (const FileError& error) {
        ++figures_.saveFailures;
        // Once a spell of failures: the next change tries again.
        if (!std::exchange(failing_, true))
            engineLog(LogLevel::error, "NET known hosts not saved: " + error.description());
    }
}

KnownHostsKeeper::Figures KnownHostsKeeper::figures() const
{
    std::lock_guard guard(lock_);
    return figures_;
}

KnownHostsFile KnownHostsKeeper::fileOf(const KnownHosts::Notes& notes, double engineNow, double wallNow)
{
    KnownHostsFile file;
    // One entry the file cannot hold would have the whole file refused.
    for (const KnownHosts::Note& note : notes.hosts) {
        if (KnownHostsFile::isHostText(note.host))
            file.hosts.push_back({note.host, wallSecondsOf(note, engineNow, wallNow)});
    }
    for (const KnownHosts::Note& note : notes.endpoints) {
        if (KnownHostsFile::isEndpointText(note.host))
            file.endpoints.push_back({note.host, wallSecondsOf(note, engineNow, wallNow)});
    }
    const auto oldestFirst = [](const auto& a, const auto& b) { return a.at < b.at; };
    std::stable_sort(file.hosts.begin(), file.hosts.end(), oldestFirst);
    std::stable_sort(file.endpoints.begin(), file.endpoints.end(), oldestFirst);
    return file;
}

KnownHosts::Notes KnownHostsKeeper::notesOf(const KnownHostsFile& file, double engineNow, double wallNow)
{
    KnownHosts::Notes notes;
    notes.hosts.reserve(file.hosts.size());
    for (const KnownHostsFile::Host& host : file.hosts)
        addUnlessForgotten(notes.hosts, host.host, host.at, engineNow, wallNow);
    notes.endpoints.reserve(file.endpoints.size());
    for (const KnownHostsFile::Endpoint& endpoint : file.endpoints)
        addUnlessForgotten(notes.endpoints, endpoint.endpoint, endpoint.at, engineNow, wallNow);
    return notes;
}

}  // namespace rudodivo
