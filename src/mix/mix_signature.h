#pragma once

// The 64-bit folding behind listening keys, bus keys and mix signatures:
// fold(h, v) = (h XOR v) * prime over 64-bit words, from the system's own
// basis. Values live for one tick in one process; they are never stored or
// sent.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/uuid.h"

namespace rudodivo::mixsignature {

inline constexpr std::uint64_t basis = 0x14650fb0739d0383ULL;
inline constexpr std::uint64_t prime = 1099511628211ULL;

// Tags that separate the sections of a signature.
inline constexpr std::uint64_t priorityVoicesTag = 1;
inline constexpr std::uint64_t normalVoicesTag = 2;
inline constexpr std::uint64_t privateCallersTag = 3;
inline constexpr std::uint64_t programsTag = 4;
inline constexpr std::uint64_t extraSourcesTag = 5;
inline constexpr std::uint64_t echoTag = 6;

constexpr std::uint64_t fold(std::uint64_t h, std::uint64_t v)
{
    return (h ^ v) * prime;
}

// The IEEE 754 bits of a gain, zero-extended.
inline std::uint64_t bits(float gain)
{
    return std::bit_cast<std::uint32_t>(gain);
}

inline std::uint64_t finalMix(std::uint64_t x)
{
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// Equal for equal names.
inline std::uint64_t nameHash(std::string_view name)
{
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : name) {
        h = (h ^ static_cast<unsigned char>(c)) * prime;
    }
    return finalMix(h ^ name.size());
}

// Equal for equal channel ids.
inline std::uint64_t channelHash(const Uuid& channel)
{
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::memcpy(&high, channel.bytes().data(), sizeof high);
    std::memcpy(&low, channel.bytes().data() + sizeof high, sizeof low);
    return finalMix(high ^ finalMix(low ^ 0x5bd1e9955bd1e995ULL));
}

}  // namespace rudodivo::mixsignature
