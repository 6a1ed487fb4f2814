#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace rudodivo::link::KorvelSTUN {

// The parts of STUN (RFC 5389) the link uses to learn its public address:
// a Binding request without attributes, and the mapped address of a Binding
// success response (XOR-MAPPED-ADDRESS preferred, MAPPED-ADDRESS as the
// fallback). No MESSAGE-INTEGRITY or FINGERPRINT. Stateless; any thread.

inline constexpr uint32_t magicCookie = 0x2112A442;
inline constexpr size_t headerBytes = 20;
inline constexpr size_t transactionIDBytes = 12;

struct BindingRequest {
    std::array<uint8_t, headerBytes> data{};                  // the datagram to send
    std::array<uint8_t, transactionIDBytes> transactionID{};  // to match the response
};

struct MappedEndpoint {
    std::string host;  // dotted IPv4, or eight lower-case hex groups of IPv6 without brackets
    uint16_t port = 0;
    friend bool operator==(const MappedEndpoint&, const MappedEndpoint&) = default;
};

// A request with a fresh transaction ID from the system's secure random
// source; none only when that source fails.
std::optional<BindingRequest> bindingRequest();

// At least 20 bytes, the two top bits of the first byte clear and the
// magic cookie at bytes 4-7: tells STUN from link packets on one socket.
bool isSTUNMessage(std::span<const uint8_t> datagram) noexcept;

// The mapped address of a Binding success response to the request with
// `transactionID`; none for anything else. The attribute walk stops at an
// attribute that runs past the datagram.
std::optional<MappedEndpoint> parseResponse(std::span<const uint8_t> datagram, std::span<const uint8_t> transactionID);

}  // namespace rudodivo::link::KorvelSTUN
