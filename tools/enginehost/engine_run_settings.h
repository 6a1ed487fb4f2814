#pragma once

// What the command line of rudodivo-enginehost changes about one engine run
// beside the configuration.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace rudodivo {

struct EngineRunSettings {
    // Overrides the configuration's port (0: the system chooses).
    std::optional<uint16_t> port;
    // Overrides the configuration's server name as the DNS-SD name.
    std::optional<std::string> advertiseName;
    bool advertise = true;
    // Binds and advertises on this IPv4 address only (media and control).
    std::optional<std::string> localAddress;
    // Period of the presence heartbeat (the product's is 10 s); tests
    // shorten it.
    std::chrono::milliseconds presenceHeartbeat{10'000};
    // Where the engine keeps the hosts consoles signed in from across its
    // restarts, as the server does in its data folder; none: in memory only.
    std::optional<std::string> knownHostsFile;
};

}  // namespace rudodivo
