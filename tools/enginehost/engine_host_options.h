#pragma once

// The command line of rudodivo-enginehost.

#include <string>
#include <vector>

#include "engine_run_settings.h"

namespace rudodivo {

struct EngineHostOptions {
    std::string configPath;
    EngineRunSettings run;
};

// Reads `--config PATH [--port N] [--name TEXT] [--no-advertise]
// [--bind IPV4] [--wire-shed-after-ms N]`; throws std::invalid_argument
// with a readable text.
EngineHostOptions parseEngineHostOptions(const std::vector<std::string>& arguments);

inline constexpr const char* engineHostUsage =
    "usage: rudodivo-enginehost --config config.json [--port N] [--name TEXT] [--no-advertise] [--bind IPV4]\n"
    "                           [--wire-shed-after-ms N]";

}  // namespace rudodivo
