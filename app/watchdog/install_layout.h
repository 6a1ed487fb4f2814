#pragma once

// Where the watchdog expects to sit and where it finds the server:
//   <prefix>/libexec/rudodivo/rudodivo-watchdog   (this executable)
//   <prefix>/bin/rudodivo-server                  (what it relaunches)

#include <string>

namespace rudodivo::watchdog {

struct InstallLayout {
    bool inside = false;     // the executable sits in <prefix>/libexec/rudodivo/
    std::string serverPath;  // <executable's folder>/../../bin/rudodivo-server, made lexically
};

// The layout around `executablePath` (an absolute path, links resolved).
InstallLayout installLayoutOf(const std::string& executablePath);

// This process's own executable, links resolved; empty when unknown.
std::string ownExecutablePath();

}  // namespace rudodivo::watchdog
