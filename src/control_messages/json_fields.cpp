/*
 * Supplies the checks and path texts that strict JSON decoding is built from. A reader takes a
 * value together with the path that led to it, so an error can name the exact place, such as
 * snapshot[2].username. Values of the wrong type go through one throwing helper, which reports
 * null apart from other types. A number that has the right type but does not fit is reported as
 * corrupted data instead.
 */
#include "control_messages/json_fields.h"

#include <cmath>

namespace rudodivo::json_fields {
namespace {

using json = nlohmann::json;
using Kind = DecodingError::Kind;

// 2^64 as a double: the first value past the unsigned 64-bit range.
constexpr double uint64RangeEnd = 18446744073709551616.0;

[[noreturn]] void throwMismatch(const json& value, const std::string& path, const char* expected)
{
    if (value.is_null()) {
        throw DecodingError(Kind::valueNotFound, path, std::string("expected ") + expected + ", found null");
    }
    throw DecodingError(Kind::typeMismatch, path, std::string("expected ") + expected + ", found another type");
}

}  // namespace

std::string memberPath(const std::string& path, const char* key)
{
    // An empty path stands for the document's root, so the key "delta" gives "delta" there,
    // without a leading dot.
    return path.empty() ? std::string(key) : path + "." + key;
}

std::string elementPath(const std::string& path, std::size_t index)
{
    return path + "[" + std::to_string(index) + "]";
}

void requireObject(const json& value, const std::string& path)
{
    if (!value.is_object())
        throwMismatch(value, path, "an object");
}

void requireArray(const json& value, const std::string& path)
{
    if (!value.is_array())
        throwMismatch(value, path, "an array");
}

std::uint64_t readUnsigned64(const json& value, const std::string& path)
{
    switch (value.type()) {
    case json::value_t::number_unsigned:
        return value.get<std::uint64_t>();
    // A value built in code from a signed integer keeps this type even when it is not negative, so
    // 5 can arrive here. A negative number leaves the switch for the range error.
    case json::value_t::number_integer: {
        const auto number = value.get<std::int64_t>();
        if (number >= 0)
            return static_cast<std::uint64_t>(number);
        break;
    }
    case json::value_t::number_float: {
        const double number = value.get<double>();
        // The upper bound is strict because 2^64 is itself a double and converting it would be
        // undefined. 3.0 is read as 3, while 3.5 and -1.0 end in the range error.
        if (std::isfinite(number) && std::trunc(number) == number && number >= 0 && number < uint64RangeEnd) {
            return static_cast<std::uint64_t>(number);
        }
        break;
    }
    default:
        throwMismatch(value, path, "an unsigned integer");
    }
    throw DecodingError(Kind::dataCorrupted, path, "number is not an integer in the unsigned 64-bit range");
}

const json& requiredMember(const json& object, const char* key, const std::string& path)
{
    // Checked first because find on a value that is no object gives end, and a wrong type would
    // then be reported as a missing key.
    requireObject(object, path);
    const auto found = object.find(key);
    if (found == object.end()) {
        throw DecodingError(Kind::keyNotFound, memberPath(path, key), std::string("no value for key \"") + key + "\"");
    }
    return *found;
}

std::vector<std::int64_t> readIntegerList(const json& value, const std::string& path)
{
    return readList<std::int64_t>(value, path, config_json::readInteger);
}

std::vector<std::string> readStringList(const json& value, const std::string& path)
{
    return readList<std::string>(value, path, config_json::readString);
}

std::string writeCompact(const json& value)
{
    // The default error handler would throw on text that is not well-formed UTF-8.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace rudodivo::json_fields
