// The presence event stream of the control plane: admission of a stream,
// the sealed events of every stream, the owner's presence inputs and the
// release of closed streams. What a viewer is shown is PresenceStreamView's;
// the bookkeeping of open streams and their limits is PresenceStreams'.
//
// Events are built and queued in each stream's outbox under the lock, and
// sealed as the outbox lets them go to the connection, so one stream's events
// go out in the order of their sequence numbers, no broadcast comes between a
// new stream's head and its opening snapshot, and a console that stops
// reading holds a bounded number of bytes (then its stream is closed).

#include <string_view>

#include "control/control_plane.h"
#include "control/control_plane_server.h"
#include "control/presence_event_framing.h"
#include "crypto/crypto_error.h"
#include "net/host_key.h"

namespace rudodivo {
namespace {

constexpr std::string_view presenceStreamPath = "/v1/presence";
// What one read of a stream's client may bring; it is dropped.
constexpr std::size_t presenceIgnoredReadSize = 4096;

}  // namespace

void ControlPlaneServer::openPresenceStream(const std::shared_ptr<ControlConnection>& connection,
                                            ControlSeal::ServerSession session, const PresenceCredentials& credentials,
                                            const AdminConfig& checked)
{
    // Keyed as every other per-host limit is: an IPv6 host is its /64.
    const std::string host = hostKeyText(connection->remoteHost());
    {
        std::lock_guard guard(lock_);
        // The configuration may have changed since the check; a change to
        // anything that decides these credentials refuses them rather than
        // derive again under the lock.
        if (!ControlPlane::sameCredentialFacts(checked, config_, credentials.username)) {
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
        queueEventLocked(presence_.snapshotMessage(), *presenceStreams_.find(connection.get()));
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

bool ControlPlaneServer::presenceCredentialsHold(const AdminConfig& config, const PresenceCredentials& credentials,
                                                 const std::vector<std::string>& deploymentTicketKeys,
                                                 std::chrono::system_clock::time_point now,
                                                 const ControlPlane::PasswordCheck& check)
{
    BootstrapRequest request;
    request.username = credentials.username;
    request.secret = credentials.secret;
    request.productionID = config.productionID.value_or("");
    request.deploymentTicketKeys = deploymentTicketKeys;
    request.now = now;
    return ControlPlane::credentialsHold(config, request, check);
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

void ControlPlaneServer::queueEventLocked(const PresenceMessage& message, PresenceStreams::Stream& stream)
{
    const PresenceAudience audience{config_, configEpoch_, activeChannelTalkers_, groupOfUser_};
    const PresenceMessage shown = PresenceStreamView::forViewer(message, stream.username, audience);
    std::string json;
    try {
        json = encodePresenceMessage(shown);
    } catch (const std::exception&) {
        return;
    }
    if (stream.outbox.overflowed())
        return;  // already closing
    const auto kind = shown.isSnapshot() ? PresenceOutbox::Kind::snapshot : PresenceOutbox::Kind::update;
    if (!stream.outbox.push(kind, std::move(json))) {
        // Its console stopped reading: close it rather than hold its events
        // without end. Cancelled from the queue, without the lock.
        counters_.countPresenceStallDrop();
        queue_->async([connection = stream.connection] { connection->cancel(); });
        return;
    }
    writeEventsLocked(stream);
}

void ControlPlaneServer::writeEventsLocked(PresenceStreams::Stream& stream)
{
    while (auto json = stream.outbox.nextToWrite()) {
        // A failed seal still spends its sequence number, so no nonce is
        // ever used twice; the console sees a gap in its frames.
        std::vector<uint8_t> sealed;
        try {
            sealed = stream.session.seal(std::span(reinterpret_cast<const uint8_t*>(json->data()), json->size()),
                                         SealedBodyOpener::aad(presenceStreamPath));
        } catch (const CryptoError&) {
            continue;
        }
        std::vector<uint8_t> event = PresenceEventFraming::event(sealed);
        const std::size_t bytes = event.size();
        stream.outbox.writeStarted(bytes);
        std::weak_ptr<ControlPlaneServer> weakServer = weak_from_this();
        std::weak_ptr<ControlConnection> weakConnection = stream.connection;
        stream.connection->send(std::move(event), [weakServer, weakConnection, bytes](std::optional<int> error) {
            if (const auto self = weakServer.lock())
                self->onEventWritten(weakConnection, bytes, error);
        });
    }
}

void ControlPlaneServer::onEventWritten(const std::weak_ptr<ControlConnection>& connection, std::size_t bytes,
                                        std::optional<int> error)
{
    const auto alive = connection.lock();
    if (!alive)
        return;
    if (error) {
        alive->cancel();
        return;
    }
    std::lock_guard guard(lock_);
    if (auto* stream = presenceStreams_.find(alive.get())) {
        stream->outbox.writeFinished(bytes);
        writeEventsLocked(*stream);
    }
}

void ControlPlaneServer::broadcastLocked(const PresenceMessage& message)
{
    for (auto& [id, stream] : presenceStreams_.all())
        queueEventLocked(message, stream);
}

void ControlPlaneServer::broadcastLocked(const std::optional<PresenceMessage>& message)
{
    if (message)
        broadcastLocked(*message);
}

void ControlPlaneServer::broadcastSnapshotLocked()
{
    if (!presenceStreams_.empty())
        broadcastLocked(presence_.snapshotMessage());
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
    lock_.withLock([&] {
        activeChannelTalkers_ = std::move(talkers);
        broadcastSnapshotLocked();
    });
}

void ControlPlaneServer::presenceGroupsChanged(std::map<std::string, Uuid> groups)
{
    lock_.withLock([&] {
        if (groups == groupOfUser_)
            return;
        groupOfUser_ = std::move(groups);
        broadcastSnapshotLocked();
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
