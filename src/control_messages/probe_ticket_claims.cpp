/*
 * Converts the claims of a probe ticket to compact JSON and back. Eleven members are required and
 * three, host, port and engineKey, are optional; both directions spell the same keys, so a claim
 * added to one must be added to the other. Only the form is dealt with here: audience, role and
 * the two times are carried over without being judged.
 */
#include "control_messages/probe_ticket_claims.h"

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

// The path is empty throughout because the claims sit at the top level of the document. A claim is
// stored just as read, so an expiresAt earlier than issuedAt is not noticed at this point.
ProbeTicketClaims readClaims(const json& object)
{
    ProbeTicketClaims claims;
    claims.v = readRequired(object, "v", "", readInteger);
    claims.audience = readRequired(object, "audience", "", readString);
    claims.role = readRequired(object, "role", "", readString);
    claims.roomID = readRequired(object, "roomID", "", readString);
    claims.instanceID = readRequired(object, "instanceID", "", readString);
    claims.generation = readRequired(object, "generation", "", readInteger);
    claims.revision = readRequired(object, "revision", "", readInteger);
    claims.deliveryID = readRequired(object, "deliveryID", "", readString);
    claims.issuedAt = readRequired(object, "issuedAt", "", readInteger);
    claims.expiresAt = readRequired(object, "expiresAt", "", readInteger);
    claims.nonce = readRequired(object, "nonce", "", readString);
    claims.host = readOptional(object, "host", "", readString);
    claims.port = readOptional(object, "port", "", readInteger);
    claims.engineKey = readOptional(object, "engineKey", "", readString);
    return claims;
}

}  // namespace

std::string encodeProbeTicketClaims(const ProbeTicketClaims& claims)
{
    // nlohmann::json keeps members sorted by key, so the order of these assignments does not show
    // in the text: audience comes first and v last, and equal claims give equal bytes.
    json object = json::object();
    object["v"] = claims.v;
    object["audience"] = claims.audience;
    object["role"] = claims.role;
    object["roomID"] = claims.roomID;
    object["instanceID"] = claims.instanceID;
    object["generation"] = claims.generation;
    object["revision"] = claims.revision;
    object["deliveryID"] = claims.deliveryID;
    object["issuedAt"] = claims.issuedAt;
    object["expiresAt"] = claims.expiresAt;
    object["nonce"] = claims.nonce;
    json_members::setOptional(object, "host", claims.host);
    json_members::setOptional(object, "port", claims.port);
    json_members::setOptional(object, "engineKey", claims.engineKey);
    return json_members::writeCompact(object);
}

std::optional<ProbeTicketClaims> decodeProbeTicketClaims(std::span<const uint8_t> bytes)
{
    // readClaims works on a JSON value, so getting from bytes to that value is left to the helper.
    return decodeObjectOrNothing(bytes, readClaims);
}

}  // namespace rudodivo
