#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control_messages/presence_entry.h"

namespace rudodivo {

// One message of the presence stream: a snapshot of the whole roster, a delta
// of the one entry that changed, or (with neither) a heartbeat.
struct PresenceMessage {
    uint64_t presenceSeq = 0;
    std::optional<std::vector<PresenceEntry>> snapshot{};  // roster order
    std::optional<PresenceEntry> delta{};
    std::optional<uint64_t> configEpoch{};                 // filled in by the control plane
    std::optional<std::vector<int64_t>> activeChannels{};  // likewise: channel indexes carrying talk

    bool isSnapshot() const noexcept { return snapshot.has_value(); }
    bool isDelta() const noexcept { return delta.has_value(); }
    bool isHeartbeat() const noexcept { return !snapshot && !delta; }

    friend bool operator==(const PresenceMessage&, const PresenceMessage&) = default;
};

// JSON: presenceSeq always, the other fields only when present; a heartbeat
// numbered 42 is {"presenceSeq":42}. Decoding throws DecodingError and yields
// no partial value.
nlohmann::json toJson(const PresenceMessage& message);
std::string encodePresenceMessage(const PresenceMessage& message);
PresenceMessage readPresenceMessage(const nlohmann::json& value);
PresenceMessage decodePresenceMessage(std::string_view bytes);

}  // namespace rudodivo
