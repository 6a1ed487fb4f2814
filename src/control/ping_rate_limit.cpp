/*
 * Decides per host whether a ping is answered. admits() turns the wall-clock instant into
 * milliseconds that never run backwards, finds or makes the host's token bucket, and tries to take
 * one token from it. A refused ping leaves its bucket in the map.
 */
#include "control/ping_rate_limit.h"

#include <algorithm>
#include <iterator>

namespace rudodivo {

namespace {

constexpr double perMillisecond(double perSecond)
{
    return perSecond / 1000;
}

}  // namespace

bool PingRateLimit::admits(std::string_view host, TimePoint at)
{
    const double now = millisecondsOf(at);
    auto bucket = buckets_.find(host);
    if (bucket == buckets_.end()) {
        // Room is made before the new bucket goes in, so the map never grows past hostCapacity.
        if (buckets_.size() >= hostCapacity) {
            makeRoom(now);
        }
        bucket = buckets_.emplace(std::string(host), TokenBucket{}).first;
    }
    return bucket->second.tryTake(now, perMillisecond(pingsPerSecond), burst);
}

double PingRateLimit::millisecondsOf(TimePoint now)
{
    if (last_ && now > *last_) {
        forward_ += std::chrono::duration_cast<std::chrono::milliseconds>(now - *last_);
        // Only whole milliseconds were counted; the rest counts next time.
        now = *last_ + std::chrono::duration_cast<TimePoint::duration>(
                           std::chrono::duration_cast<std::chrono::milliseconds>(now - *last_));
    }
    last_ = now;
    return static_cast<double>(forward_.count());
}

void PingRateLimit::makeRoom(double now)
{
    const double rate = perMillisecond(pingsPerSecond);
    for (auto bucket = buckets_.begin(); bucket != buckets_.end();) {
        bucket = bucket->second.isFull(now, rate, burst) ? buckets_.erase(bucket) : std::next(bucket);
    }
    if (buckets_.size() < hostCapacity) {
        return;
    }
    // The map is still at capacity here, so there is always a bucket to find and erase.
    const auto fullest = std::max_element(buckets_.begin(), buckets_.end(), [&](auto& a, auto& b) {
        return a.second.tokens(now, rate, burst) < b.second.tokens(now, rate, burst);
    });
    buckets_.erase(fullest);
}

}  // namespace rudodivo
