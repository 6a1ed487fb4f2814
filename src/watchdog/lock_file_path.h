#pragma once

// Where a running server's lock lives. Header-only on purpose: the watchdog
// executable links none of our libraries and shares only this naming with the
// server.

#include <string>
#include <string_view>

namespace rudodivo {

// The identifier the server runs under. A build with another identifier
// holds another lock file, so it never counts as this server running.
inline constexpr std::string_view serverIdentifier = "app.korvel.rudodivo.server";

// The crash watchdog's own identifier: its autostart entry's name, and the
// lock one running watchdog holds (a POSIX record lock, so the server can ask
// the kernel which process holds it and stop that one).
inline constexpr std::string_view watchdogIdentifier = "app.korvel.rudodivo.server.watchdog";

// "<runtimeDir>/<identifier>.lock"; runtimeDir is $XDG_RUNTIME_DIR (private
// to the user, emptied at logout), so no other user can take or plant it.
inline std::string lockFilePath(std::string_view runtimeDir, std::string_view identifier)
{
    std::string path(runtimeDir);
    path.append("/").append(identifier).append(".lock");
    return path;
}

}  // namespace rudodivo
