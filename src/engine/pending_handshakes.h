#pragma once

// The key exchanges that wait for a login, by peer address text: their
// session keys and the time of the exchange. Bounded at 4,096 addresses and
// pruned at most once per 5 s, so a flood of key exchanges from new
// addresses costs one filter pass per 5 s. A console needs an entry only for
// the moment between its key exchange and its login, and anyone on its
// network can send key exchanges with its address (UDP source addresses are
// not checked), so room is shared by host (all ports of one address,
// abuse_key.h), and a newcomer with no room takes the place of an entry
// whose keys have opened nothing yet (one a console has not used, or that
// no console holds) rather than being refused:
// - a host holds at most the addresses its caller allows it; at that many,
//   its oldest such entry gives way to its newcomer, so a flood from a
//   host's ports displaces its own entries, never another host's, and a
//   console of that host sending its key exchange again always gets keys
//   that live for (host's share) / (host's admitted rate of key exchanges);
// - with the table full, the oldest such entry of the host holding the most
//   gives way, when that host holds more than the newcomer's would after
//   (and has one; else the next host holding the most), otherwise the
//   newcomer's own host gives one up.
// Entries whose keys have opened a datagram (a console sealed its login
// with them) never give way: a newcomer finding only those is refused.
//
// An address keeps its last two key exchanges. A console whose answer is
// slow sends its key exchange again, and may seal its login with the keys
// of either answer, whichever reached it: the newer one must not make the
// older one's login unreadable. A login opened with the older keys makes
// them the address's current ones again (adopt()). A key exchange sent
// again with the same console key is answered with the same reply and
// keys (repeatFor()), so that every copy of the answer agrees; once those
// keys have opened a login, never again: a console that derived them
// afresh would seal with its first sequences a second time.
//
// While a login opened with an entry waits for its password check (its
// `awaitingCheck`), the entry is kept whatever its age and whatever key
// exchanges follow: the check's answer must be sealed with the keys the
// console holds, and a check slowed past ttlSeconds by a busy machine would
// otherwise leave a console that does not start over with no answer and no
// keys to try again with. A later key exchange of the address then takes the
// place of the entry beside it.
//
// Part of the media dispatcher: no lock of its own; times are seconds of the
// engine clock, passed in.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_key_map.h"
#include "crypto/session_crypto.h"
#include "engine/addresses_by_host.h"
#include "packet/secure_wire.h"

namespace rudodivo {

class PendingHandshakes {
public:
    using ConsoleKey = std::array<uint8_t, SecureWire::publicKeyBytes>;

    // An entry this old or older is removed by the next prune.
    static constexpr double ttlSeconds = 15.0;
    // At this many addresses a key exchange from a new address is refused.
    static constexpr size_t capacity = 4096;
    // A prune runs inside a key exchange at most this often.
    static constexpr double pruneIntervalSeconds = 5.0;
    // Addresses one host may hold: a host no console has signed in from yet
    // (a few consoles starting together behind one address), and one that
    // has (a site's consoles behind one address coming back at once). At
    // its admission rate (KeyExchangeAdmission: 250 a second) a signed-in
    // host's newest entry lives two seconds before its own newcomers take
    // its place: its console's login, and one sent again a second later,
    // find its keys. Eight such hosts fill the table.
    static constexpr size_t strangerHostCapacity = 16;
    static constexpr size_t signedInHostCapacity = 512;

    enum class Room {
        // Room free, or an entry that gives way.
        available,
        // The address's host holds as many addresses as it may, and the keys
        // of each have opened a datagram.
        hostFull,
        // The table holds `capacity` addresses, no prune was due to free one,
        // and no entry may give way.
        tableFull,
    };

    struct Entry {
        SessionCrypto crypto;
        double created = 0;
        // Tells this key exchange from any earlier or later one of the same
        // address: no two entries stored by one table share it.
        uint64_t serial = 0;
        // The console's key and the reply it was sent, for a copy of the
        // same key exchange.
        ConsoleKey consoleKey{};
        std::vector<uint8_t> reply;
        // A datagram opened with these keys: the console took this answer
        // and has sealed with them, so a key exchange with the same key
        // after that starts over and gets keys of its own.
        bool opened = false;
        // A login opened with these keys waits for its password check.
        bool awaitingCheck = false;
    };

    // Whether a key exchange from `address` at `now` may store an entry, its
    // host holding at most `hostCapacity` addresses. Runs the prune that is
    // due (at most one per interval); an address that holds an entry already
    // always has room, any other when its host and the table have room, a
    // due prune made it, or an entry gives way (above).
    Room room(std::string_view address, size_t hostCapacity, double now);
    // Stores the address's entry; the one it held before stays beside it
    // (forgetting any older one), unless the entry beside that one awaits
    // a check: then that one stays and the new one takes the other's place.
    // A new address takes the place of the entry that room() found to give
    // way; true when one did.
    bool store(std::string_view address, Entry entry, size_t hostCapacity);
    // The serial the next stored entry must carry.
    uint64_t nextSerial() { return ++lastSerial_; }
    // Keeps exactly the entries younger than ttlSeconds and those awaiting
    // a check.
    void prune(double now);

    // The address's current entry (its last key exchange, or the one a login
    // last opened with).
    Entry* find(std::string_view address);
    // The entry beside it, or nullptr.
    Entry* previous(std::string_view address);
    // The current entry when it was made by a key exchange with
    // `consoleKey` younger than ttlSeconds at `now` and its keys have opened
    // nothing yet: that exchange sent again.
    const Entry* repeatFor(std::string_view address, const ConsoleKey& consoleKey, double now);
    // Makes the address's entry with `serial` its current one and returns
    // it; nullptr when the address keeps no such entry.
    Entry* adopt(std::string_view address, uint64_t serial);
    // The address's entry with `serial`, current or not; nullptr when the
    // address keeps no such entry.
    Entry* withSerial(std::string_view address, uint64_t serial);
    // Removes the address's entries and hands the current one's keys over.
    std::optional<SessionCrypto> take(std::string_view address);

    bool contains(std::string_view address) const { return slots_.find(address) != slots_.end(); }
    // Addresses with entries.
    size_t size() const { return slots_.size(); }
    // Addresses of the address's host.
    size_t hostEntries(std::string_view address) const { return slotsByHost_.of(address); }
    std::set<std::string> addresses() const;
    double lastPrune() const { return lastPrune_; }

private:
    struct Slot {
        Entry current;
        std::optional<Entry> previous;
    };

    // Where a new address's entry goes: the room there is, and the address
    // whose entry gives way, if one must.
    struct Placement {
        Room room = Room::available;
        std::optional<std::string> givesWay;
    };

    bool pruneIfDue(double now);
    Placement placement(std::string_view address, size_t hostCapacity);
    Slot* slot(std::string_view address);
    void remove(TextKeyMap<Slot>::iterator held);

    TextKeyMap<Slot> slots_;
    AddressesByHost slotsByHost_;
    double lastPrune_ = 0;
    uint64_t lastSerial_ = 0;
};

}  // namespace rudodivo
