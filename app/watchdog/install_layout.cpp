/*
 * Derives the server program's location from another executable's path, and finds the path of the
 * running process.
 */
#include "install_layout.h"

#include <filesystem>
#include <system_error>

namespace rudodivo::watchdog {

InstallLayout installLayoutOf(const std::string& executablePath)
{
    const std::filesystem::path executable(executablePath);
    const std::filesystem::path folder = executable.parent_path();  // …/libexec/rudodivo
    const std::filesystem::path libexec = folder.parent_path();     // …/libexec
    const std::filesystem::path prefix = libexec.parent_path();
    InstallLayout layout;
    // For /usr/libexec/rudodivo/tool this gives /usr/bin/rudodivo-server. It is filled in for
    // other paths too, so check inside before relying on it.
    layout.serverPath = (prefix / "bin" / "rudodivo-server").string();
    layout.inside = executable.is_absolute() && folder.filename() == "rudodivo" && libexec.filename() == "libexec";
    return layout;
}

std::string ownExecutablePath()
{
    // With an error code the call does not throw; an unreadable link gives an empty string.
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

}  // namespace rudodivo::watchdog
