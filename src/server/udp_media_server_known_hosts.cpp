// The media server's known hosts and endpoints (KnownHosts in the
// dispatcher) across its restarts: restored from their file when the engine
// is made, written by housekeeping when they changed and at stop, through
// KnownHostsKeeper.

#include <chrono>

#include "server/udp_media_server.h"

namespace rudodivo {

double UDPMediaServer::wallSeconds() const
{
    return std::chrono::duration<double>(wallClock_().time_since_epoch()).count();
}

void UDPMediaServer::restoreKnownHosts()
{
    if (!knownHostsKeeper_.keepsFile())
        return;
    const double now = engineSeconds();
    auto notes = knownHostsKeeper_.restore(now, wallSeconds());
    uint64_t changes = 0;
    {
        LockGuard net(netLock_);
        dispatcher_.restoreKnownHosts(std::move(notes), now);
        changes = dispatcher_.knownHosts().changes();
    }
    knownHostsKeeper_.savedAt(changes);
}

void UDPMediaServer::noteLiveSessionHosts()
{
    LockGuard net(netLock_);
    dispatcher_.noteLiveSessionHosts(engineSeconds());
}

void UDPMediaServer::saveKnownHosts()
{
    if (!knownHostsKeeper_.keepsFile())
        return;
    // The keeper's lock is not taken under the network lock: the other
    // writer may hold it through a write.
    uint64_t changes = 0;
    {
        LockGuard net(netLock_);
        changes = dispatcher_.knownHosts().changes();
    }
    if (!knownHostsKeeper_.needsSave(changes))
        return;
    KnownHosts::Notes notes;
    double now = 0;
    {
        LockGuard net(netLock_);
        changes = dispatcher_.knownHosts().changes();
        now = engineSeconds();
        notes = dispatcher_.knownHosts().kept(now);
    }
    knownHostsKeeper_.save(notes, changes, now, wallSeconds());
}

}  // namespace rudodivo
