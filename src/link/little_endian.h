#pragma once

#include <cstddef>
#include <cstdint>

namespace rudodivo::link {

// Little-endian integer access for the link's wire formats. The caller
// guarantees that `bytes` has room for the integer's width.
template <typename Integer>
inline Integer loadLittleEndian(const uint8_t* bytes) noexcept
{
    Integer value = 0;
    for (size_t i = sizeof(Integer); i-- > 0;)
        value = static_cast<Integer>((value << 8) | bytes[i]);
    return value;
}

template <typename Integer>
inline void storeLittleEndian(uint8_t* bytes, Integer value) noexcept
{
    for (size_t i = 0; i < sizeof(Integer); ++i) {
        bytes[i] = static_cast<uint8_t>(value);
        value = static_cast<Integer>(value >> 8);
    }
}

}  // namespace rudodivo::link
