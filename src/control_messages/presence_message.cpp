/*
 * Converts presence messages to compact JSON and back, with one pair of functions working on JSON
 * values and a thin pair around it working on bytes. Optional fields that are unset leave no
 * member in the document. Decoding fills a local message, so a throw part of the way through hands
 * nothing to the caller.
 */
#include "control_messages/presence_message.h"

#include "base/json_members.h"

namespace rudodivo {

using json = nlohmann::json;

json toJson(const PresenceMessage& message)
{
    json object = json::object();
    object["presenceSeq"] = message.presenceSeq;
    // An empty roster is still written, as "snapshot":[], which keeps it distinct from a
    // heartbeat.
    if (message.snapshot) {
        json list = json::array();
        for (const PresenceEntry& entry : *message.snapshot)
            list.push_back(toJson(entry));
        object["snapshot"] = std::move(list);
    }
    if (message.delta)
        object["delta"] = toJson(*message.delta);
    if (message.configEpoch)
        object["configEpoch"] = *message.configEpoch;
    if (message.activeChannels)
        object["activeChannels"] = *message.activeChannels;
    return object;
}

std::string encodePresenceMessage(const PresenceMessage& message)
{
    return json_members::writeCompact(toJson(message));
}

PresenceMessage readPresenceMessage(const json& value)
{
    using json_members::readOptional;
    // The message is the root of its document, so paths start empty.
    const std::string path;
    json_members::requireObject(value, path);
    PresenceMessage message;
    message.presenceSeq = json_members::readRequired(value, "presenceSeq", path, json_members::readUnsigned64);
    // The lambda names the element type for readList and gives readOptional a reader taking just a
    // value and its path.
    message.snapshot = readOptional(value, "snapshot", path, [](const json& list, const std::string& listPath) {
        return json_members::readList<PresenceEntry>(list, listPath, readPresenceEntry);
    });
    message.delta = readOptional(value, "delta", path, readPresenceEntry);
    message.configEpoch = readOptional(value, "configEpoch", path, json_members::readUnsigned64);
    message.activeChannels = readOptional(value, "activeChannels", path, json_members::readIntegerList);
    return message;
}

PresenceMessage decodePresenceMessage(std::string_view bytes)
{
    return readPresenceMessage(json_members::parse(bytes));
}

}  // namespace rudodivo
