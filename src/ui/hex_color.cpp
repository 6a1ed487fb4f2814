/*
 * Reads a colour text as a number and splits that into red, green and blue. The text loses its
 * outer hashes and one sign, and what is left has to be hexadecimal digits throughout; each
 * failure gives 0, hence black. "#DD5C5C" becomes 0xDD5C5C and then 221, 92, 92.
 */
#include "ui/hex_color.h"

#include <charconv>

namespace rudodivo::ui {

namespace {

// The result is a view into `text`, empty when that holds nothing but hashes.
std::string_view trimmedHashes(std::string_view text)
{
    const auto first = text.find_first_not_of('#');
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of('#');
    return text.substr(first, last - first + 1);
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool allHexDigits(std::string_view digits)
{
    if (digits.empty())
        return false;
    for (char c : digits) {
        if (!isHexDigit(c))
            return false;
    }
    return true;
}

}  // namespace

std::uint64_t hexColorValue(std::string_view text)
{
    std::string_view digits = trimmedHashes(text);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Also turns away a lone sign or a second one, as in "+-5".
    if (!allHexDigits(digits))
        return 0;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    // With only digits left, this catches overflow: a number above 64 bits gives 0, not its low
    // bits.
    if (error != std::errc() || end != digits.data() + digits.size())
        return 0;
    // A minus sign is only readable in front of a zero.
    return negative ? 0 : value;
}

QColor colorFromHex(std::string_view text)
{
    const std::uint64_t value = hexColorValue(text);
    // "FF102030" gives 0x10, 0x20, 0x30: the masks drop everything above the low 24 bits.
    return QColor(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
}

}  // namespace rudodivo::ui
