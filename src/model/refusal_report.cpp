/*
 * Turns running drop counters into one line of what grew between two readings. refusalTotals()
 * pairs each counter with a label, and lineFor() looks up the value last stored under that label
 * and prints the difference. The label is thus both the printed text and the key, so two counters
 * must not share one.
 */
#include "model/refusal_report.h"

namespace rudodivo {

namespace {

// Negative totals become 0, because a plain cast would wrap them: -1 would turn into
// 18446744073709551615 and be printed as a huge growth.
std::uint64_t count(std::int64_t total)
{
    return total > 0 ? static_cast<std::uint64_t>(total) : 0;
}

}  // namespace

std::vector<RefusalTotal> refusalTotals(const MediaDispatchStats& media, const ControlPlaneStats* control,
                                        const ControlConnectionStats* connections)
{
    std::vector<RefusalTotal> totals{
        {"key exchanges over their host's rate", count(media.keyExchangeHostRateDrops)},
        {"key exchanges over their network's share", count(media.keyExchangeNetworkShareDrops)},
        {"key exchanges over the strangers' budget", count(media.keyExchangeBudgetDrops)},
        {"key exchanges of hosts with too many pending", count(media.keyExchangePendingDrops)},
        {"key exchanges with the pending table full", count(media.handshakeTableFullDrops)},
        {"logins over the login limit", count(media.rateDropsLogin)},
        {"datagrams of quarantined addresses", count(media.rateDropsQuarantine)},
        {"datagrams over the media limit", count(media.rateDropsMedia)},
        {"logins of hosts with checks under way", count(media.loginHostBusyDrops)},
        {"logins with the check queue full", count(media.loginBacklogDrops)},
        {"logins displaced from the check queue", count(media.loginDisplacedDrops)},
    };
    // With a null pointer these labels are left out, while lineFor() keeps the values stored for
    // them, so a later reading continues from there.
    if (connections != nullptr) {
        totals.push_back({"control connections over their host's cap", connections->hostCapDrops});
        totals.push_back({"control connections over the total cap", connections->totalCapDrops});
        totals.push_back({"control connections without a descriptor", connections->descriptorDrops});
    }
    if (control != nullptr) {
        totals.push_back({"pings over their host's rate", control->pingRateDrops});
        totals.push_back({"password checks over their host's share", control->credentialCheckHostDrops});
        totals.push_back({"password checks over the budget", control->credentialCheckBudgetDrops});
        totals.push_back({"attempts over their host's 10 s window", control->attemptWindowDrops});
        totals.push_back({"presence streams that stopped reading", control->presenceStallDrops});
    }
    return totals;
}

std::optional<std::string> RefusalReport::lineFor(const std::vector<RefusalTotal>& totals)
{
    std::string line;
    for (const RefusalTotal& total : totals) {
        // A label seen for the first time starts at 0, so its whole total counts as growth.
        std::uint64_t& previous = previous_[total.what];
        // After 40, a total of 55 gives 15, while a total of 6 gives 6.
        const std::uint64_t grown = total.total >= previous ? total.total - previous : total.total;
        // Writes into the map through the reference, so it has to follow the subtraction.
        previous = total.total;
        if (grown == 0) {
            continue;
        }
        line += line.empty() ? "refused since the last report: " : " \u00B7 ";
        line += total.what + " " + std::to_string(grown);
    }
    if (line.empty()) {
        return std::nullopt;
    }
    return line;
}

}  // namespace rudodivo
