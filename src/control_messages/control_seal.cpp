/*
 * Seals and opens control request and reply bodies by passing fixed stream numbers and a sequence
 * to SessionCrypto. The request uses constants on both sides, while replies are counted separately
 * by the server's seal and the client's open, so the two counters must move in step.
 */
#include "control_messages/control_seal.h"

namespace rudodivo::ControlSeal {

ClientSession::ClientSession(std::span<const uint8_t> serverPublicKey)
    : ephemeral_(X25519PrivateKey::generate()),
      publicKey_(ephemeral_.publicKey()),
      crypto_(ephemeral_, serverPublicKey, /*isServer=*/false)
{
}

std::vector<uint8_t> ClientSession::seal(std::span<const uint8_t> body, std::span<const uint8_t> aad) const
{
    return crypto_.seal(body, CryptoStreamClass::control, requestStreamID, requestSequence, aad);
}

std::vector<uint8_t> ClientSession::open(std::span<const uint8_t> sealedFrame, std::span<const uint8_t> aad)
{
    // Counted before the call, so a throw cannot undo the step: the first frame uses 0, the second
    // 1.
    const uint64_t sequence = openSequence_++;
    return crypto_.open(sealedFrame, CryptoStreamClass::control, replyStreamID, sequence, aad);
}

ServerSession::ServerSession(const X25519PrivateKey& serverKey, std::span<const uint8_t> clientPublicKey)
    : crypto_(serverKey, clientPublicKey, /*isServer=*/true)
{
}

std::vector<uint8_t> ServerSession::open(std::span<const uint8_t> sealedBody, std::span<const uint8_t> aad)
{
    return crypto_.open(sealedBody, CryptoStreamClass::control, requestStreamID, requestSequence, aad);
}

std::vector<uint8_t> ServerSession::seal(std::span<const uint8_t> frame, std::span<const uint8_t> aad)
{
    // Taken and advanced first, so a failed seal leaves a gap in the sequence instead of a number
    // to reuse.
    const uint64_t sequence = sendSequence_++;
    return crypto_.seal(frame, CryptoStreamClass::control, replyStreamID, sequence, aad);
}

}  // namespace rudodivo::ControlSeal
