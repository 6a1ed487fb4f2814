#pragma once

// The JSON member kit every JSON document of the system is read and written
// with (the configuration file, the bootstrap and presence documents).
//
// Readers follow one set of rules: a required member that is missing throws
// DecodingError (keyNotFound) naming the object's path and the key; a null or
// mistyped value throws naming the value's own path (valueNotFound,
// typeMismatch); an optional member that is missing or null reads as absent;
// unknown members are ignored. Paths look like "users[3].talk[1]"; the
// document itself is the empty path. Any thread; no state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/decoding_error.h"
#include "base/uuid.h"

namespace rudodivo::json_members {

// ---- Paths -------------------------------------------------------------------

std::string memberPath(const std::string& path, const char* key);
std::string elementPath(const std::string& path, std::size_t index);

// ---- Shapes ------------------------------------------------------------------

[[noreturn]] void throwTypeMismatch(const nlohmann::json& value, const std::string& path, const char* expected);
void requireObject(const nlohmann::json& value, const std::string& path);
void requireArray(const nlohmann::json& value, const std::string& path);

// The member when present, even when it holds null; throws keyNotFound at
// the object's path otherwise.
const nlohmann::json& requiredMember(const nlohmann::json& object, const char* key, const std::string& path);

// Reads a required member with `read(value, memberPath)`; a null member is a
// missing value (the reader reports it).
template <class Read>
auto readRequired(const nlohmann::json& object, const char* key, const std::string& path, Read read)
{
    return read(requiredMember(object, key, path), memberPath(path, key));
}

// Reads an optional member: missing or null reads as absent.
template <class Read>
auto readOptional(const nlohmann::json& object, const char* key, const std::string& path, Read read)
    -> std::optional<decltype(read(object, path))>
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    return read(*found, memberPath(path, key));
}

// Reads every element of an array with `read(element, elementPath)`.
template <class Element, class Read>
std::vector<Element> readList(const nlohmann::json& value, const std::string& path, Read read)
{
    requireArray(value, path);
    std::vector<Element> list;
    list.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        list.push_back(read(value[i], elementPath(path, i)));
    }
    return list;
}

// ---- Scalars -----------------------------------------------------------------

// The value as a 64-bit integer when it is a JSON number without a
// fractional part inside the 64-bit signed range; none otherwise.
std::optional<std::int64_t> integerValue(const nlohmann::json& value);

std::int64_t readInteger(const nlohmann::json& value, const std::string& path);
// A JSON integer in 0...2^64-1 (an integral float in range counts too).
std::uint64_t readUnsigned64(const nlohmann::json& value, const std::string& path);
bool readBool(const nlohmann::json& value, const std::string& path);
std::string readString(const nlohmann::json& value, const std::string& path);
Uuid readUuid(const nlohmann::json& value, const std::string& path);

std::vector<std::int64_t> readIntegerList(const nlohmann::json& value, const std::string& path);
std::vector<std::string> readStringList(const nlohmann::json& value, const std::string& path);

// ---- Writing -----------------------------------------------------------------

// Sets `key` only when the value is present: absent members are omitted.
template <class T>
void setOptional(nlohmann::json& object, const char* key, const std::optional<T>& value)
{
    if (value) {
        object[key] = *value;
    }
}
void setOptional(nlohmann::json& object, const char* key, const std::optional<Uuid>& value);

// Compact JSON without white space. Never throws: text that is not well-formed
// UTF-8 is written with U+FFFD in place of each bad byte.
std::string writeCompact(const nlohmann::json& value);

// ---- Parsing -----------------------------------------------------------------

// Parses bytes into a JSON tree; throws DecodingError (dataCorrupted) for
// text that is not JSON or nests deeper than 512 levels, without quoting the
// text (it may hold a password).
// `keep`, when given, is the parser's callback: a value it answers false for
// is left out of the tree (used to bound a list while it is read).
nlohmann::json parse(std::string_view bytes, const nlohmann::json::parser_callback_t& keep = nullptr);

}  // namespace rudodivo::json_members
