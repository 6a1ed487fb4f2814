/*
 * Turns a ControlPing into compact JSON and back. Both directions use the same five member names,
 * so a name changed on one side must change on the other too. Decoding parses first, then checks
 * for an object, then reads the members.
 */
#include "control_messages/control_ping.h"

#include <nlohmann/json.hpp>

#include "base/json_members.h"

namespace rudodivo {

using json_members::readInteger;
using json_members::readRequired;
using json_members::readString;

std::string encodeControlPing(const ControlPing& ping)
{
    nlohmann::json object = nlohmann::json::object();
    object["protocolVersion"] = ping.protocolVersion;
    object["serverName"] = ping.serverName;
    object["controlKey"] = ping.controlKey;
    object["engineKey"] = ping.engineKey;
    object["controlSignature"] = ping.controlSignature;
    return json_members::writeCompact(object);
}

ControlPing decodeControlPing(std::string_view bytes)
{
    const nlohmann::json value = json_members::parse(bytes);
    // A JSON array or bare text stops here, before a member is looked up in it.
    json_members::requireObject(value, "");
    ControlPing ping;
    // A throw from one of these reads leaves the function at once, so a half-filled ping never
    // reaches the caller.
    ping.protocolVersion = readRequired(value, "protocolVersion", "", readInteger);
    ping.serverName = readRequired(value, "serverName", "", readString);
    ping.controlKey = readRequired(value, "controlKey", "", readString);
    ping.engineKey = readRequired(value, "engineKey", "", readString);
    ping.controlSignature = readRequired(value, "controlSignature", "", readString);
    return ping;
}

}  // namespace rudodivo
