/*
 * Counts key exchanges per host and overall. admit() works on copies of both windows and stores
 * them only when both have room, so a refusal changes no count.
 */
#include "control/probe_handshake_rates.h"

#include "engine/abuse_key.h"

namespace rudodivo {

bool ProbeHandshakeRates::admit(std::string_view address, TimePoint now)
{
    // Runs before the lookup, so a window found below is still open.
    std::erase_if(hosts_, [now](const auto& entry) { return now - entry.second.start >= window; });
    const std::string_view host = abuseKey(address);
    const auto found = hosts_.find(host);
    Window hostWindow = found != hosts_.end() ? found->second : Window{now, 0};
    Window overall = overall_.value_or(Window{now, 0});
    // A window opened at 5.0 s still counts at 5.9 s and is replaced at 6.0 s.
    if (now - overall.start >= window)
        overall = Window{now, 0};
    if (hostWindow.count >= perHostLimit || overall.count >= overallLimit)
        return false;
    hostWindow.count += 1;
    overall.count += 1;
    hosts_.insert_or_assign(std::string(host), hostWindow);
    overall_ = overall;
    return true;
}

void ProbeHandshakeRates::clear()
{
    hosts_.clear();
    overall_.reset();
}

}  // namespace rudodivo
