#pragma once

// The uplink lines of the engine's 5 s diagnostic report: for every user
// the mix loop reads, what the window (250 ticks) added to the running
// totals of concealment, arrivals, duplicates and decode failures; a line
// "uplink <user>: concealed …" for each user whose playout concealed audio
// in the window while some of its audio arrived (the playout of a user who
// sends nothing conceals all the time, which is no loss), and every 60
// windows the census lines of UplinkCensus.
//
// Used on one thread at a time (the diagnostic log queue, through
// DiagnosticReportWindow). Keeps the totals of the previous window per user;
// a user's entries stay after the user has gone.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "inbound/uplink_census.h"

namespace rudodivo {

class UplinkReport {
public:
    // Windows between two census reports (5 minutes of 5 s windows).
    static constexpr int censusEveryWindows = 60;
    // A window is 250 ticks; samples are 48 kHz.
    static constexpr int64_t samplesPerMillisecond = 48;
    static constexpr int samplesPerFrame = 960;

    // The user's playout as the tick reads it (lengths in samples).
    struct Playout {
        int64_t lateDroppedFrames = 0;  // running total
        int fillSamples = 0;
        int targetSamples = 0;
        double appliedRatioPpm = 0;
    };
    // One user's running totals, read at the end of the window.
    struct User {
        int64_t concealedSamples = 0;
        int64_t arrivedFrames = 0;
        int64_t duplicateFrames = 0;
        int64_t decodeFailFrames = 0;
        int sessions = 0;  // the user's active sessions now
        std::optional<Playout> playout;
    };

    // Ends a window. `roamsTotal` is the dispatcher's running roam count.
    // Returns the "uplink" lines (in user order), then any census lines.
    std::vector<std::string> finishWindow(const std::map<std::string, User>& users, int64_t roamsTotal);

private:
    // The value's increase since the stored one, which it replaces.
    static int64_t advance(std::map<std::string, int64_t>& last, const std::string& user, int64_t total);

    std::map<std::string, int64_t> lastConcealed_;
    std::map<std::string, int64_t> lastArrived_;
    std::map<std::string, int64_t> lastDecodeFail_;
    std::map<std::string, int64_t> lastDuplicate_;
    std::map<std::string, int64_t> lastLate_;
    int64_t lastRoams_ = 0;
    UplinkCensus census_;
};

}  // namespace rudodivo
