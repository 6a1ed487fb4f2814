/*
 * Turns a media server event into its case name, a one-line description and a JSON object, and
 * picks out the sender of an admin request. The three text forms share one path: eventName(),
 * describe() and eventJSON() each call render(), which visits the variant with Forms; the overload
 * for the active case fills the line and the JSON members side by side and returns the name.
 * Nothing is kept between calls, so each call renders the event anew. adminCommandOrigin() takes
 * no part in this and tests the variant itself.
 */
#include "server/media_server_event.h"

#include <nlohmann/json.hpp>

#include "engine/describe_line.h"

namespace rudodivo {
namespace {

using nlohmann::json;

constexpr const char* redactedText = "<redacted>";

// Writes the channel map for the line: with "anna" and "ben" on channel A and "carl" on B it gives
// [A: {"anna", "ben"}, B: {"carl"}], and an empty map gives []. Map and set are both ordered, so
// equal maps give equal texts.
std::string talkersText(const ServerEvent::ChannelTalkers& talkers)
{
    std::string out = "[";
    bool firstChannel = true;
    for (const auto& [channel, users] : talkers) {
        out += (firstChannel ? "" : ", ") + channel.uuidString() + ": {";
        firstChannel = false;
        bool firstUser = true;
        for (const auto& user : users) {
            out += (firstUser ? "\"" : ", \"") + user + "\"";
            firstUser = false;
        }
        out += "}";
    }
    return out + "]";
}

json originJSON(const std::string& username, uint64_t sessionID)
{
    return json{{"username", username}, {"sessionID", sessionID}};
}

// Each case once: its name, its line and its JSON members.
struct Forms {
    // std::visit needs an overload for each case of MediaServerEvent, so a case added to the
    // variant without one does not compile. The calls on line set the order of the fields in the
    // text; the order of the assignments to j does not matter, since nlohmann::json sorts its keys
    // by default.
    std::string operator()(const ServerEvent::SessionStarted& e, DescribeLine& line, json& j) const
    {
        line.text("user", e.user).number("sessionID", e.sessionID);
        j["user"] = e.user;
        j["sessionID"] = e.sessionID;
        return "sessionStarted";
    }
    std::string operator()(const ServerEvent::SessionEnded& e, DescribeLine& line, json& j) const
    {
        line.text("user", e.user).number("sessionID", e.sessionID).text("reason", e.reason);
        j["user"] = e.user;
        j["sessionID"] = e.sessionID;
        j["reason"] = e.reason;
        return "sessionEnded";
    }
    std::string operator()(const ServerEvent::LoginRejected& e, DescribeLine& line, json& j) const
    {
        line.text("username", e.username).text("reason", e.reason);
        j["username"] = e.username;
        j["reason"] = e.reason;
        return "loginRejected";
    }
    std::string operator()(const ServerEvent::TalkChanged& e, DescribeLine& line, json& j) const
    {
        line.text("user", e.user).flag("talking", e.talking);
        j["user"] = e.user;
        j["talking"] = e.talking;
        return "talkChanged";
    }
    std::string operator()(const ServerEvent::ActiveChannelsChanged& e, DescribeLine& line, json& j) const
    {
        line.raw("talkers", talkersText(e.talkers));
        // Starts as an object so that an empty map comes out as {} and not as null; each set of
        // users becomes a sorted array.
        json channels = json::object();
        for (const auto& [channel, users] : e.talkers)
            channels[channel.uuidString()] = users;
        j["talkers"] = std::move(channels);
        return "activeChannelsChanged";
    }
    std::string operator()(const ServerEvent::AdminUnlatchAll& e, DescribeLine& line, json& j) const
    {
        return adminOrigin("adminUnlatchAll", e.origin, line, j);
    }
    std::string operator()(const ServerEvent::AdminAlertAll& e, DescribeLine& line, json& j) const
    {
        return adminOrigin("adminAlertAll", e.origin, line, j);
    }
    std::string operator()(const ServerEvent::AdminUserConfig& e, DescribeLine& line, json& j) const
    {
        line.text("target", e.target)
            .number("command", MediaDispatcher::rawValue(e.command))
            .number("param", e.param)
            .origin(e.origin.username, e.origin.sessionID);
        j["target"] = e.target;
        // The same raw number as in the line, so that both forms of one event can be matched.
        j["command"] = MediaDispatcher::rawValue(e.command);
        j["param"] = e.param;
        j["origin"] = originJSON(e.origin.username, e.origin.sessionID);
        return "adminUserConfig";
    }
    std::string operator()(const ServerEvent::AdminUserPassword& e, DescribeLine& line, json& j) const
    {
        // e.password is not read in this overload: both forms get a fixed text, so neither shows
        // even the password's length.
        line.text("target", e.target).redacted("password").origin(e.origin.username, e.origin.sessionID);
        j["target"] = e.target;
        j["password"] = redactedText;
        j["origin"] = originJSON(e.origin.username, e.origin.sessionID);
        return "adminUserPassword";
    }
    std::string operator()(const ServerEvent::AdminCommandRefused& e, DescribeLine& line, json& j) const
    {
        line.text("user", e.user);
        j["user"] = e.user;
        return "adminCommandRefused";
    }
    std::string operator()(const ServerEvent::MediaAliveChanged& e, DescribeLine& line, json& j) const
    {
        line.text("user", e.user).flag("alive", e.alive);
        j["user"] = e.user;
        j["alive"] = e.alive;
        return "mediaAliveChanged";
    }
    std::string operator()(const ServerEvent::PushTokenRegistered& e, DescribeLine& line, json& j) const
    {
        line.origin(e.origin.username, e.origin.sessionID)
            .number("platform", MediaDispatcher::rawValue(e.platform))
            .text("token", e.token);
        j["origin"] = originJSON(e.origin.username, e.origin.sessionID);
        j["platform"] = MediaDispatcher::rawValue(e.platform);
        j["token"] = e.token;
        return "pushTokenRegistered";
    }
    std::string operator()(const ServerEvent::AlertOfflineUser& e, DescribeLine& line, json& j) const
    {
        line.text("target", e.target).origin(e.origin.username, e.origin.sessionID);
        j["target"] = e.target;
        j["origin"] = originJSON(e.origin.username, e.origin.sessionID);
        return "alertOfflineUser";
    }
    std::string operator()(const ServerEvent::AlertRateLimited& e, DescribeLine& line, json& j) const
    {
        line.text("target", e.target).text("by", e.by);
        j["target"] = e.target;
        j["by"] = e.by;
        return "alertRateLimited";
    }

