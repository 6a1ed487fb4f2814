#include "engine/known_hosts.h"

#include <algorithm>

#include "net/host_key.h"

namespace rudodivo {

void KnownHosts::note(std::string_view host, double now)
{
    // Against the note last counted (the one a save then took), not the
    // last one: a host noted every few minutes is worth saving again hourly.
    const auto counted = countedAt_.notedAt(host);
    if (!hosts_.notedAt(host) || !counted || now - *counted >= refreshSeconds) {
        ++changes_;
        countedAt_.note(host, now);
    }
    hosts_.note(host, now);
    networks_.note(networkKeyText(host), now);
}

std::vector<KnownHosts::Note> KnownHosts::notes(double now) const
{
    std::vector<Note> held;
    held.reserve(hosts_.size());
    hosts_.forEach([&](const std::string& host, double at) {
        if (now - at < memorySeconds)
            held.push_back(Note{host, at});
    });
    return held;
}

void KnownHosts::restore(std::vector<Note> notes, double now)
{
    std::erase_if(notes, [now](const Note& note) { return now - note.at >= memorySeconds; });
    std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.at < b.at; });
    for (const Note& restored : notes)
        note(restored.host, restored.at);
}

}  // namespace rudodivo
