#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link_client/network_change_source.h"
#include "link_client/network_path.h"
#include "link_client/network_path_reader.h"
#include "platform/lock.h"
#include "platform/named_thread.h"

namespace rudodivo::link {

// Tells a client app when the machine's network attachment changed: every
// routing notice (links, addresses, routes) makes it read the attachment,
// reduce it to a fingerprint (status, interfaces, gateways, IPv4
// addresses), and call the handler when the fingerprint differs from the
// previous one, with the info line "network changed: <old> → <new>"
// (category "NetworkMonitor"). The first reading after start only records
// its fingerprint.
//
// Threads: start and stop by the owner (never from the handler); the
// handler runs on the monitor's thread "rudodivo.link.netmonitor" and must
// not block for long. Ownership: the monitor owns its thread and its
// routing socket, both opened by start and closed by stop. The network
// namespace watched is that of the thread calling start.
class NetworkChangeMonitor final {
public:
    using PathReader = std::function<NetworkPath()>;
    using SourceOpener = std::function<std::unique_ptr<NetworkChangeSource>()>;

    // The reader and the source are replaceable for tests.
    explicit NetworkChangeMonitor(PathReader readPath = readNetworkPath,
                                  SourceOpener openSource = openRtnetlinkChangeSource);
    ~NetworkChangeMonitor();
    NetworkChangeMonitor(const NetworkChangeMonitor&) = delete;
    NetworkChangeMonitor& operator=(const NetworkChangeMonitor&) = delete;

    // Stores the handler (replacing any earlier one) and starts watching;
    // a running monitor only swaps its handler. False when no change source
    // could be opened (nothing is then watched).
    bool start(std::function<void()> onNetworkChanged);
    // Stops watching, drops the handler and forgets the last fingerprint;
    // once it returns no handler call runs or follows. A later start begins
    // afresh.
    void stop();

    // The latest fingerprint; none before the first reading and after stop.
    std::optional<std::string> lastFingerprint() const;
    // Readings finished since the monitor was made (the first included),
    // each counted after its handler call returned.
    uint64_t updateCount() const;

private:
    void run(std::shared_ptr<NetworkChangeSource> source, int wakeFd);
    void takeReading();

    const PathReader readPath_;
    const SourceOpener openSource_;
    mutable Lock lock_;  // guards the three below
    NetworkChangeDetector detector_;
    std::function<void()> handler_;
    uint64_t updateCount_ = 0;
    int wakeFd_ = -1;  // eventfd that ends the thread's wait
    NamedThread thread_;
};

}  // namespace rudodivo::link
