#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace rudodivo::link {

// Seconds to wait before retry number `attempt` of a handshake: 0 below 2,
// then 1, 2, 4, 8, 16 (attempts 2 to 6), 30 (7 to 11), 60 (12 to 21) and
// 120 from 22 on.
double handshakeRetryDelaySeconds(int attempt) noexcept;

// The retry schedules of endpoints whose handshake is not yet confirmed:
// retries raised so far and the time of the next, per endpoint key. Times
// are seconds of the transport's monotonic clock. Not thread-safe: the
// transport's queue alone uses it.
class HandshakeRetrySchedule {
public:
    // Starts (or restarts) a schedule: count 0, next attempt now.
    void begin(const std::string& key, double now);
    void remove(const std::string& key);
    void clear();
    // Every schedule due now from its first attempt again.
    void resetAll(double now);

    // The endpoints due at `now` (next time ≤ now) for which `isChecking`
    // holds, in key order; each has its count raised to n and its next time
    // set to now + handshakeRetryDelaySeconds(n + 1). Others keep their
    // entries untouched.
    std::vector<std::string> takeDue(double now, const std::function<bool(const std::string&)>& isChecking);

    bool contains(const std::string& key) const { return attempts_.contains(key); }
    int attemptCount(const std::string& key) const;
    bool empty() const { return nextAttemptAt_.empty(); }

private:
    std::map<std::string, int> attempts_;
    std::map<std::string, double> nextAttemptAt_;
};

}  // namespace rudodivo::link
