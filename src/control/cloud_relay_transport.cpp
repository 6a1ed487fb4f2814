/*
 * Carries a signed command to the relay and its reply back to the caller's completion. send()
 * builds the frame on the calling thread, then hands it to the channel's queue, where
 * relayAttempt() does the socket work and relayReply() turns the outcome into the transport's own
 * reply type. Admin and push share these templates and differ in magic, signing call and decoder;
 * each has its own channel, so a slow attempt on one does not hold up the other.
 */
#include "control/cloud_relay_transport.h"

#include <unistd.h>

#include "control/cloud_relay_frame.h"
#include "control/cloud_relay_socket.h"

namespace rudodivo {
namespace {

using RelayOutcome = CloudRelayChannel::Outcome;

// Only a view: the request must stay alive and unmoved while the bytes are in use.
std::span<const uint8_t> relayBodyBytes(const CloudRelayRequest& request)
{
    return {reinterpret_cast<const uint8_t*>(request.body.data()), request.body.size()};
}

// The frame for a body and its signature, if there is one.
std::optional<std::vector<uint8_t>> signedRelayFrame(std::string_view magic, const CloudRelayRequest& request,
                                                     const std::optional<EngineIdentity::Signature>& signature)
{
    if (!signature)
        return std::nullopt;
    return CloudRelayFrame::request(magic, relayBodyBytes(request), *signature);
}

// Starts from retry and changes that only when the caller refuses or a message arrives, so each
// failure in between needs no handling of its own. The descriptor is closed on the single path
// after connecting.
RelayOutcome relayAttempt(const std::string& socketPath, const std::vector<uint8_t>& frame,
                          const CloudRelayChannel::Authorize& authorize)
{
    const std::optional<int> fd = CloudRelaySocket::connect(socketPath);
    if (!fd)
        return {RelayOutcome::Kind::retry, {}};
    RelayOutcome outcome{RelayOutcome::Kind::retry, {}};
    bool sent = false;
    // Checked before authorize(), so the caller's lock, if it holds one, is not held for it. With
    // an untrusted peer the submission still runs but writes nothing, and the attempt ends as
    // retry.
    const bool trusted = CloudRelaySocket::peerIsTrusted(*fd);
    // The lambda captures locals by reference, so the authoriser must run it before returning and
    // must not keep it.
    const bool authorised = authorize([&] { sent = trusted && CloudRelaySocket::sendFrame(*fd, frame); });
    if (!authorised) {
        outcome.kind = RelayOutcome::Kind::refused;
    } else if (sent) {
        if (auto received = CloudRelaySocket::receiveFrame(*fd))
            outcome = {RelayOutcome::Kind::received, std::move(*received)};
    }
    ::close(*fd);
    return outcome;
}

template <class Reply, class Decode>
Reply relayReply(const CloudRelayRequest& request, const RelayOutcome& outcome, Reply refused, Reply retry,
                 Decode decode)
{
    if (outcome.kind == RelayOutcome::Kind::refused)
        return refused;
    if (outcome.kind == RelayOutcome::Kind::retry)
        return retry;
    // A malformed frame is a transport failure and retries; a well-formed frame with unexpected
    // JSON goes to the decoder, which refuses it. The body passed on is a view into outcome.frame,
    // valid only during this call.
    const auto reply = CloudRelayFrame::reply(outcome.frame);
    if (!reply)
        return retry;
    return decode(request, reply->body, static_cast<int>(reply->status));
}

// The frame for a request whose body `sign` signs; nothing for an empty
// body or one over 4096 bytes.
template <class Sign>
std::optional<std::vector<uint8_t>> relayPacket(std::string_view magic, const CloudRelayRequest& request, Sign sign)
{
    // Tested before signing, so a body that cannot be framed never reaches the identity's key.
    if (request.body.empty() || request.body.size() > CloudRelayFrame::maxBodyBytes)
        return std::nullopt;
    return signedRelayFrame(magic, request, sign(relayBodyBytes(request)));
}

// One attempt with the frame, or `refused` at once when there is none.
template <class Reply, class Decode>
void relaySend(CloudRelayChannel& channel, std::optional<std::vector<uint8_t>> frame, CloudRelayRequest request,
               CloudRelayChannel::Authorize authorize, std::function<void(Reply)> completion, Reply refused,
               Reply retry, Decode decode)
{
    if (!frame) {
        // Runs before send() returns, so a caller must not hold a lock here that its completion
        // also takes.
        completion(refused);
        return;
    }
    // The closure owns the request because decoding needs its id and expected revision long after
    // send() has returned.
    channel.attempt(
        std::move(*frame), std::move(authorize),
        [request = std::move(request), completion = std::move(completion), refused, retry,
         decode](const RelayOutcome& outcome) { completion(relayReply(request, outcome, refused, retry, decode)); });
}

}  // namespace

CloudRelayChannel::CloudRelayChannel(std::string queueLabel, std::string socketPath)
    : socketPath_(std::move(socketPath)),
      queue_(std::make_unique<SerialQueue>(std::move(queueLabel), ThreadQoS::utility))
{
}

void CloudRelayChannel::attempt(std::vector<uint8_t> frame, Authorize authorize,
                                std::function<void(const Outcome&)> finish)
{
    // The path is copied and this is not captured, so a queued attempt touches nothing of the
    // channel, which may be gone by then.
    queue_->async([path = socketPath_, frame = std::move(frame), authorize = std::move(authorize),
                   finish = std::move(finish)] { finish(relayAttempt(path, frame, authorize)); });
}

CloudAdminRelayTransport::CloudAdminRelayTransport(EngineIdentity identity, std::string socketPath)
    : identity_(std::move(identity)), channel_("rudodivo.cloud-admin-relay", std::move(socketPath))
{
}

std::optional<std::vector<uint8_t>> CloudAdminRelayTransport::packet(const CloudRelayRequest& request) const
{
    return relayPacket(CloudRelayFrame::adminRequestMagic, request,
                       [this](std::span<const uint8_t> body) { return identity_.signCloudAdminCommand(body); });
}

void CloudAdminRelayTransport::send(CloudRelayRequest request, CloudRelayChannel::Authorize authorize,
                                    std::function<void(CloudAdminReply)> completion)
{
    // The frame must be built first: the next statement moves the request away.
    auto frame = packet(request);
    relaySend(channel_, std::move(frame), std::move(request), std::move(authorize), std::move(completion),
              CloudAdminReply::refused(), CloudAdminReply::retry(), cloudAdminReply);
}

CloudPushRelayTransport::CloudPushRelayTransport(EngineIdentity identity, std::string socketPath)
    : identity_(std::move(identity)), channel_("rudodivo.cloud-push-relay", std::move(socketPath))
{
}

std::optional<std::vector<uint8_t>> CloudPushRelayTransport::packet(const CloudRelayRequest& request) const
{
    // Signs with the push call, not the admin one; magic and signing call have to be changed
    // together.
    return relayPacket(CloudRelayFrame::pushRequestMagic, request,
                       [this](std::span<const uint8_t> body) { return identity_.signCloudPushCommand(body); });
}

void CloudPushRelayTransport::send(CloudRelayRequest request, CloudRelayChannel::Authorize authorize,
                                   std::function<void(CloudPushReply)> completion)
{
    auto frame = packet(request);
    relaySend(channel_, std::move(frame), std::move(request), std::move(authorize), std::move(completion),
              CloudPushReply::refused, CloudPushReply::retry, cloudPushReply);
}

}  // namespace rudodivo
