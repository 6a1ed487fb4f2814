#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace rudodivo::link {

// The one spelling of a peer endpoint as text, host:port, that keys every
// per-endpoint table of the link: an IPv6 host in square brackets, an
// IPv4-mapped host ("::ffff:" in any letter case) as plain IPv4. Stateless;
// any thread. Texts are UTF-8.
namespace EndpointKeyFormat {

// `text` without tabs and Unicode space separators at either end (line
// breaks stay).
std::string_view trimmedSpace(std::string_view text);

// Trims tabs and Unicode space separators at both ends (line breaks stay),
// then drops a leading "::ffff:" compared without letter case.
std::string normalize(std::string_view host);

// The key of a host and port; the port is written in decimal, unchecked.
std::string format(std::string_view host, uint16_t port);

// Host (normalised) and port of a key, or none when the key is malformed,
// its port is 0 or above 65535, or an IPv6 host lacks its brackets.
std::optional<std::pair<std::string, uint16_t>> parse(std::string_view key);

}  // namespace EndpointKeyFormat

}  // namespace rudodivo::link
