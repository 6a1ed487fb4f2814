#include "engine/known_hosts.h"

#include <algorithm>

#include "engine/abuse_key.h"
#include "net/host_key.h"

namespace rudodivo {
namespace {

// The notes of `table` (SignedInHosts, ProvenEndpoints) made within
// KnownHosts::memorySeconds of `now`.
template <class Table>
std::vector<KnownHosts::Note> recentNotes(const Table& table, double now)
{
    std::vector<KnownHosts::Note> held;
    held.reserve(table.size());
    table.forEach([&](const std::string& key, double at) {
        if (now - at < KnownHosts::memorySeconds)
            held.push_back(KnownHosts::Note{key, at});
    });
    return held;
}

// `notes` without those past KnownHosts::memorySeconds at `now`, oldest first.
std::vector<KnownHosts::Note> recentOldestFirst(std::vector<KnownHosts::Note> notes, double now)
{
    using Note = KnownHosts::Note;
    std::erase_if(notes, [now](const Note& note) { return now - note.at >= KnownHosts::memorySeconds; });
    std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.at < b.at; });
    return notes;
}

// Whether noting `key` of `table` at `now` is worth saving: `table` does
// not hold it, or its note that last counted (in `countedAt`, which this
// one then becomes) is KnownHosts::refreshSeconds old. Against the note
// last counted (the one a save then took), not the last one: a key noted
// every few minutes is worth saving again hourly.
template <class Table>
bool countsAsChange(const Table& table, Table& countedAt, std::string_view key, double now)
{
    const auto counted = countedAt.notedAt(key);
    if (table.notedAt(key) && counted && now - *counted < KnownHosts::refreshSeconds)
        return false;
    countedAt.note(key, now);
    return true;
}

}  // namespace

void KnownHosts::note(std::string_view host, double now)
{
    if (countsAsChange(hosts_, countedAt_, host, now))
        ++changes_;
    hosts_.note(host, now);
    networks_.note(networkKeyText(host), now);
}

void KnownHosts::noteSignIn(std::string_view address, double now)
{
    note(abuseKey(address), now);
    noteEndpoint(address, now);
}

void KnownHosts::noteEndpoint(std::string_view address, double now)
{
    if (countsAsChange(endpoints_, endpointsCountedAt_, address, now))
        ++changes_;
    endpoints_.note(address, now);
}

std::vector<KnownHosts::Note> KnownHosts::notes(double now) const
{
    return recentNotes(hosts_, now);
}

std::vector<KnownHosts::Note> KnownHosts::endpointNotes(double now) const
{
    return recentNotes(endpoints_, now);
}

void KnownHosts::restore(Notes kept, double now)
{
    for (const Note& restored : recentOldestFirst(std::move(kept.hosts), now))
        note(restored.host, restored.at);
    for (const Note& restored : recentOldestFirst(std::move(kept.endpoints), now))
        noteEndpoint(restored.host, restored.at);
}

}  // namespace rudodivo
