#pragma once

// The frames that cross the local relay service's message socket, one frame
// per message each way (numbers big-endian):
//
//   request  magic (5: "KVAR1" admin, "KVPR1" push), body length n (4, 1 to
//            4096), Ed25519 signature of the body by the engine identity
//            (64), body (n): 73 + n bytes, at most 4169
//   reply    magic "KVRR1" (5), HTTP status (2, not 0), body length m (4,
//            at most 4096), body (m): exactly 11 + m bytes, at most 4107
//
// Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace rudodivo::CloudRelayFrame {

inline constexpr std::string_view adminRequestMagic = "KVAR1";
inline constexpr std::string_view pushRequestMagic = "KVPR1";
inline constexpr std::string_view replyMagic = "KVRR1";
// Commands and their replies are small JSON documents.
inline constexpr std::size_t maxBodyBytes = 4096;
inline constexpr std::size_t signatureBytes = 64;
inline constexpr std::size_t requestHeaderBytes = 5 + 4 + signatureBytes;
inline constexpr std::size_t replyHeaderBytes = 5 + 2 + 4;
inline constexpr std::size_t maxReplyFrameBytes = replyHeaderBytes + maxBodyBytes;
// One byte more than the longest reply frame: a longer message, which the
// message socket cuts to the buffer, shows as this many bytes.
inline constexpr std::size_t receiveBufferBytes = maxReplyFrameBytes + 1;

// The request frame; nothing for an empty body, one over maxBodyBytes or a
// signature of other than 64 bytes.
std::optional<std::vector<uint8_t>> request(std::string_view magic, std::span<const uint8_t> body,
                                            std::span<const uint8_t> signature);

struct Reply {
    uint16_t status = 0;
    std::span<const uint8_t> body;  // a view into the frame
};

// The reply of a well-formed reply frame; nothing for a frame that is short,
// has another magic, status 0, a body length over maxBodyBytes or a length
// other than 11 + the body length.
std::optional<Reply> reply(std::span<const uint8_t> frame);

}  // namespace rudodivo::CloudRelayFrame
