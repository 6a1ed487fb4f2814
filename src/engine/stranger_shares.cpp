/*
 * Decides a key exchange at rates worked out anew from the networks and hosts held at that moment.
 * admit() sweeps when due, then touches the network before the host, because the host's entry
 * lives inside the network's, and only then takes tokens. Each way of forgetting an entry, by
 * sweep or for room, raises a forgotten-up-to time that limits what later newcomers start with,
 * and keeps hostCount_ equal to the hosts held in all networks.
 */
#include "engine/stranger_shares.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "engine/forget_oldest_quarter.h"

namespace rudodivo {

StrangerShares::Verdict StrangerShares::admit(std::string_view host, std::string_view network, double now)
{
    sweepIfDue(now);
    Network& where = touchNetwork(network, now);
    Host& who = touchHost(where, host, now);
    // Worked out after both touches, so that this network and host are counted in, and networks
    // swept while making room are not.
    const double share = shareOf(networks_.size());
    // A turn is spent by asking, answered or not: a host that asks while its
    // network's share is spent banks nothing for later.
    if (!who.bucket.tryTake(now, turnOf(share, where.hosts.size()), limits_.hostDepth))
        return Verdict::hostRate;
    if (!where.bucket.tryTake(now, share, limits_.networkDepth))
        return Verdict::networkShare;
    if (!budget_.tryTake(now, limits_.budgetPerSecond, limits_.budgetDepth))
        return Verdict::budget;
    return Verdict::answer;
}

double StrangerShares::networkShare(double now)
{
    // Without this, networks gone quiet would still be counted and make the share too small.
    sweepIfDue(now);
    return shareOf(networks_.size());
}

double StrangerShares::shareOf(size_t networks) const
{
    const auto count = static_cast<double>(std::max<size_t>(1, networks));
    // With a budget of 100 a second and 5 networks, each gets 100 / (2 * 5) = 10, together half
    // the budget, unless networkMostPerSecond is lower.
    return std::min(limits_.networkMostPerSecond, limits_.budgetPerSecond / (shareHeadroom * count));
}

double StrangerShares::turnOf(double share, size_t hosts) const
{
    const auto count = static_cast<double>(std::max<size_t>(1, hosts));
    // A share of 10 among 4 hosts gives each 10 / (2 * 4) = 1.25 a second.
    return std::min(limits_.hostMostPerSecond, share / (shareHeadroom * count));
}

size_t StrangerShares::hostCount(std::string_view network) const
{
    const auto found = networks_.find(network);
    return found == networks_.end() ? 0 : found->second.hosts.size();
}

StrangerShares::Network& StrangerShares::touchNetwork(std::string_view key, double now)
{
    auto found = networks_.find(key);
    if (found == networks_.end()) {
        if (networks_.size() >= limits_.maxNetworks) {
            sweep(now);
            if (networks_.size() >= limits_.maxNetworks)
                forgetOldestNetworks();
        }
        // Counts the newcomer, which is not in the table yet. Room is made before this, as that
        // can change both the count and networksForgottenUpTo_.
        const double share = shareOf(networks_.size() + 1);
        Network fresh;
        fresh.bucket =
            TokenBucket::holding(startingTokens(share, limits_.networkDepth, networksForgottenUpTo_, now), now);
        // Its hosts were forgotten with it, or never seen.
        fresh.hostsForgottenUpTo = networksForgottenUpTo_;
        found = networks_.emplace(std::string(key), std::move(fresh)).first;
    }
    // Set before any bucket is asked, so a network whose key exchanges are refused still counts as
    // under way.
    found->second.lastSeen = now;
    return found->second;
}

StrangerShares::Host& StrangerShares::touchHost(Network& network, std::string_view key, double now)
{
    auto found = network.hosts.find(key);
    if (found == network.hosts.end()) {
        // Neither makes `network` go: it was seen just now, and only
        // networks unseen for activeSeconds are swept.
        if (hostCount_ >= limits_.maxHosts) {
            sweep(now);
            if (hostCount_ >= limits_.maxHosts)
                forgetOldestHosts();
        }
        const double turn = turnOf(shareOf(networks_.size()), network.hosts.size() + 1);
        const double tokens = startingTokens(turn, limits_.hostDepth, network.hostsForgottenUpTo, now);
        found = network.hosts.emplace(std::string(key), Host{TokenBucket::holding(tokens, now), now}).first;
        ++hostCount_;
    }
    found->second.lastSeen = now;
    return found->second;
}

double StrangerShares::startingTokens(double perSecond, double depth, double forgottenUpTo, double now)
{
    // At 2 tokens a second and a depth of 10, an entry forgotten 3 s ago gives a newcomer 6. While
    // nothing has been forgotten the time is minus infinity, which clamps to 15 s: 30 tokens, cut
    // to the depth of 10.
    const double gathering = std::clamp(now - forgottenUpTo, 0.0, activeSeconds);
    return std::min(depth, perSecond * gathering);
}

void StrangerShares::sweepIfDue(double now)
{
    if (now - lastSweep_ >= sweepIntervalSeconds)
        sweep(now);
}

void StrangerShares::sweep(double now)
{
    lastSweep_ = now;
    const auto stale = [now](double lastSeen) { return now - lastSeen >= activeSeconds; };
    for (auto it = networks_.begin(); it != networks_.end();) {
        Network& network = it->second;
        // A network is seen whenever one of its hosts is, so a stale
        // network's hosts are all stale.
        if (stale(network.lastSeen)) {
            // The map is not walked in order of time, so the newest sight has to be kept by
            // maximum.
            networksForgottenUpTo_ = std::max(networksForgottenUpTo_, network.lastSeen);
            hostCount_ -= network.hosts.size();
            it = networks_.erase(it);
            continue;
        }
        // A network still under way can hold stale hosts; their last sight is kept in the network
        // itself, so it limits newcomers of that network alone.
        hostCount_ -= std::erase_if(network.hosts, [&](const auto& entry) {
            if (!stale(entry.second.lastSeen))
                return false;
            network.hostsForgottenUpTo = std::max(network.hostsForgottenUpTo, entry.second.lastSeen);
            return true;
        });
        ++it;
    }
}

void StrangerShares::forgetOldestNetworks()
{
    forgetOldestQuarter(
        networks_, [](const Network& network) { return network.lastSeen; },
        [this](const std::string&, const Network& network) {
            networksForgottenUpTo_ = std::max(networksForgottenUpTo_, network.lastSeen);
            hostCount_ -= network.hosts.size();
        });
}

void StrangerShares::forgetOldestHosts()
{
    // Every host by when it was last seen, across the networks; the map
    // nodes (and so the keys pointed at) stay where they are while others
    // are erased.
    std::vector<std::tuple<double, Network*, const std::string*>> hosts;
    hosts.reserve(hostCount_);
    for (auto& [key, network] : networks_) {
        for (const auto& [host, entry] : network.hosts)
            hosts.emplace_back(entry.lastSeen, &network, &host);
    }
    if (hosts.empty())
        return;
    // At least one goes, so touchHost() gets its room: 10 hosts lose 2, and 3 lose 1.
    const auto cut = hosts.begin() + static_cast<std::ptrdiff_t>(std::max<size_t>(1, hosts.size() / 4));
    // Only splits the hosts seen longest ago from the rest, without a full sort; within the part
    // before the cut the order is arbitrary.
    std::nth_element(hosts.begin(), cut, hosts.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    for (auto it = hosts.begin(); it != cut; ++it) {
        auto& [lastSeen, network, host] = *it;
        network->hostsForgottenUpTo = std::max(network->hostsForgottenUpTo, lastSeen);
        // The key pointed at lies in the node erased here, so `host` must not be used after this.
        network->hosts.erase(network->hosts.find(*host));
        --hostCount_;
    }
}

}  // namespace rudodivo
