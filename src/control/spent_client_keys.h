#pragma once

// The replay guard of sealed control requests: every client key may open one
// request. A key is claimed (and so spent) before any control key is tried,
// so a request whose body then fails to open has spent its key too.
//
// The memory lasts as long as a control key: a request can only be sealed to
// a control key minted before its client key was claimed, so once a spent
// key is forgotten, no control key it could open is left and a replay still
// fails. The table is bounded; when it is full, new keys are refused until
// entries age out (none is evicted early, which would reopen a replay).
//
// Threads: any thread; one lock guards the table (never held while the key
// ring's lock is taken).

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>

#include "platform/lock.h"

namespace rudodivo {

class SpentClientKeys final {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using ClientKey = std::array<uint8_t, 32>;

    // How long a claim is remembered: the lifetime of a control key.
    static constexpr std::chrono::seconds claimMemory{180};
    // Claims remembered at most: about 5 MB of table under any request rate.
    static constexpr std::size_t claimCapacity = 65536;

    explicit SpentClientKeys(std::size_t capacity = claimCapacity) : capacity_(capacity) {}
    SpentClientKeys(const SpentClientKeys&) = delete;
    SpentClientKeys& operator=(const SpentClientKeys&) = delete;

    // Forgets claims 180 s old or older at `now`; then true when `key` was
    // not claimed and the table has room, and records it at `now`.
    bool claim(const ClientKey& key, TimePoint now);

    std::size_t size() const;

private:
    const std::size_t capacity_;
    mutable Lock lock_;
    // An ordered map: lookups cost the same whatever keys a client picks.
    std::map<ClientKey, TimePoint> claimed_;  // (lock_)
};

}  // namespace rudodivo
