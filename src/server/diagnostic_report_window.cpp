/*
 * Turns running per-session totals into per-user differences and places them between the caller's
 * own lines; each call replaces the totals the next one subtracts, so finish() has to run once per
 * window, in window order.
 */
#include "server/diagnostic_report_window.h"

namespace rudodivo {

std::vector<std::string> DiagnosticReportWindow::finish(Figures figures)
{
    std::vector<std::string> lines = std::move(figures.headLines);
    appendDownlinkLines(figures.sentAudioFrames, lines);
    for (auto& line : figures.middleLines)
        lines.push_back(std::move(line));
    for (auto& line : uplink_.finishWindow(figures.uplinkUsers, figures.roamsTotal))
        lines.push_back(std::move(line));
    return lines;
}

void DiagnosticReportWindow::appendDownlinkLines(const std::vector<SessionSent>& sent, std::vector<std::string>& lines)
{
    std::map<std::string, int64_t> byUser;
    std::unordered_map<uint64_t, int64_t> reported;
    reported.reserve(sent.size());
    for (const SessionSent& session : sent) {
        const auto last = reportedBySession_.find(session.sessionID);
        const int64_t before = last == reportedBySession_.end() ? 0 : last->second;
        // For a user with two sessions, totals going from 500 to 750 and from nothing to 40 add up
        // to 290.
        byUser[session.user] += session.totalFrames - before;
        reported[session.sessionID] = session.totalFrames;
    }
    // Keeps this window's sessions only, so departed ones do not pile up.
    reportedBySession_.swap(reported);
    for (const auto& [user, frames] : byUser) {
        if (frames >= 1)
            lines.push_back("DIAG downlink " + user + ": sent " + std::to_string(frames) + " audio frames");
    }
}

}  // namespace rudodivo
