/*
 * Reduces a peer address to its host text, then drops the IPv4-mapped prefix when a dotted quad
 * follows it.
 */
#include "engine/abuse_key.h"

#include <algorithm>

#include "net/peer_address.h"

namespace rudodivo {
namespace {

constexpr std::string_view mappedIPv4Prefix = "::ffff:";

bool isDottedQuadText(std::string_view text) noexcept
{
    return !text.empty() && std::count(text.begin(), text.end(), '.') == 3 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

}  // namespace

std::string_view abuseKey(std::string_view address)
{
    std::string_view host = PeerAddress::hostText(address);
    if (host.starts_with(mappedIPv4Prefix) && isDottedQuadText(host.substr(mappedIPv4Prefix.size()))) {
        host.remove_prefix(mappedIPv4Prefix.size());
    }
    return host;
}

}  // namespace rudodivo
