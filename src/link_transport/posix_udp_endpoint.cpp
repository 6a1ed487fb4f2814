/*
 * Converts between host and port values and the IPv6 socket addresses a dual-stack UDP socket
 * works with. Peers go through getaddrinfo, which can also look up names, while the local bind
 * address is parsed by hand and must be a literal. In both cases IPv4 ends up in its mapped form,
 * so one AF_INET6 socket serves both families. Received addresses take the opposite way, back to
 * numeric text and a port. The functions share no state, and failures come back as an empty result
 * or false.
 */
#include "link_transport/posix_udp_endpoint.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

namespace rudodivo::link {

std::optional<PosixUDPEndpoint> PosixUDPEndpoint::resolve(std::string_view host, uint16_t port, bool numericOnly)
{
    addrinfo hints{};
    hints.ai_flags = AI_V4MAPPED | AI_ALL | (numericOnly ? AI_NUMERICHOST : 0);
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* results = nullptr;
    const std::string hostText(host);
    const std::string portText = std::to_string(port);
    if (getaddrinfo(hostText.c_str(), portText.c_str(), &hints, &results) != 0) {
        return std::nullopt;
    }
    std::optional<PosixUDPEndpoint> endpoint;
    // The size check keeps the copy within sockaddr_storage.
    if (results != nullptr && results->ai_addr != nullptr && results->ai_addrlen <= sizeof(sockaddr_storage)) {
        endpoint.emplace();
        std::memcpy(&endpoint->storage, results->ai_addr, results->ai_addrlen);
        endpoint->length = results->ai_addrlen;
    }
    // Frees the whole list; the result stays valid because the address was copied out.
    freeaddrinfo(results);
    return endpoint;
}

bool bindPOSIXAudioSocket(int fd, std::optional<std::string_view> host, uint16_t port)
{
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    if (host && !host->empty()) {
        const std::string text(*host);
        in_addr v4{};
        // IPv6 is tried first, then IPv4.
        if (inet_pton(AF_INET6, text.c_str(), &address.sin6_addr) != 1) {
            if (inet_pton(AF_INET, text.c_str(), &v4) != 1) {
                errno = EINVAL;  // not an address literal: nothing to bind
                return false;
            }
            // Builds ::ffff:a.b.c.d: ten zero bytes, two of 0xFF, then the four IPv4 bytes,
            // already in network order.
            std::memset(&address.sin6_addr, 0, sizeof address.sin6_addr);
            address.sin6_addr.s6_addr[10] = 0xFF;
            address.sin6_addr.s6_addr[11] = 0xFF;
            std::memcpy(&address.sin6_addr.s6_addr[12], &v4, sizeof v4);
        }
    } else {
        address.sin6_addr = in6addr_any;
    }
    return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::optional<NumericEndpointInfo> endpointInfo(const sockaddr_storage& storage, socklen_t length)
{
    NumericEndpointInfo info;
    char service[32] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&storage), length, info.hostText, sizeof info.hostText, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return std::nullopt;
    }
    info.hostLength = std::strlen(info.hostText);
    const size_t serviceLength = std::strlen(service);
    unsigned port = 0;
    const auto parsed = std::from_chars(service, service + serviceLength, port);
    // The whole text must be a number within range: "80x" leaves a rest and "70000" exceeds 65535,
    // so both give none.
    if (serviceLength == 0 || parsed.ec != std::errc{} || parsed.ptr != service + serviceLength || port > 65535) {
        return std::nullopt;
    }
    info.port = static_cast<uint16_t>(port);
    return info;
}

}  // namespace rudodivo::link
