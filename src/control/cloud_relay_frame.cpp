/*
 * Builds the signed request frame and takes apart the reply frame, checking lengths before bytes
 * are copied out or read. Neither function keeps state, and a decoded reply's body stays a view,
 * so the frame's buffer must outlive it.
 */
#include "control/cloud_relay_frame.h"

#include <algorithm>

#include "base/big_endian_reader.h"

namespace rudodivo::CloudRelayFrame {

std::optional<std::vector<uint8_t>> request(std::string_view magic, std::span<const uint8_t> body,
                                            std::span<const uint8_t> signature)
{
    if (body.empty() || body.size() > maxBodyBytes || signature.size() != signatureBytes)
        return std::nullopt;
    std::vector<uint8_t> frame(magic.begin(), magic.end());
    frame.resize(magic.size() + 4);
    storeBigEndian32(frame.data() + magic.size(), static_cast<uint32_t>(body.size()));
    frame.insert(frame.end(), signature.begin(), signature.end());
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

std::optional<Reply> reply(std::span<const uint8_t> frame)
{
    if (frame.size() < replyHeaderBytes || !std::equal(replyMagic.begin(), replyMagic.end(), frame.begin()))
        return std::nullopt;
    const uint16_t status = loadBigEndian16(frame.data() + 5);
    const uint32_t length = loadBigEndian32(frame.data() + 7);
    // A 3-byte body must come in a frame of exactly 14 bytes (11 + 3), so trailing bytes are
    // refused just like missing ones.
    if (status == 0 || length > maxBodyBytes || frame.size() != replyHeaderBytes + length)
        return std::nullopt;
    return Reply{status, frame.subspan(replyHeaderBytes)};
}

}  // namespace rudodivo::CloudRelayFrame
