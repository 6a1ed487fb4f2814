#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rudodivo::link::KorvelFECFraming {

// A wire inside a fixed-size FEC block: its length as a big-endian u16,
// its bytes, then zeros to the end of the block. Pure functions.
inline constexpr size_t lengthPrefix = 2;

// None for a wire of 65,536 bytes or more or a block too small for it.
std::optional<std::vector<uint8_t>> frame(std::span<const uint8_t> wire, size_t blockBytes);
// None for a block shorter than its stated length + 2.
std::optional<std::vector<uint8_t>> unframe(std::span<const uint8_t> block);

}  // namespace rudodivo::link::KorvelFECFraming
