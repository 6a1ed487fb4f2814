/*
 * Turns JSON text into a tree, and single tree values into C++ types. Text enters through parse,
 * which measures nesting before it lets the library build anything; the readers then check a
 * value's kind first and convert it second. Callers pass down a path that grows by one member or
 * element per level, so a DecodingError thrown deep in a document names the value at fault.
 * Nothing is kept between calls.
 */
#include "base/json_members.h"

#include <cmath>
#include <limits>

namespace rudodivo::json_members {
namespace {

using json = nlohmann::json;
using Kind = DecodingError::Kind;

// 2^63 as a double: the first value past the 64-bit signed range.
constexpr double int64RangeEnd = 9223372036854775808.0;
// 2^64 as a double: the first value past the unsigned 64-bit range.
constexpr double uint64RangeEnd = 18446744073709551616.0;

// The phrases carry their article because throwTypeMismatch puts them straight after "found ". The
// library's three number kinds read as one, since JSON itself has a single number type.
const char* typeName(const json& value)
{
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        return "a number";
    case json::value_t::string:
        return "a string";
    case json::value_t::array:
        return "an array";
    case json::value_t::object:
        return "an object";
    default:
        return "an unsupported value";
    }
}

// Arrays and objects nest at most this deep; the configuration document, the
// deepest we read, needs six levels. Deeper input is refused before a tree is
// built for it (a 16 MiB file of brackets would otherwise cost hundreds of
// megabytes).
constexpr std::size_t maxNestingDepth = 512;

// One pass over the raw bytes that allocates nothing. It only counts depth: "[}" passes here and
// is left for the parser to refuse. 512 opening brackets in a row pass; the 513th returns true.
bool exceedsNestingLimit(std::string_view bytes)
{
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : bytes) {
        // Brackets inside a string are text, so the document "[[[" in quotes keeps depth 0.
        if (inString) {
            // An escaped quote must not end the string. In "a\\" the first backslash escapes the
            // second, so the quote after them does close it.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > maxNestingDepth) {
                return true;
            }
            break;
        case ']':
        case '}':
            // An unmatched closer must not wrap the unsigned count below zero.
            if (depth > 0) {
                --depth;
            }
            break;
        default:
            break;
        }
    }
    return false;
}

}  // namespace

// No dot leads at the root: "" and "users" give "users", while "users[3]" and "talk" give
// "users[3].talk".
std::string memberPath(const std::string& path, const char* key)
{
    return path.empty() ? std::string(key) : path + "." + key;
}

std::string elementPath(const std::string& path, std::size_t index)
{
    return path + "[" + std::to_string(index) + "]";
}

void throwTypeMismatch(const json& value, const std::string& path, const char* expected)
{
    if (value.is_null()) {
        throw DecodingError(Kind::valueNotFound, path, std::string("expected ") + expected + ", found null");
    }
    throw DecodingError(Kind::typeMismatch, path, std::string("expected ") + expected + ", found " + typeName(value));
}

void requireObject(const json& value, const std::string& path)
{
    if (!value.is_object()) {
        throwTypeMismatch(value, path, "an object");
    }
}

void requireArray(const json& value, const std::string& path)
{
    if (!value.is_array()) {
        throwTypeMismatch(value, path, "an array");
    }
}

// The result refers into `object` and lives no longer than that tree. Call requireObject first:
// find() on a value that is not an object finds nothing, which would be reported as a missing key.
const json& requiredMember(const json& object, const char* key, const std::string& path)
{
    const auto found = object.find(key);
    if (found == object.end()) {
        throw DecodingError(Kind::keyNotFound, path, std::string("missing required member \"") + key + "\"");
    }
    return *found;
}

std::optional<std::int64_t> integerValue(const json& value)
{
    switch (value.type()) {
    case json::value_t::number_integer:
        return value.get<std::int64_t>();
    case json::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        // 2^63 and above would turn negative in the cast below.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    case json::value_t::number_float: {
        const double number = value.get<double>();
        // The range test must precede the cast, which is undefined for a double outside the target
        // type. -2^63 is itself a valid value, so the lower bound is inclusive; 2^63 is not, so
        // the upper one is exclusive. 1e3 gives 1000, 1.5 gives none.
        if (!std::isfinite(number) || std::trunc(number) != number || number < -int64RangeEnd ||
            number >= int64RangeEnd) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    default:
        return std::nullopt;
    }
}

