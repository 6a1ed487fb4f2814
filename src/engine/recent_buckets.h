#pragma once

// Token buckets by key (a host, a network), each with the time its key was
// last seen. It counts the keys seen within the last `activeSeconds` (the
// number a fair share divides by) and holds at most `capacity` keys: a key
// unseen for `activeSeconds` is forgotten at the next sweep, and a full table
// forgets the quarter seen longest ago. A forgotten key comes back with a
// full bucket.
//
// Part of the media dispatcher: no lock of its own; times are seconds of the
// engine clock, passed in.

#include <cstddef>
#include <string_view>

#include "base/text_key_map.h"
#include "base/token_bucket.h"

namespace rudodivo {

class RecentBuckets {
public:
    struct Entry {
        TokenBucket bucket;
        double lastSeen = 0;
    };

    // A sweep runs at most this often.
    static constexpr double sweepIntervalSeconds = 1.0;

    RecentBuckets(size_t capacity, double activeSeconds) : capacity_(capacity), activeSeconds_(activeSeconds) {}

    // The key's entry, made when missing, seen at `now`. Valid until the
    // next call.
    Entry& touch(std::string_view key, double now);
    // Keys seen within activeSeconds (as of the last sweep, at most a
    // sweep interval ago, and every key touched since).
    size_t activeCount(double now);
    size_t size() const { return entries_.size(); }

private:
    void sweepIfDue(double now);
    void sweep(double now);

    const size_t capacity_;
    const double activeSeconds_;
    TextKeyMap<Entry> entries_;
    double lastSweep_ = 0;
};

}  // namespace rudodivo
