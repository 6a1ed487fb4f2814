#pragma once

#include <string_view>

namespace rudodivo {

// The key under which the dispatcher's per-host limits count a peer: the host
// of its peer address text with the port removed, for every text form of the
// wires ("10.0.0.7:49152", "::ffff:10.0.0.7.49152", "2001:db8::5.4000").
// An IPv4 peer seen in the IPv4-mapped IPv6 form gets the plain IPv4 key, so
// one host has one key whichever socket family delivered it. A view into
// `address`.
//
// Cutting at the last colon alone would give every mapped IPv4 peer the one
// key "::ffff" (and every IPv6 peer a prefix of its address): one host's
// failures would lock out all IPv4 consoles, and one live session anywhere
// would spare every host from quarantine.
std::string_view abuseKey(std::string_view address);

}  // namespace rudodivo
