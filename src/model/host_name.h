#pragma once

// The computer's name as people see it: the pretty host name that
// systemd-hostnamed offers on the system bus (org.freedesktop.hostname1,
// "PrettyHostname"), else the kernel's host name (gethostname); none when
// both are empty or unreadable. Blocks for at most a short bus call; called
// on the model's main thread when the engine starts.

#include <optional>
#include <string>

namespace rudodivo {

std::optional<std::string> localHostName();

}  // namespace rudodivo
