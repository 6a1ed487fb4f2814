/*
 * Converts a candidate to a JSON object and back, answering malformed input with an empty result.
 */
#include "link_transport/direct_candidate.h"

#include <nlohmann/json.hpp>

namespace rudodivo::link {

nlohmann::json DirectCandidate::toJSON() const
{
    return nlohmann::json{{"type", type}, {"host", host}, {"port", port}};
}

std::optional<DirectCandidate> DirectCandidate::fromJSON(const nlohmann::json& json)
{
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto type = json.find("type");
    const auto host = json.find("host");
    const auto port = json.find("port");
    // The presence tests come first so that no end iterator is read. The number tests turn away
    // -1, 80.5 and 65536, the last of which would become 0 when narrowed to 16 bits.
    if (type == json.end() || host == json.end() || port == json.end() || !type->is_string() || !host->is_string() ||
        !port->is_number_unsigned() || port->get<uint64_t>() > 65535) {
        return std::nullopt;
    }
    return DirectCandidate{type->get<std::string>(), host->get<std::string>(), port->get<uint16_t>()};
}

}  // namespace rudodivo::link
