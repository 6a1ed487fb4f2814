#include "server/known_hosts_keeper.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "base/decoding_error.h"
#include "config/file_error.h"
#include "server/engine_log.h"

namespace rudodivo {

std::vector<KnownHosts::Note> KnownHostsKeeper::restore(double engineNow, double wallNow)
{
    if (!file_)
        return {};
    std::string refusal;
    try {
        const KnownHostsFile read = KnownHostsFile::read(*file_);
        std::vector<KnownHosts::Note> notes = notesOf(read, engineNow, wallNow);
        std::lock_guard guard(lock_);
        figures_.restored += static_cast<int64_t>(notes.size());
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

void KnownHostsKeeper::save(const std::vector<KnownHosts::Note>& notes, uint64_t changes, double engineNow,
                            double wallNow)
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

KnownHostsFile KnownHostsKeeper::fileOf(const std::vector<KnownHosts::Note>& notes, double engineNow, double wallNow)
{
    KnownHostsFile file;
    file.hosts.reserve(notes.size());
    for (const KnownHosts::Note& note : notes) {
        // One host the file cannot hold would have the whole file refused.
        if (!KnownHostsFile::isHostText(note.host))
            continue;
        const double at = std::floor(wallNow - (engineNow - note.at));
        file.hosts.push_back({note.host, static_cast<int64_t>(std::max(0.0, at))});
    }
    std::stable_sort(file.hosts.begin(), file.hosts.end(),
                     [](const KnownHostsFile::Host& a, const KnownHostsFile::Host& b) { return a.at < b.at; });
    return file;
}

std::vector<KnownHosts::Note> KnownHostsKeeper::notesOf(const KnownHostsFile& file, double engineNow, double wallNow)
{
    std::vector<KnownHosts::Note> notes;
    notes.reserve(file.hosts.size());
    for (const KnownHostsFile::Host& host : file.hosts) {
        const double age = std::max(0.0, wallNow - static_cast<double>(host.at));
        // The engine would forget it at once; counted as restored, it would
        // tell of a console known that is not.
        if (age >= KnownHosts::memorySeconds)
            continue;
        notes.push_back({host.host, engineNow - age});
    }
    return notes;
}

}  // namespace rudodivo
