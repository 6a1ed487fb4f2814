#pragma once

// The process's open-file limit and its open sockets. A full house of
// consoles needs a socket per listener flow and the control plane's
// connections, so the engine raises the soft limit at start-up.

#include <cstdint>

namespace rudodivo {

// The descriptor count the engine asks for.
inline constexpr uint64_t engineDescriptorTarget = 16384;
// Below this the engine warns that a full house will not fit.
inline constexpr uint64_t fullHouseDescriptors = 4096;

// Raises the soft RLIMIT_NOFILE towards `target` (the hard limit when that
// is finite and lower), keeping the hard limit. Returns the soft limit now
// in force: unchanged when it already was at least the target; 0 when the
// limits cannot be read or set.
uint64_t raiseDescriptorLimit(uint64_t target);

// The soft RLIMIT_NOFILE; 0 when it cannot be read.
uint64_t softDescriptorLimit();

// Raises the limit to engineDescriptorTarget and writes the "NET
// descriptors" lines to the engine's log (an error line when the result is
// below fullHouseDescriptors or nothing could be raised).
void raiseAndLogDescriptorLimit();

// The process's open descriptors that are sockets (entries of /proc/self/fd
// that link to "socket:[...]"); -1 when the list cannot be read.
int openSocketCount();

}  // namespace rudodivo
