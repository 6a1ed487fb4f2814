#pragma once

// The per-user half of the engine's 5 s diagnostic report, made from the
// figures the tick thread gathered for the window: each user's "DIAG
// downlink" line (audio frames sent since the last report), the uplink and
// census lines of UplinkReport, and the tick thread's own lines around them,
// in the report's order.
//
// The tick gathers the per-user figures as numbers, beside the few lines of
// its own; the differences from the last window and the per-user lines (a
// thousand on a full server) are made here, on the diagnostic log queue, so
// that the real-time thread never spends milliseconds on text.
//
// Thread: one at a time (the diagnostic log queue). Keeps each session's
// total as last reported, for the sessions of the last window only: a user's
// line adds up what each of its sessions sent since, and a session first
// seen counts from zero (a user who signs in again is not measured against
// the total of the session before).

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/uplink_report.h"

namespace rudodivo {

class DiagnosticReportWindow {
public:
    struct SessionSent {
        std::string user;
        uint64_t sessionID = 0;
        int64_t totalFrames = 0;
    };
    // What the tick thread gathered at the end of one window.
    struct Figures {
        // The report's opening lines (cadence, tick compute).
        std::vector<std::string> headLines;
        // Each session's running total of downlink audio frames.
        std::vector<SessionSent> sentAudioFrames;
        // The bridge, feed and capture lines, after the downlink lines.
        std::vector<std::string> middleLines;
        std::map<std::string, UplinkReport::User> uplinkUsers;
        int64_t roamsTotal = 0;  // the dispatcher's running roam count
    };

    // Ends the window: every line of the report, in order.
    std::vector<std::string> finish(Figures figures);

private:
    void appendDownlinkLines(const std::vector<SessionSent>& sent, std::vector<std::string>& lines);

    std::unordered_map<uint64_t, int64_t> reportedBySession_;
    UplinkReport uplink_;
};

}  // namespace rudodivo
