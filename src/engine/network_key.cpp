#include "engine/network_key.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>

namespace rudodivo {
namespace {

// Bytes of an IPv6 address that name its /64.
constexpr size_t ipv6PrefixBytes = 8;
// Longest text of an IPv6 address, with its terminating NUL.
constexpr size_t ipv6TextBytes = 46;

}  // namespace

std::string networkKey(std::string_view host)
{
    const std::string text(host);
    std::array<uint8_t, 16> bytes{};
    if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) {
        return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + ".0/24";
    }
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) {
        std::fill(bytes.begin() + ipv6PrefixBytes, bytes.end(), 0);
        char prefix[ipv6TextBytes];
        if (inet_ntop(AF_INET6, bytes.data(), prefix, sizeof prefix) != nullptr)
            return std::string(prefix) + "/64";
    }
    return text;
}

}  // namespace rudodivo
