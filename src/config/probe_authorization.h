#pragma once

// Which readiness-probe tickets the server trusts: an optional part of the
// configuration. Decoding checks only presence and JSON types; the control
// plane checks the values when it takes the authorization into use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rudodivo {

struct ProbeAuthorization {
    // The audience an authorization without `audience` stands for.
    static constexpr std::string_view defaultAudience = "korvel-staging-readiness";

    std::int64_t v = 0;
    std::string roomID;
    std::string instanceID;
    std::int64_t generation = 0;
    std::int64_t revision = 0;
    std::string deliveryID;
    std::string publicKeyBase64;
    std::optional<std::string> audience;

    // `audience` when present (even empty), else the default audience.
    std::string effectiveAudience() const { return audience ? *audience : std::string(defaultAudience); }

    friend bool operator==(const ProbeAuthorization& a, const ProbeAuthorization& b);
};

}  // namespace rudodivo
