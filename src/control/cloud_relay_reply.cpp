/*
 * Turns the HTTP status and JSON body of a relayed command into one verdict for the queue that
 * sent it. The status is judged first: a missing or retryable one ends the matter before the body
 * is looked at, and only then do 200 and, for admin commands, 409 lead on to the JSON checks. A
 * body that fails any of those checks gives refused, not retry.
 */
#include "control/cloud_relay_reply.h"

#include <nlohmann/json.hpp>

#include "control/cloud_relay_frame.h"

namespace rudodivo {
namespace {

// Has no upper end: the frame's 16-bit status can exceed 599, and such a value retries too.
bool relayRetries(int status)
{
    return status == 429 || status > 499;
}

// The JSON object of a body of 1 to 4096 bytes; nothing otherwise.
std::optional<nlohmann::json> relayBodyObject(std::optional<std::span<const uint8_t>> data)
{
    if (!data || data->empty() || data->size() > CloudRelayFrame::maxBodyBytes)
        return std::nullopt;
    // The final false turns parse exceptions off; malformed text comes back as a discarded value,
    // which the next test catches.
    nlohmann::json body = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return std::nullopt;
    return body;
}

// A receipt's common fields: "ok" true, "id" the request's, "status" a string.
std::optional<std::string> relayReceiptStatus(const nlohmann::json& receipt, const CloudRelayRequest& request)
{
    // Presence and type are tested before any get(), which would throw on a value of another type.
    const auto ok = receipt.find("ok");
    const auto id = receipt.find("id");
    const auto status = receipt.find("status");
    if (ok == receipt.end() || !ok->is_boolean() || id == receipt.end() || !id->is_string() ||
        status == receipt.end() || !status->is_string()) {
        return std::nullopt;
    }
    if (!ok->get<bool>() || id->get<std::string>() != request.id)
        return std::nullopt;
    return status->get<std::string>();
}

CloudAdminReply adminReceipt(const CloudRelayRequest& request, std::optional<std::span<const uint8_t>> data)
{
    const std::optional<nlohmann::json> receipt = relayBodyObject(data);
    if (!receipt)
        return CloudAdminReply::refused();
    // The number must be a JSON integer: 8 passes, 8.0 is a float and is refused.
    const auto revision = receipt->find("revision");
    if (revision == receipt->end() || !revision->is_number_integer())
        return CloudAdminReply::refused();
    const std::optional<std::string> status = relayReceiptStatus(*receipt, request);
    if (!status || (*status != "committed" && *status != "replayed"))
        return CloudAdminReply::refused();
    const int64_t committed = revision->get<int64_t>();
    // The INT64_MAX test has to come first, because adding 1 to it would overflow. With an
    // expected revision of 7, only 8 is accepted.
    if (request.expectedRevision == INT64_MAX || committed != request.expectedRevision + 1)
        return CloudAdminReply::refused();
    return CloudAdminReply::committed(committed);
}

CloudAdminReply adminFailure(std::optional<std::span<const uint8_t>> data)
{
    const std::optional<nlohmann::json> failure = relayBodyObject(data);
    if (!failure)
        return CloudAdminReply::refused();
    const auto error = failure->find("error");
    if (error == failure->end() || !error->is_string())
        return CloudAdminReply::refused();
    return error->get<std::string>() == "conflict" ? CloudAdminReply::conflict() : CloudAdminReply::refused();
}

}  // namespace

CloudAdminReply cloudAdminReply(const CloudRelayRequest& request, std::optional<std::span<const uint8_t>> data,
                                std::optional<int> status)
{
    // No status means no answer to judge, so the command may be tried again; 503 also retries,
    // while 404 falls through to refused.
    if (!status || relayRetries(*status))
        return CloudAdminReply::retry();
    if (*status == 200)
        return adminReceipt(request, data);
    if (*status == 409)
        return adminFailure(data);
    return CloudAdminReply::refused();
}

CloudPushReply cloudPushReply(const CloudRelayRequest& request, std::optional<std::span<const uint8_t>> data,
                              std::optional<int> status)
{
    if (!status || relayRetries(*status))
        return CloudPushReply::retry;
    // Unlike the admin decoder, a 409 has no meaning of its own here and is refused unread.
    if (*status != 200)
        return CloudPushReply::refused;
    const std::optional<nlohmann::json> receipt = relayBodyObject(data);
    if (!receipt)
        return CloudPushReply::refused;
    const std::optional<std::string> state = relayReceiptStatus(*receipt, request);
    if (!state || (*state != "registered" && *state != "accepted" && *state != "replayed"))
        return CloudPushReply::refused;
    return CloudPushReply::finished;
}

}  // namespace rudodivo
