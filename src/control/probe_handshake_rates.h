#pragma once

// The rate windows of probe key exchanges: at most `perHostLimit` from one
// host and `overallLimit` from all hosts together in a window of one
// second that opens at the first key exchange it counts. A refused key
// exchange is not counted. Windows age out at the next key exchange; no
// timer runs.
//
// Hosts are the sender's host without its port, whatever text form the wire
// gives it: an IPv4 sender seen in the IPv4-mapped IPv6 form counts under
// its plain IPv4 address, an IPv6 sender under its whole address.
//
// Times are wall-clock instants the caller reads. Threads: one at a time (the
// probe session's owner holds its network lock); no lock of its own.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace rudodivo {

class ProbeHandshakeRates final {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // A probe needs one key exchange; a few more allow for loss and retries.
    static constexpr int perHostLimit = 4;
    // Probes come from a handful of checkers; more than this is a flood.
    static constexpr int overallLimit = 32;
    static constexpr std::chrono::seconds window{1};

    // Forgets host windows that opened a second or more before `now`; then
    // counts a key exchange from the sender at `address` (a peer address
    // text, port included) and returns true, or returns false, counting
    // nothing, when its host's or the overall window is full.
    bool admit(std::string_view address, TimePoint now);

    void clear();
    // Host windows held.
    std::size_t hostCount() const { return hosts_.size(); }

private:
    struct Window {
        TimePoint start;
        int count = 0;
    };

    std::map<std::string, Window, std::less<>> hosts_;
    std::optional<Window> overall_;
};

}  // namespace rudodivo
