#pragma once

// The key under which the control plane's per-host limits (ping rate, attempt
// windows, derivations in flight) count a remote host: an IPv4 address as it
// is ("192.0.2.7"), also when it came in the IPv4-mapped IPv6 form
// ("::ffff:192.0.2.7"); an IPv6 address by its /64 ("2001:db8::/64"), since
// one network's holder may pick any of its 2^64 addresses; any other text as
// it is.

#include <string>
#include <string_view>

namespace rudodivo {

std::string controlHostKey(std::string_view remoteHost);

}  // namespace rudodivo
