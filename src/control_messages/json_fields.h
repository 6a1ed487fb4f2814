#pragma once

// Small helpers shared by the control-plane JSON documents (bootstrap and
// presence): strict member readers that throw DecodingError naming the
// member's path, and the compact byte form these documents travel in.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/decoding_error.h"
#include "config/config_json.h"

namespace rudodivo::json_fields {

std::string memberPath(const std::string& path, const char* key);
std::string elementPath(const std::string& path, std::size_t index);

void requireObject(const nlohmann::json& value, const std::string& path);
void requireArray(const nlohmann::json& value, const std::string& path);

// A JSON integer in 0...2^64-1 (an integral float in range counts too).
std::uint64_t readUnsigned64(const nlohmann::json& value, const std::string& path);

// The member of a required key; throws keyNotFound when it is missing.
const nlohmann::json& requiredMember(const nlohmann::json& object, const char* key, const std::string& path);

// Reads a required member with `reader(value, path)`; a null member is a
// missing value (the reader reports it).
template <class Reader>
auto readRequired(const nlohmann::json& object, const char* key, const std::string& path, Reader reader)
{
    return reader(requiredMember(object, key, path), memberPath(path, key));
}

// Reads an optional member: missing or null reads as absent.
template <class Reader>
auto readOptional(const nlohmann::json& object, const char* key, const std::string& path, Reader reader)
    -> std::optional<decltype(reader(object, path))>
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    return reader(*found, memberPath(path, key));
}

// Reads every element of an array with `reader(element, elementPath)`.
template <class Element, class Reader>
std::vector<Element> readList(const nlohmann::json& value, const std::string& path, Reader reader)
{
    requireArray(value, path);
    std::vector<Element> list;
    list.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i)
        list.push_back(reader(value[i], elementPath(path, i)));
    return list;
}

std::vector<std::int64_t> readIntegerList(const nlohmann::json& value, const std::string& path);
std::vector<std::string> readStringList(const nlohmann::json& value, const std::string& path);

// Compact JSON without white space. Never throws: text that is not well-formed
// UTF-8 is written with U+FFFD in place of each bad byte.
std::string writeCompact(const nlohmann::json& value);

// Parses a received document; throws DecodingError (dataCorrupted) for bytes
// that are not JSON, without quoting them.
inline nlohmann::json parse(std::string_view bytes)
{
    return config_json::parseJson(bytes);
}

}  // namespace rudodivo::json_fields
