#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace rudodivo::link {

// One way to reach a link transport: a type ("udp" is the only one the
// transport makes and accepts), a host and a port. JSON keys "type", "host",
// "port"; decoding needs all three and ignores others.
struct DirectCandidate {
    std::string type;
    std::string host;
    uint16_t port = 0;

    static constexpr const char* udpType = "udp";

    nlohmann::json toJSON() const;
    static std::optional<DirectCandidate> fromJSON(const nlohmann::json& json);

    friend bool operator==(const DirectCandidate&, const DirectCandidate&) = default;
};

}  // namespace rudodivo::link
