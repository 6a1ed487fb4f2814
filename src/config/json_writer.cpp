#include "config/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace rudodivo {
namespace {

constexpr int indentWidth = 2;

void appendIndent(std::string& out, int depth)
{
    out.append(static_cast<std::size_t>(depth * indentWidth), ' ');
}

// The replacement character U+FFFD, written for ill-formed UTF-8.
constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence starting at `text[at]` (a
// non-ASCII lead byte), or 0 when the bytes there are ill-formed.
std::size_t wellFormedSequenceLength(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        secondLow = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        secondHigh = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        secondLow = lead == 0xF0 ? 0x90 : 0x80;
        secondHigh = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    if (byte(at + 1) < secondLow || byte(at + 1) > secondHigh) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

// Texts are written as well-formed UTF-8: an ill-formed byte becomes U+FFFD,
// so that a text that came in unchecked can never make the file unreadable.
void appendString(std::string& out, std::string_view text)
{
    static constexpr char hexDigits[] = "0123456789abcdef";
    out.push_back('"');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            const std::size_t length = wellFormedSequenceLength(text, i);
            if (length == 0) {
                out += replacementCharacter;
            } else {
                out.append(text.substr(i, length));
                i += length - 1;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                const auto byte = static_cast<unsigned char>(c);
                out += "\\u00";
                out.push_back(hexDigits[byte >> 4]);
                out.push_back(hexDigits[byte & 0x0F]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

template <class Number, class... Format>
void appendNumber(std::string& out, Number number, Format... format)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number, format...);
    out.append(buffer, result.ptr);
}

// Below this magnitude a whole number is written digit by digit (at most 21
// digits); the shortest form would use an exponent from 1e+05 on (a date
// of whole seconds would read "7e+08"), which is valid but hard to read.
constexpr double plainWholeNumberLimit = 1e21;

void appendFloat(std::string& out, double number)
{
    if (!std::isfinite(number)) {
        // Not representable in JSON; the readers never produce such values.
        out += "0";
        return;
    }
    if (std::trunc(number) == number && std::fabs(number) < plainWholeNumberLimit) {
        appendNumber(out, number, std::chars_format::fixed);
        return;
    }
    appendNumber(out, number);
}

void appendValue(std::string& out, const nlohmann::json& value, int depth)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
        out += "null";
        return;
    case nlohmann::json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case nlohmann::json::value_t::number_integer:
        appendNumber(out, value.get<std::int64_t>());
        return;
    case nlohmann::json::value_t::number_unsigned:
        appendNumber(out, value.get<std::uint64_t>());
        return;
    case nlohmann::json::value_t::number_float:
        appendFloat(out, value.get<double>());
        return;
    case nlohmann::json::value_t::string:
        appendString(out, value.get_ref<const std::string&>());
        return;
    case nlohmann::json::value_t::binary:
        out += "[]";
        return;
    case nlohmann::json::value_t::array: {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                out += ",\n";
            }
            first = false;
            appendIndent(out, depth + 1);
            appendValue(out, element, depth + 1);
        }
        out += "\n";
        appendIndent(out, depth);
        out += "]";
        return;
    }
    case nlohmann::json::value_t::object: {
        if (value.empty()) {
            out += "{}";
            return;
        }
        // nlohmann::json keeps object members in a std::map: ascending
        // byte order of the keys.
        out += "{\n";
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) {
                out += ",\n";
            }
            first = false;
            appendIndent(out, depth + 1);
            appendString(out, key);
            out += " : ";
            appendValue(out, member, depth + 1);
        }
        out += "\n";
        appendIndent(out, depth);
        out += "}";
        return;
    }
    }
}

}  // namespace

std::string writeConfigJson(const nlohmann::json& value)
{
    std::string out;
    appendValue(out, value, 0);
    return out;
}

}  // namespace rudodivo
