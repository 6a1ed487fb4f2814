#include "net/peer_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <charconv>
#include <cstdint>
#include <cstring>

namespace rudodivo {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";
constexpr std::string_view linkLocalPrefix = "fe80";

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 when
// it is not one; `maximalInvalid` then holds how many bytes to replace by one
// U+FFFD (the maximal subpart, as the Unicode standard recommends).
std::size_t utf8SequenceLength(std::string_view bytes, std::size_t& maximalInvalid)
{
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const uint8_t lead = byte(0);
    maximalInvalid = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) {
            return 0;
        }
        const uint8_t b = byte(i);
        const uint8_t min = i == 1 ? low : 0x80;
        const uint8_t max = i == 1 ? high : 0xBF;
        if (b < min || b > max) {
            return 0;
        }
        maximalInvalid = i + 1;
    }
    return length;
}

std::string repairedUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t invalid = 1;
        const std::size_t length = utf8SequenceLength(bytes, invalid);
        if (length == 0) {
            out += replacementCharacter;
            bytes.remove_prefix(invalid);
        } else {
            out.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        }
    }
    return out;
}

std::string ipv6Text(const sockaddr_in6& address)
{
    char buffer[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET6, &address.sin6_addr, buffer, sizeof buffer) == nullptr) {
        return {};
    }
    std::string text = stringFromCBuffer(buffer);
    if (address.sin6_scope_id != 0 && text.starts_with(linkLocalPrefix)) {
        char name[IF_NAMESIZE + 1] = {};
        if (if_indextoname(address.sin6_scope_id, name) != nullptr) {
            text += '%';
            text += stringFromCBuffer(name);
        }
    }
    text += '.';
    text += std::to_string(ntohs(address.sin6_port));
    return text;
}

std::string ipv4Text(const sockaddr_in& address)
{
    char buffer[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address.sin_addr, buffer, sizeof buffer) == nullptr) {
        return {};
    }
    std::string text = stringFromCBuffer(buffer);
    text += ':';
    text += std::to_string(ntohs(address.sin_port));
    return text;
}

std::optional<uint16_t> parsePort(std::string_view text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    uint16_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return port;
}

}  // namespace

std::string stringFromCBuffer(std::span<const char> buffer)
{
    const void* zero = std::memchr(buffer.data(), 0, buffer.size());
    const std::size_t length =
        zero == nullptr ? buffer.size() : static_cast<std::size_t>(static_cast<const char*>(zero) - buffer.data());
    return repairedUtf8(std::string_view(buffer.data(), length));
}

std::string PeerAddress::text(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &address, sizeof in6);
        return ipv6Text(in6);
    }
    if (address.ss_family == AF_INET) {
        sockaddr_in in4{};
        std::memcpy(&in4, &address, sizeof in4);
        return ipv4Text(in4);
    }
    return {};
}

std::optional<sockaddr_storage> PeerAddress::storage(std::string_view text)
{
    // The IPv6 form separates the port with the last "." after a ":"; the
    // IPv4 form with the last ":".
    std::size_t separator = std::string_view::npos;
    const std::size_t lastDot = text.rfind('.');
    if (lastDot != std::string_view::npos && text.substr(0, lastDot).find(':') != std::string_view::npos) {
        separator = lastDot;
    } else {
        separator = text.rfind(':');
    }
    if (separator == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<uint16_t> port = parsePort(text.substr(separator + 1));
    if (!port) {
        return std::nullopt;
    }
    std::string host(text.substr(0, separator));
    uint32_t scope = 0;
    if (const std::size_t percent = host.rfind('%'); percent != std::string::npos) {
        const std::string interfaceName = host.substr(percent + 1);
        scope = if_nametoindex(interfaceName.c_str());
        host.resize(percent);
    }

    sockaddr_storage result{};
    if (host.find(':') != std::string::npos) {
        sockaddr_in6 in6{};
        if (inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr) != 1) {
            return std::nullopt;
        }
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(*port);
        in6.sin6_flowinfo = 0;
        in6.sin6_scope_id = scope;
        std::memcpy(&result, &in6, sizeof in6);
        return result;
    }
    sockaddr_in in4{};
    if (inet_pton(AF_INET, host.c_str(), &in4.sin_addr) != 1) {
        return std::nullopt;
    }
    in4.sin_family = AF_INET;
    in4.sin_port = htons(*port);
    std::memcpy(&result, &in4, sizeof in4);
    return result;
}

sockaddr_storage PeerAddress::dualStackDestination(const sockaddr_storage& address)
{
    if (address.ss_family != AF_INET) {
        return address;
    }
    sockaddr_in in4{};
    std::memcpy(&in4, &address, sizeof in4);
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = in4.sin_port;
    in6.sin6_flowinfo = 0;
    in6.sin6_addr.s6_addr[10] = 0xFF;
    in6.sin6_addr.s6_addr[11] = 0xFF;
    std::memcpy(&in6.sin6_addr.s6_addr[12], &in4.sin_addr, 4);
    in6.sin6_scope_id = 0;
    sockaddr_storage result{};
    std::memcpy(&result, &in6, sizeof in6);
    return result;
}

socklen_t PeerAddress::length(const sockaddr_storage& address)
{
    return address.ss_family == AF_INET6 ? static_cast<socklen_t>(sizeof(sockaddr_in6))
                                         : static_cast<socklen_t>(sizeof(sockaddr_in));
}

}  // namespace rudodivo
