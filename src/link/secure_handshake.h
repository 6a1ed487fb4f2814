#pragma once

#include <cstdint>
#include <span>

#include "link/native_secure_frame.h"

namespace rudodivo::link::SecureHandshake {

// The link key of a key-agreement shared secret: HKDF-SHA256 over the
// secret with the given salt and info, 32 bytes. Pure; any thread.
LinkKey deriveKey(std::span<const uint8_t> sharedSecret, std::span<const uint8_t> salt, std::span<const uint8_t> info);

}  // namespace rudodivo::link::SecureHandshake
