#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace rudodivo {

// HKDF with SHA-256 (extract then expand): fills `out` (at most 255 × 32
// bytes) from the input key material, salt and info. An empty salt stands for
// 32 zero bytes. Throws std::runtime_error if the library refuses.
void hkdfSha256(std::span<const uint8_t> inputKeyMaterial, std::span<const uint8_t> salt, std::span<const uint8_t> info,
                std::span<uint8_t> out);

std::vector<uint8_t> hkdfSha256(std::span<const uint8_t> inputKeyMaterial, std::span<const uint8_t> salt,
                                std::span<const uint8_t> info, size_t outputLength);

}  // namespace rudodivo
