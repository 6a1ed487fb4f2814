#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rudodivo::link {

// The machine's network attachment as the change monitor compares it.
// Lists are unordered as read; the fingerprint sorts them.
struct NetworkPath {
    // "satisfied" when some usable interface has an address, else
    // "unsatisfied".
    std::string status;
    // "<type>/<name>" of every usable interface (up, carrier, not loopback);
    // type one of wifi, wiredEthernet, loopback, other.
    std::vector<std::string> interfaces;
    // The gateways of the default routes ("192.168.1.1", "fe80::1%eth0").
    std::vector<std::string> gateways;
    // "<interface>=<IPv4 address>" of every up, non-loopback IPv4 address.
    std::vector<std::string> addresses;
};

// "<status>|if=<interfaces>|gw=<gateways>|ip=<addresses>", each list sorted
// ascending as text and joined with ",". Compared only for equality and
// shown in the log. Pure; any thread.
std::string networkFingerprint(const NetworkPath& path);

// Remembers the latest fingerprint and tells when a new one differs.
// The first fingerprint after construction or forget() is only recorded.
// A plain value: its owner serialises access.
class NetworkChangeDetector {
public:
    struct Change {
        std::string previous;
        std::string current;
        friend bool operator==(const Change&, const Change&) = default;
    };

    // The change when `fingerprint` differs from a recorded one; records it.
    std::optional<Change> observe(std::string fingerprint);
    void forget() { last_.reset(); }
    const std::optional<std::string>& lastFingerprint() const { return last_; }

private:
    std::optional<std::string> last_;
};

}  // namespace rudodivo::link
