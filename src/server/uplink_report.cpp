#include "server/uplink_report.h"

#include <cmath>

namespace rudodivo {

int64_t UplinkReport::advance(std::map<std::string, int64_t>& last, const std::string& user, int64_t total)
{
    int64_t& stored = last[user];
    const int64_t delta = total - stored;
    stored = total;
    return delta;
}

std::vector<std::string> UplinkReport::finishWindow(const std::map<std::string, User>& users, int64_t roamsTotal)
{
    const int64_t roams = roamsTotal - lastRoams_;
    lastRoams_ = roamsTotal;
    std::vector<std::string> lines;
    const auto n = [](auto value) { return std::to_string(value); };
    for (const auto& [user, figures] : users) {
        const int64_t concealed = advance(lastConcealed_, user, figures.concealedSamples);
        const int64_t arrived = advance(lastArrived_, user, figures.arrivedFrames);
        const int64_t decodeFail = advance(lastDecodeFail_, user, figures.decodeFailFrames);
        const int64_t duplicates = advance(lastDuplicate_, user, figures.duplicateFrames);
        const int64_t milliseconds = concealed / samplesPerMillisecond;
        census_.record(user, arrived, milliseconds);
        // An uplink that carried nothing in the window has lost nothing: its
        // playout conceals every tick while it waits, and a line for each
        // silent listener would flood the log (a thousand every 5 s at
        // capacity). Only users whose audio arrived and was concealed in
        // part get one.
        if (concealed < 1 || arrived < 1 || !figures.playout)
            continue;
        const Playout& playout = *figures.playout;
        const int64_t late = advance(lastLate_, user, playout.lateDroppedFrames);
        // A trim that is not a finite number, or beyond any integer (never
        // seen in practice), is written as 0 rather than converted
        // undefinedly.
        const double ppm = playout.appliedRatioPpm;
        const int64_t trim = std::isfinite(ppm) && std::fabs(ppm) < 9.0e18 ? static_cast<int64_t>(ppm) : 0;
        lines.push_back(
            "uplink " + user + ": concealed " + n(milliseconds) + " ms, arrived " + n(arrived) + "/250 (dup " +
            n(duplicates) + "), sessions " + n(figures.sessions) + ", decodeFail " + n(decodeFail) + ", lateDropped " +
            n(late) + ", fill " + n(playout.fillSamples / samplesPerFrame) + "f target " +
            n(playout.targetSamples / samplesPerFrame) + "f trim " + n(trim) + " ppm, roams " + n(roams) + " in 5s");
    }
    for (auto& line : census_.finishWindow(censusEveryWindows))
        lines.push_back(std::move(line));
    return lines;
}

}  // namespace rudodivo
