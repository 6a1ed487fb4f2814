#pragma once

// Paces alerts between operators: one alert from a caller to a target may
// pass every `interval` seconds. The pair is directional: A to B does not
// limit B to A, nor A to C.
//
// A plain value; the media server keeps one under its alert lock. Times are
// seconds of the engine's monotonic clock.

#include <map>
#include <string>
#include <utility>

namespace rudodivo {

class AlertRateLimiter {
public:
    // A console's alert button is for getting attention, not for a stream of
    // beeps: one per pair every five seconds.
    static constexpr double interval = 5.0;

    // True (and the pair's time becomes `now`) when the last alert of the
    // pair that passed is at least `interval` old, or there was none.
    bool allow(const std::string& caller, const std::string& target, double now);

    std::size_t entryCount() const { return lastAllowed_.size(); }

private:
    // Drops the pairs whose last alert is `interval` or more ago.
    void prune(double now);

    std::map<std::pair<std::string, std::string>, double> lastAllowed_;
};

}  // namespace rudodivo
