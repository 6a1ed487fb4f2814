/*
 * Converts bytes to Base64 text and back for two alphabets that differ only in their last two
 * characters. The public functions merely choose the alphabet or table and the padding; encode()
 * and decode() do the work. The decode tables are computed at compile time from the strings
 * encode() uses, so both directions agree. decode() checks length and padding first, then the
 * characters, then the leftover bits, and gives up at the first failure.
 */
#include "base/base64.h"

#include <array>

namespace rudodivo {
namespace {

constexpr char standardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char urlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Outside the range of real values, 0 to 63.
constexpr uint8_t invalid = 0xFF;

using DecodeTable = std::array<uint8_t, 256>;

// Inverts an alphabet: the entry at a character's code is its position, so 'A' gives 0 and 'b'
// gives 27.
constexpr DecodeTable makeTable(const char* alphabet)
{
    DecodeTable table{};
    for (auto& entry : table)
        entry = invalid;
    for (uint8_t i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(alphabet[i])] = i;
    return table;
}

constexpr DecodeTable standardTable = makeTable(standardAlphabet);
constexpr DecodeTable urlTable = makeTable(urlAlphabet);

std::string encode(std::span<const uint8_t> bytes, const char* alphabet, bool pad)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += alphabet[group >> 6 & 63];
        out += alphabet[group & 63];
    }
    const size_t rest = bytes.size() - i;
    // One byte fills two characters, the second ending in four zero bits: 0x4D gives 19 and 16,
    // "TQ".
    if (rest == 1) {
        const uint32_t group = uint32_t{bytes[i]} << 16;
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        if (pad)
            out += "==";
    } else if (rest == 2) {
        const uint32_t group = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8;
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += alphabet[group >> 6 & 63];
        if (pad)
            out += '=';
    }
    return out;
}

std::optional<std::vector<uint8_t>> decode(std::string_view text, const DecodeTable& table, bool padded)
{
    size_t dataChars = text.size();
    if (padded) {
        if (text.size() % 4 != 0)
            return std::nullopt;
        // At most two "=" are dropped. A third stays among the data and fails the table look-up,
        // as does any "=" in unpadded text.
        if (dataChars > 0 && text[dataChars - 1] == '=')
            --dataChars;
        if (dataChars > 0 && text[dataChars - 1] == '=')
            --dataChars;
    }
    // A final group of one character cannot hold a whole byte.
    if (dataChars % 4 == 1)
        return std::nullopt;
    // Padded text must pad exactly the missing characters of the final group.
    if (padded && (text.size() - dataChars) != (4 - dataChars % 4) % 4)
        return std::nullopt;

    std::vector<uint8_t> out;
    out.reserve(dataChars / 4 * 3 + 2);
    uint32_t accumulator = 0;
    int bits = 0;
    for (size_t i = 0; i < dataChars; ++i) {
        const uint8_t value = table[static_cast<uint8_t>(text[i])];
        if (value == invalid)
            return std::nullopt;
        // At most 12 low bits are still pending here, so the mask drops only bits already written
        // out.
        accumulator = (accumulator << 6 | value) & 0xFFFFFF;
        bits += 6;
        // For "TQ" the count goes 6, 12, then 4 after one byte. Those four bits are tested after
        // the loop: zero here, but 0001 for "TR", which is refused.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(accumulator >> bits));
        }
    }
    // The bits left over after the last whole byte must be zero.
    if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    return out;
}

}  // namespace

std::string base64Encode(std::span<const uint8_t> bytes)
{
    return encode(bytes, standardAlphabet, true);
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text)
{
    return decode(text, standardTable, true);
}

std::string base64UrlEncode(std::span<const uint8_t> bytes, Base64Padding padding)
{
    return encode(bytes, urlAlphabet, padding == Base64Padding::present);
}

std::optional<std::vector<uint8_t>> base64UrlDecode(std::string_view text, Base64Padding padding)
{
    return decode(text, urlTable, padding == Base64Padding::present);
}

}  // namespace rudodivo
