/*
 * Spaces out repeated handshakes per endpoint with a delay that grows in steps to 120 s. begin()
 * makes a key due at once, and each takeDue() that returns it moves its next time on, until
 * remove() or clear() drops it. Both maps change together, so they hold the same keys.
 */
#include "link_transport/handshake_retry_schedule.h"

namespace rudodivo::link {

double handshakeRetryDelaySeconds(int attempt) noexcept
{
    if (attempt < 2) {
        return 0;
    }
    if (attempt <= 6) {
        return static_cast<double>(1 << (attempt - 2));
    }
    if (attempt <= 11) {
        return 30;
    }
    if (attempt <= 21) {
        return 60;
    }
    return 120;
}

void HandshakeRetrySchedule::begin(const std::string& key, double now)
{
    attempts_[key] = 0;
    nextAttemptAt_[key] = now;
}

void HandshakeRetrySchedule::remove(const std::string& key)
{
    attempts_.erase(key);
    nextAttemptAt_.erase(key);
}

void HandshakeRetrySchedule::clear()
{
    attempts_.clear();
    nextAttemptAt_.clear();
}

void HandshakeRetrySchedule::resetAll(double now)
{
    for (auto& [key, count] : attempts_) {
        count = 0;
        nextAttemptAt_[key] = now;
    }
}

std::vector<std::string> HandshakeRetrySchedule::takeDue(double now,
                                                         const std::function<bool(const std::string&)>& isChecking)
{
    std::vector<std::string> due;
    for (const auto& [key, at] : nextAttemptAt_) {
        if (at <= now && isChecking(key)) {
            due.push_back(key);
        }
    }
    // Updated in a second pass, once isChecking has been asked. A new key taken at 10 gets count 1
    // and next time 11; taken at 11, count 2 and next time 13.
    for (const auto& key : due) {
        const int attempts = attempts_[key] + 1;
        attempts_[key] = attempts;
        nextAttemptAt_[key] = now + handshakeRetryDelaySeconds(attempts + 1);
    }
    return due;
}

int HandshakeRetrySchedule::attemptCount(const std::string& key) const
{
    const auto found = attempts_.find(key);
    return found == attempts_.end() ? 0 : found->second;
}

}  // namespace rudodivo::link
