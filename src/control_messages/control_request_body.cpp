/*
 * Writes and reads the JSON bodies of three control requests. The encoders build an object and
 * write it compactly; the decoders hand a small reader to decodeObjectOrNothing, which parses the
 * bytes, checks for an object and turns a DecodingError thrown by the reader into an empty result.
 * The member names are spelled out on both sides and must stay equal.
 */
#include "control_messages/control_request_body.h"

#include <nlohmann/json.hpp>

#include "base/json_members.h"
#include "control_messages/decode_or_nothing.h"

namespace rudodivo {

namespace {

using json = nlohmann::json;
using json_members::readInteger;
using json_members::readOptional;
using json_members::readRequired;
using json_members::readString;

}  // namespace

std::string encodeBootstrapRequestBody(const BootstrapRequestBody& body)
{
    json object = json::object();
    object["username"] = body.username;
    object["secret"] = body.secret;
    // Left out rather than written as null; the decoder gives an empty optional for either form.
    json_members::setOptional(object, "protocolVersion", body.protocolVersion);
    return json_members::writeCompact(object);
}

std::string encodeProbeRequestBody(const ProbeRequestBody& body)
{
    json object = json::object();
    object["ticket"] = body.ticket;
    return json_members::writeCompact(object);
}

std::string encodePresenceCredentials(const PresenceCredentials& credentials)
{
    json object = json::object();
    object["username"] = credentials.username;
    object["secret"] = credentials.secret;
    return json_members::writeCompact(object);
}

std::optional<BootstrapRequestBody> decodeBootstrapRequestBody(std::span<const uint8_t> bytes)
{
    return decodeObjectOrNothing(bytes, [](const json& object) {
        // The values fill the struct by position, so these reads must keep the order in which the
        // fields are declared.
        return BootstrapRequestBody{readRequired(object, "username", "", readString),
                                    readRequired(object, "secret", "", readString),
                                    readOptional(object, "protocolVersion", "", readInteger)};
    });
}

std::optional<ProbeRequestBody> decodeProbeRequestBody(std::span<const uint8_t> bytes)
{
    return decodeObjectOrNothing(
        bytes, [](const json& object) { return ProbeRequestBody{readRequired(object, "ticket", "", readString)}; });
}

std::optional<PresenceCredentials> decodePresenceCredentials(std::span<const uint8_t> bytes)
{
    return decodeObjectOrNothing(bytes, [](const json& object) {
        // Both fields are texts, so swapping these two reads would still compile and would
        // exchange name and secret.
        return PresenceCredentials{readRequired(object, "username", "", readString),
                                   readRequired(object, "secret", "", readString)};
    });
}

}  // namespace rudodivo
