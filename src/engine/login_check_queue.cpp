/*
 * Holds logins until a worker takes them, and counts them per host and address until their checks
 * end. offer() tests the host's limit, then puts the login in the known lane or in its network's
 * queue; next() moves one to the running list, and finished() gives its place back. hold() and
 * release() must stay paired on every path, or a host stays busy for good.
 */
#include "engine/login_check_queue.h"

#include <algorithm>
#include <utility>

namespace rudodivo {

size_t LoginCheckQueue::hostChecks(std::string_view host) const
{
    const auto found = checksByHost_.find(host);
    return found == checksByHost_.end() ? 0 : found->second;
}

LoginCheckQueue::Offered LoginCheckQueue::offer(Arrival arrival)
{
    // Tested before either lane is touched, so a login refused for its host never displaces
    // anyone.
    if (hostChecks(arrival.host) >= (arrival.known ? knownHostMost : hostMost)) {
        ++counts_.hostBusy;
        return {Verdict::hostBusy, std::nullopt};
    }
    if (!arrival.known)
        return offerStranger(std::move(arrival));
    if (known_.size() >= knownMost) {
        ++counts_.full;
        return {Verdict::full, std::nullopt};
    }
    known_.push_back({std::move(arrival.login), std::move(arrival.host)});
    hold(known_.back());
    return {Verdict::queued, std::nullopt};
}

LoginCheckQueue::Offered LoginCheckQueue::offerStranger(Arrival arrival)
{
    Offered offered;
    if (strangersWaiting_ >= strangerMost) {
        Network* busiest = busiestNetwork();
        const Network* own = network(arrival.network);
        // If the busiest network has 5 waiting, an arrival whose network has 3 takes a place and
        // both end at 4; one whose network has 4 is refused.
        const size_t ownWaiting = own == nullptr ? 0 : own->logins.size();
        // Taking the busiest network's newest place must leave the arrival's
        // network with no more than it (so the busiest keeps one at least).
        if (busiest == nullptr || busiest->logins.size() <= ownWaiting + 1) {
            ++counts_.full;
            return {Verdict::full, std::nullopt};
        }
        Waiting newest = std::move(busiest->logins.back());
        busiest->logins.pop_back();
        --strangersWaiting_;
        release(newest.host, newest.login.from);
        ++counts_.displaced;
        offered.displaced = std::move(newest.login);
    }
    Network* own = network(arrival.network);
    if (own == nullptr) {
        networks_.push_back({arrival.network, {}});
        own = &networks_.back();
    }
    own->logins.push_back({std::move(arrival.login), std::move(arrival.host)});
    hold(own->logins.back());
    ++strangersWaiting_;
    return offered;
}

std::optional<PendingLogin> LoginCheckQueue::next(Serving serving)
{
    if (!known_.empty()) {
        Waiting login = std::move(known_.front());
        known_.pop_front();
        return start(std::move(login));
    }
    // A knownOnly worker skips this loop and gets nothing, even while strangers wait.
    while (serving == Serving::knownFirst && !networks_.empty()) {
        Network turn = std::move(networks_.front());
        networks_.pop_front();
        if (turn.logins.empty())
            continue;
        Waiting login = std::move(turn.logins.front());
        turn.logins.pop_front();
        --strangersWaiting_;
        // The network's next login waits for every other network's turn.
        if (!turn.logins.empty())
            networks_.push_back(std::move(turn));
        return start(std::move(login));
    }
    return std::nullopt;
}

// Logins checked on the spot are reported here too; they never came through next(), so no entry
// matches and nothing is given back.
void LoginCheckQueue::finished(uint64_t ticket)
{
    const auto found =
        std::find_if(running_.begin(), running_.end(), [&](const Running& check) { return check.ticket == ticket; });
    if (found == running_.end())
        return;
    // Comes before the erase because the views passed point into the running entry.
    release(found->host, found->address);
    running_.erase(found);
}

// On a tie the network served soonest is picked, since only a strictly larger queue replaces the
// candidate.
LoginCheckQueue::Network* LoginCheckQueue::busiestNetwork()
{
    Network* busiest = nullptr;
    for (Network& candidate : networks_) {
        if (busiest == nullptr || candidate.logins.size() > busiest->logins.size())
            busiest = &candidate;
    }
    return busiest;
}

LoginCheckQueue::Network* LoginCheckQueue::network(std::string_view key)
{
    const auto found = std::find_if(networks_.begin(), networks_.end(),
                                    [&](const Network& candidate) { return candidate.key == key; });
    return found == networks_.end() ? nullptr : &*found;
}

// The address set keeps no count, so the caller must have asked holdsAddress() first: with two
// logins from one address, the first release would free it for both.
void LoginCheckQueue::hold(const Waiting& login)
{
    ++checksByHost_[login.host];
    addresses_.insert(login.login.from);
}

PendingLogin LoginCheckQueue::start(Waiting login)
{
    // The address is copied because the login itself leaves with the caller, while release() needs
    // the address later.
    running_.push_back({login.login.ticket, std::move(login.host), login.login.from});
    return std::move(login.login);
}

void LoginCheckQueue::release(std::string_view host, std::string_view address)
{
    if (const auto held = addresses_.find(address); held != addresses_.end())
        addresses_.erase(held);
    const auto found = checksByHost_.find(host);
    if (found == checksByHost_.end())
        return;
    // Dropping the entry at zero keeps the map to hosts that have a check waiting or running.
    if (--found->second == 0)
        checksByHost_.erase(found);
}

}  // namespace rudodivo
