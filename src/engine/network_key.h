#pragma once

#include <string>
#include <string_view>

namespace rudodivo {

// The network a host belongs to, for the limits that give each network a fair
// share: "a.b.c.0/24" for an IPv4 host, the /64 prefix ("2001:db8:1:2::/64")
// for an IPv6 one, and the host text itself for anything else. `host` is an
// abuse key (abuse_key.h): an address without its port.
std::string networkKey(std::string_view host);

}  // namespace rudodivo
