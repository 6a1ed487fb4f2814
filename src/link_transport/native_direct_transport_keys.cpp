// Keys, destination stream IDs and handshake marks of NativeDirectTransport.
#include "link/endpoint_key_format.h"
#include "link_transport/native_direct_transport.h"

namespace rudodivo::link {

// Changes the keys, stream IDs and handshake states that the send and receive paths work with.
// Each method posts its change to queue_, so it takes effect when the queue gets to it and in the
// order of the calls. The maps and the endpoint table are changed under receiveStateLock_, since
// the receive thread uses them as well, while retrySchedule_ is handled on the queue outside that
// lock. Installing a single key uses it for both directions, and installing none clears both.
void NativeDirectTransport::installEncryptionKey(const std::string& host, uint16_t port,
                                                 const std::optional<LinkKey>& key)
{
    installEncryptionKeys(host, port, key, key ? std::vector<LinkKey>{*key} : std::vector<LinkKey>{});
}

void NativeDirectTransport::installEncryptionKeys(const std::string& host, uint16_t port,
                                                  const std::optional<LinkKey>& sendKey,
                                                  const std::vector<LinkKey>& acceptKeys)
{
    const EndpointKey key = EndpointKeyFormat::format(host, port);
    queue_.async([this, key, sendKey, acceptKeys] {
        // Only a send key can lead to a refusal. The accept keys are then dropped too: if they
        // stayed, the endpoint would count as keyed and classify would discard its plaintext
        // audio.
        const bool refused = sendKey && !secureFrame_.encryptionIsAvailable();
        const std::optional<LinkKey> storedSend = refused ? std::nullopt : sendKey;
        const std::vector<LinkKey> storedAccept = refused ? std::vector<LinkKey>{} : acceptKeys;
        // The cipher contexts are set up here, on the queue, not per frame.
        auto openers = std::make_shared<AcceptKeys>();
        openers->keys = storedAccept;
        // The openers keep the order of the key list, which is the order handleEncryptedFrame
        // tries them in.
        for (const auto& acceptKey : storedAccept) {
            openers->openers.emplace_back(acceptKey, secureFrame_.encryptionIsAvailable());
        }
        {
            LockGuard guard(receiveStateLock_);
            const auto send = endpointEncryptionKeys_.find(key);
            const auto accept = endpointAcceptKeys_.find(key);
            const std::optional<LinkKey> currentSend =
                send == endpointEncryptionKeys_.end() ? std::nullopt : std::optional<LinkKey>(send->second);
            const std::vector<LinkKey> currentAccept =
                accept == endpointAcceptKeys_.end() ? std::vector<LinkKey>{} : accept->second->keys;
            // Installing the same keys again changes nothing: the existing openers stay in use and
            // a running count of, say, 3 decrypt failures is not set back to 0.
            const bool unchanged =
                symmetricKeysEqual(currentSend, storedSend) && symmetricKeyListsEqual(currentAccept, storedAccept);
            if (!unchanged) {
                decryptFailureCounts_[key] = 0;
                if (storedSend) {
                    endpointEncryptionKeys_.insert_or_assign(key, *storedSend);
                } else {
                    endpointEncryptionKeys_.erase(key);
                }
                // An empty list must leave no entry behind, because classify takes the mere
                // presence of one as the sign of a keyed endpoint.
                if (storedAccept.empty()) {
                    endpointAcceptKeys_.erase(key);
                } else {
                    endpointAcceptKeys_.insert_or_assign(key, std::move(openers));
                }
            }
        }
        // Every refusal is told, also one that changed nothing: the client
        // asked for an encrypted link and gets a plaintext one.
        if (refused) {
            report("AES-256-GCM encryption unavailable: AES hardware support not detected");
        }
    });
}

void NativeDirectTransport::installDestinationStreamID(const std::string& host, uint16_t port,
                                                       std::optional<uint32_t> streamID)
{
    const EndpointKey key = EndpointKeyFormat::format(host, port);
    queue_.async([this, key, streamID] {
        LockGuard guard(receiveStateLock_);
        // No value and 0 mean the same here: the endpoint loses its destination stream.
        if (streamID.value_or(0) == 0) {
            endpointDestinationStreamIDs_.erase(key);
        } else {
            endpointDestinationStreamIDs_.insert_or_assign(key, *streamID);
        }
    });
}

void NativeDirectTransport::updateAcceptedDestinationStreamIDs(std::set<uint32_t> streamIDs)
{
    // 0 stands for no stream and is taken out, in line with destinationAccepted, which refuses it.
    // The set replaces the former one as a whole, so callers must pass every stream they still
    // want.
    streamIDs.erase(0);
    queue_.async([this, streamIDs = std::move(streamIDs)] {
        LockGuard guard(receiveStateLock_);
        acceptedDestinationStreamIDs_ = streamIDs;
    });
}

void NativeDirectTransport::markHandshakeConfirmed(const std::string& host, uint16_t port)
{
    const EndpointKey key = EndpointKeyFormat::format(host, port);
    queue_.async([this, key] {
        {
            LockGuard guard(receiveStateLock_);
            endpoints_.setState(key, EndpointState::handshakeConfirmed);
        }
        // The retry entry goes once the handshake is confirmed, and the route is worked out after
        // both changes and without the lock.
        retrySchedule_.remove(key);
        updateRoute();
    });
}

void NativeDirectTransport::markEndpointForRehandshake(const EndpointKey& endpointKey)
{
    queue_.async([this, endpointKey] {
        bool known = false;
        {
            LockGuard guard(receiveStateLock_);
            known = endpoints_.setState(endpointKey, EndpointState::checking);
        }
        // An endpoint missing from the table gets no retry entry, so a late call for a forgotten
        // one does not start handshakes again.
        if (!known) {
            return;
        }
        retrySchedule_.begin(endpointKey, nowSeconds());
        updateRoute();
    });
}

void NativeDirectTransport::resetAllHandshakeRetries()
{
    queue_.async([this] { retrySchedule_.resetAll(nowSeconds()); });
}

}  // namespace rudodivo::link