std::int64_t readInteger(const json& value, const std::string& path)
{
    // integerValue answers none both for a string and for 1.5; testing the kind first keeps the
    // former a typeMismatch and the latter dataCorrupted.
    if (!value.is_number()) {
        throwTypeMismatch(value, path, "an integer");
    }
    const auto number = integerValue(value);
    if (!number) {
        throw DecodingError(Kind::dataCorrupted, path, "number is not an integer in the 64-bit range");
    }
    return *number;
}

std::uint64_t readUnsigned64(const json& value, const std::string& path)
{
    switch (value.type()) {
    case json::value_t::number_unsigned:
        return value.get<std::uint64_t>();
    case json::value_t::number_integer: {
        const auto number = value.get<std::int64_t>();
        if (number >= 0) {
            return static_cast<std::uint64_t>(number);
        }
        break;
    }
    case json::value_t::number_float: {
        const double number = value.get<double>();
        if (std::isfinite(number) && std::trunc(number) == number && number >= 0 && number < uint64RangeEnd) {
            return static_cast<std::uint64_t>(number);
        }
        break;
    }
    default:
        throwTypeMismatch(value, path, "an unsigned integer");
    }
    // Reached by numbers of the right kind but wrong value, such as -1, 0.5 or 2^64.
    throw DecodingError(Kind::dataCorrupted, path, "number is not an integer in the unsigned 64-bit range");
}

bool readBool(const json& value, const std::string& path)
{
    if (!value.is_boolean()) {
        throwTypeMismatch(value, path, "a boolean");
    }
    return value.get<bool>();
}

std::string readString(const json& value, const std::string& path)
{
    if (!value.is_string()) {
        throwTypeMismatch(value, path, "a string");
    }
    return value.get<std::string>();
}

Uuid readUuid(const json& value, const std::string& path)
{
    if (!value.is_string()) {
        throwTypeMismatch(value, path, "a UUID string");
    }
    const auto id = Uuid::fromString(value.get_ref<const std::string&>());
    if (!id) {
        throw DecodingError(Kind::dataCorrupted, path, "invalid UUID string");
    }
    return *id;
}

// The first bad element throws, so no partial list is returned; under "talk" a bad second element
// is reported at "talk[1]".
std::vector<std::int64_t> readIntegerList(const json& value, const std::string& path)
{
    return readList<std::int64_t>(value, path, readInteger);
}

std::vector<std::string> readStringList(const json& value, const std::string& path)
{
    return readList<std::string>(value, path, readString);
}

// Overload resolution prefers this over the equally matching template, so a Uuid is stored as text
// that readUuid accepts.
void setOptional(json& object, const char* key, const std::optional<Uuid>& value)
{
    if (value) {
        object[key] = value->uuidString();
    }
}

std::string writeCompact(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json parse(std::string_view bytes, const json::parser_callback_t& keep)
{
    if (exceedsNestingLimit(bytes)) {
        throw DecodingError(Kind::dataCorrupted, {},
                            "The given data was not valid JSON (more than " + std::to_string(maxNestingDepth) +
                                " nested arrays or objects)");
    }
    try {
        return json::parse(bytes.begin(), bytes.end(), keep);
    } catch (const json::parse_error& error) {
        // The parser's own message quotes the text around the fault, which
        // may be a password: report the position only.
        throw DecodingError(Kind::dataCorrupted, {},
                            "The given data was not valid JSON (error at byte " + std::to_string(error.byte) + ")");
    } catch (const json::exception&) {
        // Must follow the parse_error handler, whose type derives from this one. It takes the
        // library's other failures, such as a number too large for a double (1e400), which carry
        // no byte position.
        throw DecodingError(Kind::dataCorrupted, {}, "The given data was not valid JSON");
    }
}

}  // namespace rudodivo::json_members
