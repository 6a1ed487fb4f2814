#pragma once

// One party-line channel. Field limits (label length, levels, device
// channel numbers) are applied by AdminConfig::clampToLimits() when a file
// is read, not by this record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/uuid.h"
#include "config/channel_color.h"
#include "config/channel_mode.h"
#include "config/ifb_duck.h"

namespace rudodivo {

struct ChannelConfig {
    // Characters kept of an abbreviation.
    static constexpr std::size_t maxAbbreviationLength = 5;

    Uuid id;
    std::string label;
    std::string abbreviation;
    ChannelColor color = ChannelColor::none;
    ChannelMode mode = ChannelMode::normal;
    std::optional<std::int64_t> inputNumber;
    std::int64_t inputLevelDB = 0;
    std::optional<std::int64_t> inputGateDB;
    std::optional<std::int64_t> outputNumber;
    std::int64_t outputLevelDB = 0;
    std::optional<std::int64_t> ifbInput;
    std::optional<std::string> ifbSourceUser;
    std::optional<Uuid> ifbSourceChannel;
    std::int64_t ifbLevelDB = 0;
    IFBDuck ifbDuck;
    bool inDucks = false;

    // All fields default-valued (nil id); decoding fills them as stored.
    ChannelConfig() = default;

    // Stores every value unchanged except the abbreviation, which is
    // stored as sanitizedAbbreviation(abbreviation).
    ChannelConfig(Uuid id, std::string label, std::string_view abbreviation, ChannelColor color, ChannelMode mode,
                  std::optional<std::int64_t> inputNumber, std::int64_t inputLevelDB,
                  std::optional<std::int64_t> inputGateDB, std::optional<std::int64_t> outputNumber,
                  std::int64_t outputLevelDB, std::optional<std::int64_t> ifbInput,
                  std::optional<std::string> ifbSourceUser, std::optional<Uuid> ifbSourceChannel,
                  std::int64_t ifbLevelDB, IFBDuck ifbDuck, bool inDucks);

    // Leading and trailing spaces and tabs removed, upper-cased (full
    // Unicode mapping, no locale), then cut to 5 characters.
    static std::string sanitizedAbbreviation(std::string_view abbreviation);

    friend bool operator==(const ChannelConfig& a, const ChannelConfig& b);
};

}  // namespace rudodivo