    // Shared by the admin cases whose only payload is their sender; the name is handed through as
    // the overload's result.
    static std::string adminOrigin(const char* name, const AdminCommandOrigin& origin, DescribeLine& line, json& j)
    {
        line.origin(origin.username, origin.sessionID);
        j["origin"] = originJSON(origin.username, origin.sessionID);
        return name;
    }
};

// All three forms of one event, built in a single visit; each public function takes the one it
// needs.
struct Rendered {
    std::string name;
    std::string line;
    json members;
};

Rendered render(const MediaServerEvent& event)
{
    // The line's name is known only after the visit; build the fields with a
    // placeholder and put the name in front.
    DescribeLine fields("");
    // Must be an object, as eventJSON() passes it to update(), which throws for any other JSON
    // type.
    json members = json::object();
    std::string name = std::visit([&](const auto& e) { return Forms{}(e, fields, members); }, event);
    return {name, name + fields.done(), std::move(members)};
}

}  // namespace

// Returns a copy, so the result may outlive the event. A new admin case has to be added here by
// hand: without a test of its own it compiles and yields nullopt.
std::optional<AdminCommandOrigin> adminCommandOrigin(const MediaServerEvent& event)
{
    if (const auto* e = std::get_if<ServerEvent::AdminUnlatchAll>(&event))
        return e->origin;
    if (const auto* e = std::get_if<ServerEvent::AdminAlertAll>(&event))
        return e->origin;
    if (const auto* e = std::get_if<ServerEvent::AdminUserConfig>(&event))
        return e->origin;
    if (const auto* e = std::get_if<ServerEvent::AdminUserPassword>(&event))
        return e->origin;
    return std::nullopt;
}

// Builds the line and the JSON members too and drops them, so it costs as much as a full
// rendering.
std::string eventName(const MediaServerEvent& event)
{
    return render(event).name;
}

std::string describe(const MediaServerEvent& event)
{
    return render(event).line;
}

nlohmann::json eventJSON(const MediaServerEvent& event)
{
    Rendered rendered = render(event);
    json out = json{{"event", rendered.name}};
    // update() overwrites equal keys, so no case may name a member "event": it would replace the
    // case name.
    out.update(rendered.members);
    return out;
}

}  // namespace rudodivo
