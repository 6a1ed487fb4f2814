/*
 * Holds one record per endpoint, plus two collections that serve the cap on unsolicited ones: a
 * set of those still pending and a queue of their arrival order. Every pending key also has a
 * record. A key leaves the set when the client adds it, its handshake is confirmed or it is
 * removed, but its queue entry stays behind until noteDatagramFrom skips it or sweeps it out. Send
 * targets and the route are worked out from the records on each call.
 */
#include "link_transport/endpoint_table.h"

namespace rudodivo::link {

bool EndpointTable::addByClient(const std::string& key)
{
    auto [it, inserted] = records_.try_emplace(key);
    it->second.addedByClient = true;
    // From here on the cap can no longer push the endpoint out.
    unsolicitedPending_.erase(key);
    // An endpoint already known from a datagram and still checking gives false, though it has just
    // become a default send target.
    if (!inserted && it->second.state != EndpointState::failed) {
        return false;
    }
    it->second.state = EndpointState::checking;
    return true;
}

EndpointTable::Noted EndpointTable::noteDatagramFrom(const std::string& key)
{
    Noted noted;
    // A further datagram from a known endpoint changes neither its state nor its place in the
    // arrival order.
    if (!records_.try_emplace(key).second) {
        return noted;
    }
    noted.isNew = true;
    unsolicitedPending_.insert(key);
    unsolicitedOrder_.push_back(key);
    // The sweep runs once the queue passes 2 × 64 = 128 entries, so its cost is not paid on every
    // new endpoint.
    if (unsolicitedOrder_.size() > 2 * maxUnsolicitedEndpoints) {
        // Drop the entries of endpoints that were confirmed, added or
        // removed since, so the arrival order stays as small as the cap.
        std::erase_if(unsolicitedOrder_,
                      [this](const std::string& entry) { return !unsolicitedPending_.contains(entry); });
    }
    // One more pending endpoint than the cap at most: one is forgotten.
    while (unsolicitedPending_.size() > maxUnsolicitedEndpoints && !unsolicitedOrder_.empty()) {
        std::string oldest = std::move(unsolicitedOrder_.front());
        unsolicitedOrder_.pop_front();
        // A stale key is no longer in the set, so it is popped without touching its record, which
        // may belong to a confirmed or added endpoint. With 65 pending, one successful erase
        // brings the count to 64 and ends the loop.
        if (unsolicitedPending_.erase(oldest) > 0) {
            records_.erase(oldest);
            ++forgotten_;
            noted.forgotten = std::move(oldest);
        }
    }
    return noted;
}

bool EndpointTable::setState(const std::string& key, EndpointState state)
{
    const auto found = records_.find(key);
    if (found == records_.end()) {
        return false;
    }
    found->second.state = state;
    // A later change to another state does not make the endpoint pending again.
    if (state == EndpointState::handshakeConfirmed) {
        unsolicitedPending_.erase(key);
    }
    return true;
}

void EndpointTable::remove(const std::string& key)
{
    records_.erase(key);
    unsolicitedPending_.erase(key);
}

void EndpointTable::clear()
{
    // The forgotten count is left alone, so it keeps running across clears.
    records_.clear();
    unsolicitedPending_.clear();
    unsolicitedOrder_.clear();
}

std::optional<EndpointState> EndpointTable::state(const std::string& key) const
{
    const auto found = records_.find(key);
    if (found == records_.end()) {
        return std::nullopt;
    }
    return found->second.state;
}

std::vector<std::string> EndpointTable::allKeys() const
{
    std::vector<std::string> keys;
    keys.reserve(records_.size());
    for (const auto& [key, record] : records_) {
        keys.push_back(key);
    }
    return keys;
}

std::vector<std::string> EndpointTable::defaultTargets() const
{
    std::vector<std::string> keys;
    for (const auto& [key, record] : records_) {
        // An endpoint the client added stays a target in any state, even failed, until it is
        // removed.
        if (record.addedByClient || record.state == EndpointState::handshakeConfirmed) {
            keys.push_back(key);
        }
    }
    return keys;
}

BridgeRoute EndpointTable::aggregatedRoute(bool socketOpen) const
{
    if (records_.empty()) {
        // With no endpoint known, an open socket still counts as checking, since a peer may yet
        // turn up.
        return socketOpen ? BridgeRoute::checking : BridgeRoute::disconnected;
    }
    bool anyChecking = false;
    for (const auto& [key, record] : records_) {
        if (record.state == EndpointState::handshakeConfirmed) {
            return BridgeRoute::direct;
        }
        // A failed endpoint adds nothing here, so a table of failed endpoints alone gives
        // disconnected even while the socket is open.
        anyChecking = anyChecking || record.state == EndpointState::checking || record.state == EndpointState::ready;
    }
    return anyChecking ? BridgeRoute::checking : BridgeRoute::disconnected;
}

}  // namespace rudodivo::link
