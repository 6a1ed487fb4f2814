#pragma once

// The nonces of probe tickets that have signed in, each kept until its
// ticket expires, so one ticket signs in at most once. The table is bounded:
// when it is full, new tickets are refused until entries expire (none is
// evicted early, which would let its ticket sign in again).
//
// Times are milliseconds since 1970-01-01 UTC. Threads: one at a time; no
// lock of its own.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace rudodivo {

class ProbeSpentNonces final {
public:
    // Probes are few and their tickets live at most 30 s.
    static constexpr std::size_t capacity = 64;

    // Forgets nonces whose ticket expiry is not after `nowMillis`.
    void forgetExpired(double nowMillis);
    // True when `nonce` is unspent and the table has room.
    bool canSpend(std::string_view nonce) const;
    void spend(std::string nonce, int64_t expiresAtMillis);

    void clear() { expiries_.clear(); }
    std::size_t size() const { return expiries_.size(); }

private:
    std::map<std::string, int64_t, std::less<>> expiries_;
};

}  // namespace rudodivo
