#pragma once

#include "link_client/network_path.h"

namespace rudodivo::link {

// Reads the machine's network attachment now, in the calling thread's
// network namespace: interfaces and IPv4 addresses from getifaddrs, the
// gateways of the default routes (main table) from an rtnetlink route dump.
// A part that cannot be read is left empty. Any thread; brief blocking calls
// to the local kernel only.
NetworkPath readNetworkPath();

}  // namespace rudodivo::link
