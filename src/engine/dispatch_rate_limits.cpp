/*
 * Decides from counts and arrival times whether a login, media or session packet is to be dropped.
 * Login and authentication failures are recorded in one call and weighed in a later one, while a
 * media packet is counted and judged at once. retainHost() and releaseHost() keep the number of
 * live sessions that exempts a host from quarantine. Expired entries go as they are met, and
 * prune(), run by the login check, sweeps up the rest.
 */
#include "engine/dispatch_rate_limits.h"

#include <string>

#include "engine/abuse_key.h"

namespace rudodivo {
namespace {

bool isYoungerThan(double time, double now, double seconds)
{
    // Strict, so an entry expires exactly at the window's end: with 10 s, a failure at 5.0 is
    // young at 14.9 and gone at 15.0.
    return now - time < seconds;
}

}  // namespace

std::vector<double>& DispatchRateLimits::trimmedLoginFailures(std::string_view host, double now)
{
    auto found = loginFailures_.find(host);
    if (found == loginFailures_.end())
        found = loginFailures_.emplace(std::string(host), std::vector<double>{}).first;
    std::erase_if(found->second, [now](double t) { return !isYoungerThan(t, now, loginWindowSeconds); });
    return found->second;
}

bool DispatchRateLimits::loginRateExceeded(std::string_view address, double now,
                                           const std::function<bool(uint64_t)>& isLiveSession, size_t undecided)
{
    const std::string_view host = abuseKey(address);
    size_t recent = 0;
    // Looked up first because trimmedLoginFailures() would insert an empty list for a host without
    // failures. `found` stays valid across that call, which inserts nothing when the key is
    // present.
    if (const auto found = loginFailures_.find(host); found != loginFailures_.end()) {
        recent = trimmedLoginFailures(host, now).size();
        if (recent == 0)
            loginFailures_.erase(found);
    }
    prune(now, isLiveSession);
    // 3 failures and 2 undecided logins make 5 and refuse the next, so logins sent together cannot
    // slip past the limit before their answers arrive.
    return recent + undecided >= loginAttemptsPerWindow;
}

void DispatchRateLimits::recordLoginFailure(std::string_view address, double now)
{
    trimmedLoginFailures(abuseKey(address), now).push_back(now);
}

bool DispatchRateLimits::mediaRateExceeded(Window& window, double now)
{
    // A count of 0 marks a window just made by mediaWindow(), whose start is not an arrival time
    // yet. The packet that opens a window is its first.
    if (window.count == 0 || !isYoungerThan(window.start, now, windowSeconds)) {
        window = Window{now, 1};
    } else {
        ++window.count;
    }
    return window.count > mediaPacketsPerSecond;
}

void DispatchRateLimits::recordAuthFailure(std::string_view address, double now)
{
    const std::string_view host = abuseKey(address);
    auto found = authFailures_.find(host);
    if (found == authFailures_.end()) {
        found = authFailures_.emplace(std::string(host), Window{now, 1}).first;
    } else if (isYoungerThan(found->second.start, now, windowSeconds)) {
        ++found->second.count;
    } else {
        found->second = Window{now, 1};
    }
    if (authFailures_.size() <= maxAuthFailureHosts)
        return;
    std::erase_if(authFailures_,
                  [now](const auto& entry) { return !isYoungerThan(entry.second.start, now, windowSeconds); });
    // The table outgrows its limit only when this call added `host`. That window starts at `now`,
    // so the sweep above kept it and find() succeeds; hosts already counted keep theirs.
    if (authFailures_.size() > maxAuthFailureHosts)
        authFailures_.erase(authFailures_.find(host));
}

bool DispatchRateLimits::addressIsFloodingAuthFailures(std::string_view address, double now) const
{
    // Every session packet asks; without any failure window the answer is
    // known before the host is looked up.
    if (authFailures_.empty())
        return false;
    const std::string_view host = abuseKey(address);
    if (sessionsPerHost_.find(host) != sessionsPerHost_.end())
        return false;
    const auto found = authFailures_.find(host);
    return found != authFailures_.end() && isYoungerThan(found->second.start, now, windowSeconds) &&
           found->second.count > authFailuresPerAddressPerSecond;
}

void DispatchRateLimits::retainHost(std::string_view address)
{
    const std::string_view host = abuseKey(address);
    auto found = sessionsPerHost_.find(host);
    if (found == sessionsPerHost_.end()) {
        sessionsPerHost_.emplace(std::string(host), 1);
    } else {
        ++found->second;
    }
}

void DispatchRateLimits::releaseHost(std::string_view address)
{
    const auto found = sessionsPerHost_.find(abuseKey(address));
    // A missing entry counts as one session, so releasing it leaves none.
    if (found == sessionsPerHost_.end())
        return;
    if (--found->second < 1)
        sessionsPerHost_.erase(found);
}

int DispatchRateLimits::sessionsAtHost(std::string_view address) const
{
    const auto found = sessionsPerHost_.find(abuseKey(address));
    return found == sessionsPerHost_.end() ? 0 : found->second;
}

void DispatchRateLimits::prune(double now, const std::function<bool(uint64_t)>& isLiveSession)
{
    if (now - lastPrune_ <= pruneIntervalSeconds)
        return;
    lastPrune_ = now;
    std::erase_if(loginFailures_, [now](const auto& entry) {
        for (double t : entry.second) {
            if (isYoungerThan(t, now, loginWindowSeconds))
                return false;
        }
        return true;
    });
    // Windows of live sessions must stay, as their owners may hold pointers to them; erasing other
    // elements of an unordered_map does not move them.
    std::erase_if(mediaWindows_, [&](const auto& entry) { return !isLiveSession(entry.first); });
    std::erase_if(authFailures_,
                  [now](const auto& entry) { return !isYoungerThan(entry.second.start, now, windowSeconds); });
}

}  // namespace rudodivo
