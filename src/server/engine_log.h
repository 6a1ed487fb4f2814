#pragma once

// The engine's lines in the system log: category "audio", lines beginning
// "NET ", "DIAG " or "BENCH ".

#include <string_view>

#include "platform/log.h"

namespace rudodivo {

inline constexpr std::string_view engineLogCategory = "audio";

inline void engineLog(LogLevel level, std::string_view message)
{
    logLine(level, engineLogCategory, message);
}

}  // namespace rudodivo
