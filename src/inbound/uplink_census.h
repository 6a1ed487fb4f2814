#pragma once

// Per-user uplink census over 5 s diagnostic windows: in how many windows a
// user sent audio, in how many of those the playout had to conceal, and how
// many milliseconds it concealed. Every `reportEvery` windows it yields one
// line per user who sent audio, for the system log, and starts again.
//
// Used by the tick thread only.

#include <map>
#include <string>
#include <vector>

namespace rudodivo {

class UplinkCensus {
public:
    // Each window is taken as 5 seconds (250 ticks of 20 ms).
    static constexpr int windowSeconds = 5;

    // One user's figures for the window just ended; a user who sent nothing
    // is not recorded.
    void record(const std::string& user, long long arrivedFrames, long long concealedMilliseconds);
    // Ends a window; on every `reportEvery`-th call returns the lines, e.g.
    // "uplink op7 census: audio in 12/60 windows (60 s), concealment in 3,
    // 240 ms total = 4.0 ms per audio second", in ascending user order.
    std::vector<std::string> finishWindow(int reportEvery);

    int windowsSinceReport() const { return windowsSinceReport_; }

private:
    int windowsSinceReport_ = 0;
    std::map<std::string, long long> airtimeWindows_;
    std::map<std::string, long long> concealingWindows_;
    std::map<std::string, long long> concealedMilliseconds_;
};

}  // namespace rudodivo
