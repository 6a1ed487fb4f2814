/*
 * Turns address text into what the socket calls take: parseHostAndPort splits host from port, and
 * numericSocketAddress fills a socket address from such a host without a name lookup. Both throw
 * std::invalid_argument for text they do not accept.
 */
#include "console_kit/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <stdexcept>

namespace rudodivo {

SocketAddress numericSocketAddress(const std::string& host, uint16_t port)
{
    SocketAddress result;
    auto* in4 = reinterpret_cast<sockaddr_in*>(&result.storage);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
    // inet_pton writes only the address bytes, so family, port (in network byte order) and length
    // are set by hand. The other fields keep the zeros of the initializer, such as the IPv6 scope.
    if (inet_pton(AF_INET, host.c_str(), &in4->sin_addr) == 1) {
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        result.length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        result.length = sizeof(sockaddr_in6);
    } else {
        throw std::invalid_argument("not a numeric address: " + host);
    }
    return result;
}

HostAndPort parseHostAndPort(const std::string& text)
{
    // The last colon, since an IPv6 host has its own: "[::1]:443" gives "[::1]" and 443.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos)
        throw std::invalid_argument("the server needs HOST:PORT, not \"" + text + "\"");
    HostAndPort result;
    result.host = text.substr(0, colon);
    if (result.host.size() > 2 && result.host.front() == '[' && result.host.back() == ']')
        result.host = result.host.substr(1, result.host.size() - 2);
    unsigned port = 0;
    const char* first = text.data() + colon + 1;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, port);
    // "80x" stops before the end and an empty port is an error of from_chars, but 70000 fits an
    // unsigned and needs the range check.
    if (error != std::errc() || end != last || port == 0 || port > 65535)
        throw std::invalid_argument("the server's port must be a number from 1 to 65535, not \"" +
                                    text.substr(colon + 1) + "\"");
    result.port = static_cast<uint16_t>(port);
    return result;
}

}  // namespace rudodivo
