#pragma once

// The control plane's short-lived X25519 keys. Every answered ping mints one
// and publishes its public half; a sealed request is tried against every key
// still young enough, newest first. The ring lives in memory only, so every
// engine start begins with an empty ring.
//
// Ages are measured on the wall clock the caller reads (the same clock for
// every call); a key whose mint time lies ahead of `now` (the clock was set
// back) has a negative age and stays a candidate until its full lifetime has
// passed after that time.
//
// Every key remembers the host whose ping minted it, and whether a console
// had bootstrapped from that host before (known): known hosts' keys are held
// apart from strangers', so that strangers pinging from however many
// addresses push out none of them. When a part is full, a mint makes room by
// dropping the oldest key of that part's host holding the most keys, so a
// host that pings without end only ever pushes out its own keys: another
// host's key opens its bootstrap for its whole lifetime unless that host
// holds as many keys as the busiest one.
//
// Threads: any thread; the ring's own lock is held only for list operations,
// never while the control plane's lock is held.

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/x25519_key.h"
#include "platform/lock.h"

namespace rudodivo {

class ControlKeyRing final {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Key = std::shared_ptr<const X25519PrivateKey>;

    // How long a minted key opens requests: long enough for a console to
    // ping, ask its user and seal; short enough that a leaked key soon
    // stops mattering.
    static constexpr std::chrono::seconds timeToLive{180};
    // Whose ping a key was minted for.
    enum class Standing {
        stranger,
        known,
    };

    // Keys kept at most for strangers, and apart for known hosts: a site's
    // consoles that signed in before coming back at once, each holding its
    // key while it seals.
    static constexpr std::size_t strangerKeyCapacity = 64;
    static constexpr std::size_t knownKeyCapacity = 32;
    // Bounds the work of opening one request to this many key agreements.
    static constexpr std::size_t keyCapacity = strangerKeyCapacity + knownKeyCapacity;

    ControlKeyRing() = default;
    ControlKeyRing(const ControlKeyRing&) = delete;
    ControlKeyRing& operator=(const ControlKeyRing&) = delete;

    // A fresh key from the system's secure random source, minted for `host`
    // and put first; then drops every key 180 s old or older at `now` and,
    // beyond its standing's capacity, the oldest key of that standing's
    // host holding the most keys (the oldest of all among hosts holding
    // equally many). Never drops the key it made. Throws std::runtime_error
    // when the system has no randomness.
    Key mint(TimePoint now, std::string_view host = {}, Standing standing = Standing::stranger);

    // The keys younger than 180 s at `now`, newest first. Changes nothing.
    std::vector<Key> candidates(TimePoint now) const;

    // Keys held, expired ones not yet dropped included.
    std::size_t size() const;

private:
    struct Entry {
        Key key;
        TimePoint minted;
        std::string host;
        Standing standing = Standing::stranger;
    };

    static std::size_t capacityOf(Standing standing)
    {
        return standing == Standing::known ? knownKeyCapacity : strangerKeyCapacity;
    }

    // Needs lock_.
    void pruneLocked(TimePoint now, Standing standing);
    std::size_t heldLocked(Standing standing) const;
    // Drops the oldest key of the standing's host holding the most keys
    // (needs lock_).
    void dropFromBusiestHostLocked(Standing standing);

    mutable Lock lock_;
    std::deque<Entry> entries_;  // (lock_) newest first
};

}  // namespace rudodivo
