#pragma once

#include <cstdint>
#include <span>

namespace rudodivo {

// Whether `signature` is a valid Ed25519 signature of `message` under the raw
// 32-byte `publicKey`. False for a key of another length or one the library
// refuses, and for a signature that is not 64 bytes or does not verify.
// Any thread; no state.
bool ed25519SignatureVerifies(std::span<const uint8_t> publicKey, std::span<const uint8_t> message,
                              std::span<const uint8_t> signature);

}  // namespace rudodivo
