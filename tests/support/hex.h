/*
 * Turns hex text into bytes and bytes into lower-case hex, so tests can write and compare binary
 * data as strings.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rudodivo::testing {

// Spaces may stand between pairs, not within one; an unpaired last digit is dropped.
inline std::vector<uint8_t> fromHex(std::string_view hex)
{
    std::vector<uint8_t> bytes;
    auto nibble = [](char c) -> uint8_t {
        if (c >= '0' && c <= '9')
            return static_cast<uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f')
            return static_cast<uint8_t>(c - 'a' + 10);
        return static_cast<uint8_t>(c - 'A' + 10);
    };
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (hex[i] == ' ') {
            // Nets one step with the loop's += 2: from 2 to 1 to 3; at 0 the unsigned wrap still
            // lands on 1.
            --i;
            continue;
        }
        bytes.push_back(static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return bytes;
}

template <class Bytes>
std::string toHex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace rudodivo::testing
