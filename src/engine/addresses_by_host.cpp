#include "engine/addresses_by_host.h"

#include <algorithm>

#include "engine/abuse_key.h"

namespace rudodivo {

void AddressesByHost::stored(std::string_view address, uint64_t stamp)
{
    const std::string host(abuseKey(address));
    Host& held = hosts_[host];
    const auto [known, added] = stamps_.try_emplace(std::string(address), stamp);
    if (!added)
        known->second = stamp;
    held.order.push_back({std::string(address), stamp});
    if (added) {
        recount(host, held.count, held.count + 1);
        ++held.count;
    }
    compact(held);
}

void AddressesByHost::removed(std::string_view address)
{
    const auto known = stamps_.find(address);
    if (known == stamps_.end())
        return;
    stamps_.erase(known);
    const std::string host(abuseKey(address));
    const auto held = hosts_.find(host);
    if (held == hosts_.end())
        return;
    recount(host, held->second.count, held->second.count - 1);
    if (--held->second.count == 0) {
        hosts_.erase(held);
        return;
    }
    compact(held->second);
}

size_t AddressesByHost::of(std::string_view address) const
{
    const auto held = hosts_.find(abuseKey(address));
    return held == hosts_.end() ? 0 : held->second.count;
}

std::optional<std::string> AddressesByHost::oldestWhere(std::string_view host, const Choice& chosen)
{
    const auto held = hosts_.find(host);
    if (held == hosts_.end())
        return std::nullopt;
    std::deque<Stored>& order = held->second.order;
    while (!order.empty() && !current(order.front()))
        order.pop_front();
    for (const Stored& store : order) {
        if (current(store) && chosen(store.address))
            return store.address;
    }
    return std::nullopt;
}

std::optional<std::string> AddressesByHost::oldestOfTheBusiestWhere(size_t fewest, const Choice& chosen)
{
    for (auto host = bySize_.rbegin(); host != bySize_.rend() && host->first > fewest; ++host) {
        if (std::optional<std::string> address = oldestWhere(host->second, chosen))
            return address;
    }
    return std::nullopt;
}

size_t AddressesByHost::storesKept(std::string_view host) const
{
    const auto held = hosts_.find(host);
    return held == hosts_.end() ? 0 : held->second.order.size();
}

bool AddressesByHost::current(const Stored& store) const
{
    const auto known = stamps_.find(store.address);
    return known != stamps_.end() && known->second == store.stamp;
}

void AddressesByHost::recount(const std::string& host, size_t from, size_t to)
{
    if (from > 0)
        bySize_.erase({from, host});
    if (to > 0)
        bySize_.insert({to, host});
}

void AddressesByHost::compact(Host& host)
{
    // Stores of addresses stored again pile up behind an address that is
    // never dropped (an entry whose keys opened a login): a pass over the
    // order once they are as many again as the addresses, and a few more,
    // keeps it within a few times the host's addresses at a cost shared
    // out over the stores that made them.
    constexpr size_t slack = 2;
    constexpr size_t fewMore = 16;
    if (host.order.size() <= slack * host.count + fewMore)
        return;
    std::erase_if(host.order, [this](const Stored& store) { return !current(store); });
}

}  // namespace rudodivo
