#pragma once

// JSON coding of the configuration's records, value by value. Writers
// produce nlohmann::json trees (writeConfigJson gives the byte form);
// readers follow the rules of the JSON member kit (base/json_members.h):
// a missing required member throws DecodingError naming the object's path,
// a null or mistyped one naming the member's path; an optional member that
// is missing or null reads as absent; unknown members are ignored; the
// lenient readers never fail on a bad value.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json_members.h"
#include "config/admin_config.h"
#include "config/allowed_groups.h"
#include "config/channel_config.h"
#include "config/channel_grant.h"
#include "config/channel_mode.h"
#include "config/feed_config.h"
#include "config/fleet_config_delivery.h"
#include "config/group_config.h"
#include "config/ifb_duck.h"
#include "config/probe_authorization.h"
#include "config/user_account.h"

namespace rudodivo::config_json {

// ---- Scalar readers ----------------------------------------------------

// Strict readers: throw DecodingError (path names the value). The
// scalar readers every document shares are in json_members.
ReferenceDate readDate(const nlohmann::json& value, const std::string& path);
ChannelColor readChannelColor(const nlohmann::json& value, const std::string& path);

// Lenient readers.
ChannelMode readChannelMode(const nlohmann::json& value, const std::string& path);    // fails only on a non-text
ChannelGrant readChannelGrant(const nlohmann::json& value, const std::string& path);  // fails only on a non-text
IFBDuck readIFBDuck(const nlohmann::json& value);                                     // never fails
AllowedGroups readAllowedGroups(const nlohmann::json& value);                         // never fails

// ---- Records -------------------------------------------------------------

using json_members::setOptional;

nlohmann::json toJson(const IFBDuck& duck);
nlohmann::json toJson(const AllowedGroups& groups);
nlohmann::json toJson(const ChannelConfig& channel);
nlohmann::json toJson(const GroupConfig& group);
nlohmann::json toJson(const FeedConfig& feed);
nlohmann::json toJson(const FleetConfigDelivery& delivery);
nlohmann::json toJson(const ProbeAuthorization& authorization);
nlohmann::json toJson(const UserAccount::PushDevice& device);
nlohmann::json toJson(const UserAccount& user);
nlohmann::json toJson(const AdminConfig& config);

ChannelConfig readChannelConfig(const nlohmann::json& value, const std::string& path);
GroupConfig readGroupConfig(const nlohmann::json& value, const std::string& path);
FeedConfig readFeedConfig(const nlohmann::json& value, const std::string& path);
FleetConfigDelivery readFleetConfigDelivery(const nlohmann::json& value, const std::string& path);
ProbeAuthorization readProbeAuthorization(const nlohmann::json& value, const std::string& path);
UserAccount::PushDevice readPushDevice(const nlohmann::json& value, const std::string& path);
UserAccount readUserAccount(const nlohmann::json& value, const std::string& path);
AdminConfig readAdminConfig(const nlohmann::json& value);

}  // namespace rudodivo::config_json
