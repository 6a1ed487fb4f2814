#pragma once

// The watchdog's command line. Only the check interval can be set, for tests
// (the installed autostart entry passes nothing).

#include <optional>

namespace rudodivo::watchdog {

struct WatchdogOptions {
    // A server that vanished is relaunched within this time (plus its start).
    long intervalMilliseconds = 3000;
};

// Reads "--interval-ms=<n>" (10 to 60000); none for anything else.
std::optional<WatchdogOptions> parseOptions(int argc, char** argv);

}  // namespace rudodivo::watchdog
