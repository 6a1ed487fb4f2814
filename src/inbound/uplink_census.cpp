/*
 * Sums each user's audio and concealment per window in maps keyed by user name, then turns them
 * into report lines and clears them. record() must come before the finishWindow() that closes its
 * window, or its figures count towards the next one.
 */
#include "inbound/uplink_census.h"

#include <cstdio>

namespace rudodivo {

namespace {

long long valueOf(const std::map<std::string, long long>& counts, const std::string& user)
{
    // A user who never needed concealment has no entry and reads as 0.
    const auto it = counts.find(user);
    return it == counts.end() ? 0 : it->second;
}

}  // namespace

void UplinkCensus::record(const std::string& user, long long arrivedFrames, long long concealedMilliseconds)
{
    if (arrivedFrames < 1) {
        return;
    }
    airtimeWindows_[user] += 1;
    if (concealedMilliseconds < 1) {
        return;
    }
    concealingWindows_[user] += 1;
    concealedMilliseconds_[user] += concealedMilliseconds;
}

std::vector<std::string> UplinkCensus::finishWindow(int reportEvery)
{
    windowsSinceReport_ += 1;
    // Windows without any audio count too; a reportEvery of 1 or less reports on every call.
    if (windowsSinceReport_ < reportEvery) {
        return {};
    }
    const int windows = windowsSinceReport_;
    windowsSinceReport_ = 0;
    std::vector<std::string> lines;
    for (const auto& [user, airtime] : airtimeWindows_) {
        const long long concealing = valueOf(concealingWindows_, user);
        const long long ms = valueOf(concealedMilliseconds_, user);
        // Only windows with audio count as time: 3 of them give 15 s, so 100 ms concealed is
        // reported as 6.7 ms per audio second.
        const long long seconds = airtime * windowSeconds;
        const double perSecond = seconds < 1 ? 0.0 : static_cast<double>(ms) / static_cast<double>(seconds);
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.1f", perSecond);
        lines.push_back("uplink " + user + " census: audio in " + std::to_string(airtime) + "/" +
                        std::to_string(windows) + " windows (" + std::to_string(seconds) + " s), concealment in " +
                        std::to_string(concealing) + ", " + std::to_string(ms) + " ms total = " + rate +
                        " ms per audio second");
    }
    airtimeWindows_.clear();
    concealingWindows_.clear();
    concealedMilliseconds_.clear();
    return lines;
}

}  // namespace rudodivo
