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

void appendString(std::string& out, std::string_view text)
{
    static constexpr char hexDigits[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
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

template <class Number>
void appendNumber(std::string& out, Number number)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr);
}

void appendFloat(std::string& out, double number)
{
    if (!std::isfinite(number)) {
        // Not representable in JSON; the readers never produce such values.
        out += "0";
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

} // namespace

std::string writeConfigJson(const nlohmann::json& value)
{
    std::string out;
    appendValue(out, value, 0);
    return out;
}

} // namespace rudodivo
