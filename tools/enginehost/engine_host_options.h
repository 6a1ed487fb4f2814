#pragma once

// The command line of rudodivo-enginehost.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rudodivo {

struct EngineHostOptions {
    std::string configPath;
    // Overrides the configuration's port (0: the system chooses).
    std::optional<uint16_t> port;
    // Overrides the configuration's server name as the DNS-SD name.
    std::optional<std::string> advertiseName;
    bool advertise = true;
    // Binds and advertises on this IPv4 address only.
    std::optional<std::string> localAddress;
};

// Reads `--config PATH [--port N] [--name TEXT] [--no-advertise]
// [--bind IPV4]`; throws std::invalid_argument with a readable text.
EngineHostOptions parseEngineHostOptions(const std::vector<std::string>& arguments);

inline constexpr const char* engineHostUsage =
    "usage: rudodivo-enginehost --config config.json [--port N] [--name TEXT] [--no-advertise] [--bind IPV4]";

}  // namespace rudodivo
