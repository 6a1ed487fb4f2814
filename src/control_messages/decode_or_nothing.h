#pragma once

// Decoding of a received JSON object where every failure reads the same:
// nothing, without a reason (the bytes may hold a secret, so no reason is
// reported or logged).

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>

#include "base/decoding_error.h"
#include "base/json_members.h"

namespace rudodivo {

// `read(object)` of the parsed bytes; nothing when they are not JSON, not an
// object, or `read` throws DecodingError (a member missing or mistyped).
template <class Read>
auto decodeObjectOrNothing(std::span<const uint8_t> bytes, Read read) -> std::optional<decltype(read(nlohmann::json()))>
{
    try {
        const nlohmann::json value =
            json_members::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (!value.is_object()) {
            return std::nullopt;
        }
        return read(value);
    } catch (const DecodingError&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace rudodivo
