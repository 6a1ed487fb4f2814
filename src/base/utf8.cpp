#include "base/utf8.h"

#include <cstddef>
#include <cstdint>

namespace rudodivo {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 when
// it is not one; `maximalInvalid` then holds how many bytes to replace by one
// U+FFFD (the maximal subpart, as the Unicode standard recommends).
std::size_t utf8SequenceLength(std::string_view bytes, std::size_t& maximalInvalid)
{
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const uint8_t lead = byte(0);
    maximalInvalid = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) {
            return 0;
        }
        const uint8_t b = byte(i);
        const uint8_t min = i == 1 ? low : 0x80;
        const uint8_t max = i == 1 ? high : 0xBF;
        if (b < min || b > max) {
            return 0;
        }
        maximalInvalid = i + 1;
    }
    return length;
}

}  // namespace

std::optional<char32_t> nextUtf8Scalar(std::string_view bytes, std::size_t& at)
{
    if (at >= bytes.size()) {
        return std::nullopt;
    }
    std::size_t invalid = 1;
    const std::size_t length = utf8SequenceLength(bytes.substr(at), invalid);
    if (length == 0) {
        return std::nullopt;
    }
    // The lead byte keeps 7, 5, 4 or 3 bits of the value; each following
    // byte its low 6.
    constexpr uint8_t leadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t scalar = static_cast<uint8_t>(bytes[at]) & leadBits[length];
    for (std::size_t i = 1; i < length; ++i) {
        scalar = (scalar << 6) | (static_cast<uint8_t>(bytes[at + i]) & 0x3F);
    }
    at += length;
    return scalar;
}

std::string repairedUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t invalid = 1;
        const std::size_t length = utf8SequenceLength(bytes, invalid);
        if (length == 0) {
            out += replacementCharacter;
            bytes.remove_prefix(invalid);
        } else {
            out.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        }
    }
    return out;
}

}  // namespace rudodivo
