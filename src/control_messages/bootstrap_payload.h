#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a console receives from the control plane right after it has
// authenticated: the server's name, media port and protocol version, the
// user's role, display name and locks, the channels and groups the user may
// use, talk and listen grants, permitted program feeds, the configuration
// epoch and, for an administrator only, the crew's credentials.
//
// JSON: an object per record with the field names as keys; absent optional
// fields are omitted (never null); an empty console slot is null. Decoding
// wants every required key with the right JSON type and checks nothing else;
// unknown keys are ignored.
//
// There is deliberately no text or stream form of a payload: an
// administrator's payload holds passwords. The JSON only ever goes out sealed.
namespace rudodivo {

struct BootstrapPayload {
    // The control-plane protocol version of this system.
    static constexpr int64_t currentProtocolVersion = 3;

    struct Channel {
        std::string id{};  // lower-case hyphenated UUID
        std::string label{};
        std::string abbreviation{};
        std::optional<std::string> colorHex{};  // "#" and hex digits; absent without a colour
        std::string mode{};                     // "normal", "priority" or "listenOnly"

        friend bool operator==(const Channel&, const Channel&) = default;
    };

    struct Group {
        std::string id{};  // lower-case hyphenated UUID
        std::string name{};
        std::vector<std::optional<int64_t>> slots{};  // position in `channels`, or an empty slot

        friend bool operator==(const Group&, const Group&) = default;
    };

    struct CrewCredential {
        std::string username{};
        std::string password{};

        friend bool operator==(const CrewCredential&, const CrewCredential&) = default;
    };

    int64_t protocolVersion = currentProtocolVersion;
    std::string serverName{};
    int64_t mediaPort = 0;
    std::string role{};  // "ADMIN" or "OPERATOR"
    std::string displayName{};
    bool channelsLocked = false;
    bool settingsLocked = false;
    std::vector<Channel> channels{};
    std::vector<Group> groups{};
    std::optional<int64_t> startupGroupIndex{};  // position in `groups`
    std::vector<int64_t> adminGroupIndexes{};    // per group: its position in the configuration's groups
    std::vector<int64_t> talkAllowed{};          // positions in `channels`
    std::vector<int64_t> listenAllowed{};        // positions in `channels`
    std::vector<int64_t> allowedFeeds{};
    std::optional<int64_t> defaultFeed{};
    std::optional<std::vector<std::string>> allowedFeedNames{};  // one per `allowedFeeds` element
    std::optional<uint64_t> configEpoch{};
    std::optional<std::vector<CrewCredential>> crewCredentials{};  // administrators only

    friend bool operator==(const BootstrapPayload&, const BootstrapPayload&) = default;
};

nlohmann::json toJson(const BootstrapPayload::Channel& channel);
nlohmann::json toJson(const BootstrapPayload::Group& group);
nlohmann::json toJson(const BootstrapPayload::CrewCredential& credential);
nlohmann::json toJson(const BootstrapPayload& payload);

// The compact JSON bytes of the payload. Never fails.
std::string encodeBootstrapPayload(const BootstrapPayload& payload);

// Readers of the JSON form; throw DecodingError (naming the member's path,
// never quoting a value) and yield no partial value.
BootstrapPayload::Channel readBootstrapChannel(const nlohmann::json& value, const std::string& path);
BootstrapPayload::Group readBootstrapGroup(const nlohmann::json& value, const std::string& path);
BootstrapPayload::CrewCredential readCrewCredential(const nlohmann::json& value, const std::string& path);
BootstrapPayload readBootstrapPayload(const nlohmann::json& value);
BootstrapPayload decodeBootstrapPayload(std::string_view bytes);

}  // namespace rudodivo
