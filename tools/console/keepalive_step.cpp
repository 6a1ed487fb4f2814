// The keepalives step of rudodivo-console: an idle console that sends its
// own keepalive once a second, as a connected console does, and measures
// the gaps between the server's keepalives.

#include <algorithm>

#include "console_session.h"

namespace rudodivo {
namespace {

// Takes a copy because nth_element reorders it, while the caller prints the gaps in arrival order.
// For an even count it returns the upper of the two middle values: 10, 20, 30, 40 gives 30.
double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

}  // namespace

void ConsoleSession::measureKeepalives(double seconds)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> gapsMs;
    std::optional<Clock::time_point> previous;
    // Due at once, so the first keepalive goes out before any waiting.
    auto nextOwnKeepalive = Clock::now();
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::lround(seconds * 1000));
    while (Clock::now() < deadline) {
        if (Clock::now() >= nextOwnKeepalive) {
            keepalive();
            // Advancing from the planned time rather than from now keeps a late wake-up from
            // shifting the later keepalives.
            nextOwnKeepalive += keepalivePeriod;
        }
        const auto until = std::min(deadline, nextOwnKeepalive);
        const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        // The cast cuts a remainder under 1 ms to 0, so the wait is raised to 1 ms to keep the
        // loop from spinning.
        const auto datagram = receive(std::max(patience, std::chrono::milliseconds(1)));
        const auto arrived = Clock::now();
        const auto reply = datagram ? peer_.open(*datagram) : std::nullopt;
        if (!reply || reply->type() != PacketType::keepalive) {
            if (reply)
                report(*reply);
            continue;
        }
        // The first keepalive only sets the starting point, so five arrivals give four gaps. Other
        // replies leave `previous` untouched.
        if (previous)
            gapsMs.push_back(std::chrono::duration<double, std::milli>(arrived - *previous).count());
        previous = arrived;
    }
    print_({{"step", "keepalives"}, {"gaps", gapsMs.size()}, {"medianMs", medianOf(gapsMs)}, {"gapsMs", gapsMs}});
}

}  // namespace rudodivo
