#pragma once

// The command line of rudodivo-loadgen.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rudodivo {

struct LoadOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 32103;
    int consoles = 1;
    // User names: "%d" replaced by 1..N; every console signs in with `password`.
    std::string userFormat = "load%d";
    std::string password = "load";
    // The share of consoles that talk (a tone with the talk key down); the
    // rest listen.
    double talkShare = 0.1;
    // Party lines the written configuration spreads the consoles over
    // (console i on line (i - 1) mod groups); talkers are the first
    // consoles, so they are spread over the lines too. A run must be given
    // the configuration's count to tell which consoles are due frames.
    int groups = 8;
    double durationSeconds = 10;
    double toneHz = 440;
    // Consoles that begin their key exchange per 20 ms step (all threads).
    int startsPerFrame = 10;
    // Threads that drive the consoles, each its own share.
    int threads = 1;
    std::optional<std::string> engineKey;
    // Seconds after the start from which the report counts the downlink
    // frames each console receives against the frames due (one per 20 ms
    // to a console whose party line has a talker besides itself), for the
    // consoles signed in by then.
    double countFromSeconds = 0;
    // One line per console in the report.
    bool perConsole = false;
    // Only write a configuration with the N accounts to this file.
    std::optional<std::string> writeConfigPath;

    // The user name of console `index` (1-based).
    std::string userName(int index) const;
};

// Throws std::invalid_argument with a readable text.
LoadOptions parseLoadOptions(const std::vector<std::string>& arguments);

inline constexpr const char* loadUsage =
    "usage: rudodivo-loadgen -n N [--server HOST:PORT] [--users FORMAT] [--password TEXT] [--talk-share 0..1]\n"
    "                        [--duration SECONDS] [--tone HZ] [--starts-per-frame N] [--threads N]\n"
    "                        [--engine-key BASE64] [--groups G]\n"
    "                        [--count-from SECONDS] [--per-console]\n"
    "       rudodivo-loadgen -n N --write-config config.json [--users FORMAT] [--password TEXT] [--groups G]";

}  // namespace rudodivo
