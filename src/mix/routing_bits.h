#pragma once

// Sets of channels as bit vectors indexed by channel number (one bit per
// channel, 64 to a word), used by every part of the routing matrix.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rudodivo::routingbits {

using Bits = std::vector<std::uint64_t>;

constexpr std::size_t wordsFor(std::size_t count)
{
    return (count + 63) / 64;
}

inline void setBit(Bits& bits, int index)
{
    bits[static_cast<std::size_t>(index) / 64] |= std::uint64_t{1} << (static_cast<unsigned>(index) % 64);
}

inline void clearBit(Bits& bits, int index)
{
    bits[static_cast<std::size_t>(index) / 64] &= ~(std::uint64_t{1} << (static_cast<unsigned>(index) % 64));
}

// False for an index outside the vector.
inline bool testBit(const Bits& bits, int index)
{
    return index >= 0 && static_cast<std::size_t>(index) / 64 < bits.size() &&
           ((bits[static_cast<std::size_t>(index) / 64] >> (static_cast<unsigned>(index) % 64)) & 1u) != 0;
}

inline bool anyBit(const Bits& bits)
{
    for (const std::uint64_t w : bits) {
        if (w != 0) {
            return true;
        }
    }
    return false;
}

// Both vectors have the same length.
inline bool anyCommon(const Bits& a, const Bits& b)
{
    for (std::size_t w = 0; w < a.size(); ++w) {
        if ((a[w] & b[w]) != 0) {
            return true;
        }
    }
    return false;
}

// Calls f(index) for every bit set in both, in ascending order.
template <class F>
void forCommonBits(const Bits& a, const Bits& b, F&& f)
{
    for (std::size_t w = 0; w < a.size(); ++w) {
        std::uint64_t bits = a[w] & b[w];
        while (bits != 0) {
            const int bit = std::countr_zero(bits);
            bits &= bits - 1;
            f(static_cast<int>(w * 64) + bit);
        }
    }
}

}  // namespace rudodivo::routingbits
