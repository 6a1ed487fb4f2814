#pragma once

// The addresses a table holds, by host (all ports of one address,
// abuse_key.h), oldest first, and the hosts by how many they hold: what a
// bounded table needs to decide whose entry gives way to a newcomer.
//
// Age is the order of stored(): the table stamps each store with a number
// that only grows, and an address stored again becomes its host's newest.
// Earlier stores of an address, and removed addresses, are skipped (and
// dropped when at the front) as the host's addresses are walked, so every
// call costs the look-ups it makes, not a pass over the host.
//
// Part of the media dispatcher: no lock of its own.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/text_key_map.h"

namespace rudodivo {

class AddressesByHost {
public:
    // The address was stored, first or again, with a stamp greater than any
    // before: it is its host's newest.
    void stored(std::string_view address, uint64_t stamp);
    // Nothing when the address is not held.
    void removed(std::string_view address);

    // Addresses the address's host holds.
    size_t of(std::string_view address) const;
    using Choice = std::function<bool(const std::string& address)>;
    // The first of the host's addresses, oldest first, that `chosen` takes;
    // nothing when it takes none. `host` is the host's key (abuseKey()).
    std::optional<std::string> oldestWhere(std::string_view host, const Choice& chosen);
    // The same for the host holding the most addresses, then the one
    // holding the most after it, and so on while they hold more than
    // `fewest`: the first address taken.
    std::optional<std::string> oldestOfTheBusiestWhere(size_t fewest, const Choice& chosen);
    size_t hosts() const { return hosts_.size(); }
    // The stores of the host's addresses kept to order them (those stored
    // again among them), for a check that they stay bounded.
    size_t storesKept(std::string_view host) const;

private:
    struct Stored {
        std::string address;
        uint64_t stamp = 0;
    };
    struct Host {
        size_t count = 0;
        // Every store of the host's addresses still held, oldest first,
        // with earlier stores of the same address among them until dropped.
        std::deque<Stored> order;
    };

    bool current(const Stored& store) const;
    void recount(const std::string& host, size_t from, size_t to);
    // Drops the stores that are not current, once they outnumber the rest.
    void compact(Host& host);

    TextKeyMap<Host> hosts_;
    // Every address held, with the stamp of its last store.
    TextKeyMap<uint64_t> stamps_;
    // (count, host) of every host holding any.
    std::set<std::pair<size_t, std::string>> bySize_;
};

}  // namespace rudodivo
