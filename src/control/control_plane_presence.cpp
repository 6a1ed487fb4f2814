// The presence event stream of the control plane: admission of a stream,
// the sealed events of every stream, the owner's presence inputs and the
// release of closed streams. What a viewer is shown is PresenceStreamView's;
// the bookkeeping of open streams and their limits is PresenceStreams'.
//
// Events are built and handed to the connections under the lock, so one
// stream's events go out in the order of their sequence numbers and no
// broadcast comes between a new stream's head and its opening snapshot.

#include <string_view>

#include "control/control_plane.h"
#include "control/control_plane_server.h"
#include "control/presence_event_framing.h"
#include "crypto/crypto_error.h"

namespace rudodivo {
namespace {

constexpr std::string_view presenceStreamPath = "/v1/presence";
// What one read of a stream's client may bring; it is dropped.
constexpr std::size_t presenceIgnoredReadSize = 4096;

}  // namespace

void ControlPlaneServer::openPresenceStream(const std::shared_ptr<ControlConnection>& connection,
                                            ControlSeal::ServerSession session, const PresenceCredentials& credentials)
{
    const std::string host = connection->remoteHost();
    {
        std::lock_guard guard(lock_);
        // The configuration may have changed since the route's check.
        if (!presenceCredentialsHold(config_, credentials)) {
            refuse(401, connection);
            return;
        }
        if (!presenceStreams_.admits(host)) {
            refuse(503, connection);
            return;
        }
        connection->send(PresenceEventFraming::responseHead(), nullptr);
        presenceStreams_.add(connection, std::move(session), credentials.username, host);
        // Only the new stream hears of this snapshot; the others see a gap
        // in the sequence.
        const PresenceMessage snapshot = presence_.snapshotMessage();
        if (auto event = sealedEventLocked(snapshot, *presenceStreams_.find(connection.get())))
            sendEvent(connection, std::move(*event));
    }
    std::weak_ptr<ControlPlaneServer> weakServer = weak_from_this();
    std::weak_ptr<ControlConnection> weakConnection = connection;
    connection->setTerminationHandler([weakServer, weakConnection] {
        if (const auto self = weakServer.lock())
            self->releasePresence(weakConnection);
    });
    if (connection->isTerminated()) {
        releasePresence(weakConnection);
        return;
    }
    watchForClose(connection);
}

bool ControlPlaneServer::presenceCredentialsHold(const AdminConfig& config,
                                                 const PresenceCredentials& credentials) const
{
    BootstrapRequest check;
    check.username = credentials.username;
    check.secret = credentials.secret;
    check.productionID = config.productionID.value_or("");
    check.deploymentTicketKeys = cloudTicketKeys_.publicKeysBase64;
    check.now = clock_();
    return ControlPlane::credentialsHold(config, check);
}

void ControlPlaneServer::watchForClose(const std::shared_ptr<ControlConnection>& connection)
{
    std::weak_ptr<ControlConnection> weak = connection;
    connection->receive(presenceIgnoredReadSize, [weak](std::optional<ControlConnection::Bytes> content,
                                                        bool isComplete, std::optional<int> error) {
        const auto alive = weak.lock();
        if (!alive)
            return;
        if (error || isComplete || !content) {
            alive->cancel();
            return;
        }
        watchForClose(alive);
    });
}

void ControlPlaneServer::releasePresence(const std::weak_ptr<ControlConnection>& connection)
{
    // A connection already gone was taken out before (by stop() or an
    // earlier release): its entry cannot be there any more.
    const auto alive = connection.lock();
    if (!alive)
        return;
    const auto host = lock_.withLock([&] { return presenceStreams_.remove(alive.get()); });
    if (!host)
        return;
    std::weak_ptr<ControlPlaneServer> weak = weak_from_this();
    queue_->async([weak, host = *host] {
        if (const auto self = weak.lock())
            self->lock_.withLock([&] { self->presenceStreams_.lowerHostCount(host); });
    });
}

std::optional<std::vector<uint8_t>> ControlPlaneServer::sealedEventLocked(const PresenceMessage& message,
                                                                          PresenceStreams::Stream& stream)
{
    const PresenceAudience audience{config_, configEpoch_, activeChannelTalkers_, groupOfUser_};
    const PresenceMessage shown = PresenceStreamView::forViewer(message, stream.username, audience);
    std::string json;
    try {
        json = encodePresenceMessage(shown);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A failed seal still spends its sequence number, so no nonce is ever
    // used twice; the console sees a gap in its frames.
    std::vector<uint8_t> sealed;
    try {
        sealed = stream.session.seal(std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size()),
                                     SealedBodyOpener::aad(presenceStreamPath));
    } catch (const CryptoError&) {
        return std::nullopt;
    }
    return PresenceEventFraming::event(sealed);
}

void ControlPlaneServer::broadcastLocked(const PresenceMessage& message)
{
    std::vector<std::pair<std::shared_ptr<ControlConnection>, std::vector<uint8_t>>> events;
    for (auto& [id, stream] : presenceStreams_.all()) {
        if (auto event = sealedEventLocked(message, stream))
            events.emplace_back(stream.connection, std::move(*event));
    }
    for (auto& [connection, event] : events)
        sendEvent(connection, std::move(event));
}

void ControlPlaneServer::broadcastLocked(const std::optional<PresenceMessage>& message)
{
    if (message)
        broadcastLocked(*message);
}

void ControlPlaneServer::sendEvent(const std::shared_ptr<ControlConnection>& connection, std::vector<uint8_t> event)
{
    std::weak_ptr<ControlConnection> weak = connection;
    connection->send(std::move(event), [weak](std::optional<int> error) {
        if (const auto failed = weak.lock(); failed && error)
            failed->cancel();
    });
}

void ControlPlaneServer::presenceSessionStarted(const std::string& username)
{
    lock_.withLock([&] { broadcastLocked(presence_.sessionStarted(username)); });
}

void ControlPlaneServer::presenceSessionEnded(const std::string& username)
{
    lock_.withLock([&] { broadcastLocked(presence_.sessionEnded(username)); });
}

void ControlPlaneServer::presenceTalkChanged(const std::string& username, bool talking)
{
    lock_.withLock([&] { broadcastLocked(presence_.talkChanged(username, talking)); });
}

void ControlPlaneServer::presenceMediaChanged(const std::string& username, bool connected)
{
    lock_.withLock([&] { broadcastLocked(presence_.mediaChanged(username, connected)); });
}

void ControlPlaneServer::presenceActivityChanged(PresenceChannelTalkers talkers)
{
    lock_.withLock([&] { activeChannelTalkers_ = std::move(talkers); });
    lock_.withLock([&] { broadcastLocked(presence_.snapshotMessage()); });
}

void ControlPlaneServer::presenceGroupsChanged(std::map<std::string, Uuid> groups)
{
    lock_.withLock([&] {
        if (groups == groupOfUser_)
            return;
        groupOfUser_ = std::move(groups);
        broadcastLocked(presence_.snapshotMessage());
    });
}

void ControlPlaneServer::updateActiveChannels(PresenceChannelTalkers talkers)
{
    lock_.withLock([&] { activeChannelTalkers_ = std::move(talkers); });
}

std::size_t ControlPlaneServer::presenceStreamCount() const
{
    return lock_.withLock([&] { return presenceStreams_.size(); });
}

}  // namespace rudodivo
