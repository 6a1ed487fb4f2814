/*
 * Gives the spellings of one remote address a single key: text that inet_pton rejects as IPv6,
 * plain IPv4 included, passes through unchanged.
 */
#include "control/control_host_key.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "engine/network_key.h"

namespace rudodivo {

std::string controlHostKey(std::string_view remoteHost)
{
    const std::string text(remoteHost);
    in6_addr address{};
    if (inet_pton(AF_INET6, text.c_str(), &address) != 1) {
        return text;
    }
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        char dotted[INET_ADDRSTRLEN];
        // The IPv4 address fills the last four of the 16 bytes.
        if (inet_ntop(AF_INET, &address.s6_addr[12], dotted, sizeof dotted) != nullptr) {
            return dotted;
        }
    }
    return networkKey(text);
}

}  // namespace rudodivo
