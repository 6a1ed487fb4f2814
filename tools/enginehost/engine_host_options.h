#pragma once

// The command line of rudodivo-enginehost.

#include <optional>
#include <string>
#include <vector>

#include "engine_run_settings.h"

namespace rudodivo {

struct EngineHostOptions {
    std::string configPath;
    EngineRunSettings run;
    // A file with the probe part of a configuration: the engine then answers
    // readiness probes (see probe_authorization_file.h).
    std::optional<std::string> probeAuthorizationPath;
};

// Reads `--config PATH [--port N] [--name TEXT] [--no-advertise]
// [--bind IPV4] [--presence-heartbeat-ms N] [--probe-authorization FILE]
// [--known-hosts FILE]`; throws std::invalid_argument with a readable text.
EngineHostOptions parseEngineHostOptions(const std::vector<std::string>& arguments);

inline constexpr const char* engineHostUsage =
    "usage: rudodivo-enginehost --config config.json [--port N] [--name TEXT] [--no-advertise] [--bind IPV4]\n"
    "                           [--presence-heartbeat-ms N] [--probe-authorization FILE] [--known-hosts FILE]";

}  // namespace rudodivo
