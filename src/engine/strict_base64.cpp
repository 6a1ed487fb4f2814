/*
 * Encodes bytes as padded Base64 text and decodes them back, reading the alphabet string directly
 * one way and a reverse table built from it at compile time the other. The decoder gathers 6-bit
 * values in a small bit buffer and gives up with nullopt at the first rule broken, so no partial
 * output reaches the caller. URL-safe text is rewritten into the standard form and then passes
 * through the same decoder.
 */
#include "engine/strict_base64.h"

#include <array>

namespace rudodivo {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> makeDecodeTable() {
    std::array<uint8_t, 256> table{};
    for (auto& entry : table) entry = kInvalid;
    for (size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    return table;
}

constexpr std::array<uint8_t, 256> kDecodeTable = makeDecodeTable();

}  // namespace

std::string StrictBase64::encode(std::span<const uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    // The second character holds the byte's last 2 bits followed by 4 zero bits: 0x4D becomes
    // "TQ==".
    if (rest == 1) {
        const uint32_t v = uint32_t{bytes[i]} << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::vector<uint8_t>> StrictBase64::decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = 1;
    if (text.size() >= 2 && text[text.size() - 2] == '=') {
        if (padding == 0) return std::nullopt;  // "=" followed by a data character
        padding = 2;
    }
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    const size_t dataChars = text.size() - padding;
    uint32_t buffer = 0;
    int bits = 0;
    for (size_t i = 0; i < dataChars; ++i) {
        const uint8_t value = kDecodeTable[static_cast<uint8_t>(text[i])];
        if (value == kInvalid) return std::nullopt;  // also a "=" before the end
        buffer = (buffer << 6) | value;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(buffer >> bits));
            // Drops the bits just written, so that after the loop only unused bits remain. "TQ=="
            // leaves 0, while "TR==" leaves 1 and is refused.
            buffer &= (1u << bits) - 1u;
        }
    }
    // The bits left over before the padding carry no data and must be zero.
    if (buffer != 0) return std::nullopt;
    return out;
}

std::optional<std::vector<uint8_t>> StrictBase64::decodeUrlSafe(std::string_view text) {
    // A length one above a multiple of 4 gets three "=" here, and decode refuses it because the
    // first of them stands among the data characters.
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (standard.size() % 4 != 0) standard += '=';
    return decode(standard);
}

}  // namespace rudodivo
