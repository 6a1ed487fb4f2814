#include "control_messages/presence_message.h"

#include "control_messages/json_fields.h"

namespace rudodivo {

using json = nlohmann::json;

json toJson(const PresenceMessage& message)
{
    json object = json::object();
    object["presenceSeq"] = message.presenceSeq;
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
    return json_fields::writeCompact(toJson(message));
}

PresenceMessage readPresenceMessage(const json& value)
{
    using json_fields::readOptional;
    const std::string path;
    json_fields::requireObject(value, path);
    PresenceMessage message;
    message.presenceSeq = json_fields::readRequired(value, "presenceSeq", path, json_fields::readUnsigned64);
    message.snapshot = readOptional(value, "snapshot", path, [](const json& list, const std::string& listPath) {
        return json_fields::readList<PresenceEntry>(list, listPath, readPresenceEntry);
    });
    message.delta = readOptional(value, "delta", path, readPresenceEntry);
    message.configEpoch = readOptional(value, "configEpoch", path, json_fields::readUnsigned64);
    message.activeChannels = readOptional(value, "activeChannels", path, json_fields::readIntegerList);
    return message;
}

PresenceMessage decodePresenceMessage(std::string_view bytes)
{
    return readPresenceMessage(json_fields::parse(bytes));
}

}  // namespace rudodivo
