/*
 * Implements the key side of the dispatcher: answering key exchanges, opening and sealing packets,
 * and warming the cache for a batch. A key exchange passes the admission limits, gets fresh keys
 * and is stored as a pending handshake under its address. Packets with session 0 then use those
 * pending keys, while other identifiers lead through the session index to the keys of a live
 * session. Opening and sealing both work on the stored keys in place, because replay windows and
 * send sequences advance inside them. Refusals and failed opens return nothing and are counted in
 * stats_.
 */
#include "engine/media_dispatch_engine.h"

#include <exception>
#include <utility>

#include "base/big_endian_reader.h"
#include "base/cache_prefetch.h"
#include "crypto/x25519_key.h"
#include "engine/abuse_key.h"
#include "net/host_key.h"
#include "packet/payload_buffer_pool.h"
#include "packet/secure_wire.h"

namespace rudodivo {
namespace {

// The span points into the optional passed in, which must outlive it; a temporary would leave it
// dangling. An absent signature stays absent rather than becoming an empty span.
std::optional<std::span<const uint8_t>> signatureSpan(const std::optional<EngineIdentity::Signature>& signature)
{
    if (!signature)
        return std::nullopt;
    return std::span<const uint8_t>(*signature);
}

// Seals with a sequence the caller has already chosen; the keys are const here, so no send counter
// moves. Callers take the number from nextSendSequence() first or supply their own.
std::optional<std::vector<uint8_t>> sealWith(const SessionCrypto& crypto, PacketType type, uint64_t sessionID,
                                             uint64_t sequence, uint32_t timestampMicros,
                                             std::span<const uint8_t> payload, uint8_t streamID, PacketFlags extraFlags)
{
    std::vector<uint8_t> datagram(SecureWire::sealedDatagramBytes(payload.size()));
    const CryptoResult result = SecureWire::trySealInto(type, sessionID, sequence, timestampMicros, payload, streamID,
                                                        extraFlags, crypto, datagram);
    if (!result)
        return std::nullopt;
    // The buffer was sized before sealing, so it is cut to the length actually written.
    datagram.resize(result.byteCount());
    return datagram;
}

}  // namespace

MediaDispatchEngine::MediaDispatchEngine(SessionRegistry registry) : registry_(std::move(registry)) {}

// A live session counts at once; otherwise the memory of earlier sign-ins decides, looked up by
// the address's abuse key rather than by the full address.
bool MediaDispatchEngine::hostHasSignedIn(std::string_view address, double now) const
{
    return limits_.sessionsAtHost(address) > 0 || knownHosts_.knowsHost(abuseKey(address), now);
}

void MediaDispatchEngine::noteLiveSessionHosts(double now)
{
    // Uses the address each session has now, so a console that roamed is noted where it currently
    // is.
    for (const auto& [id, live] : sessions_)
        knownHosts_.noteSignIn(live.address, now);
}

KeyExchangeAdmission::Verdict MediaDispatchEngine::askKeyExchangeAdmission(std::string_view address, bool signedIn,
                                                                           double now)
{
    using Standing = KeyExchangeAdmission::Standing;
    const std::string_view host = abuseKey(address);
    // A signed-in host is asked about with an empty network, since its standing is already settled
    // and the network look-up below is needed only to tell strangers apart.
    if (signedIn)
        return keyExchangeAdmission_.admit(host, {}, Standing::signedIn, now);
    const std::string network = networkKeyText(host);
    const Standing standing = knownHosts_.knowsNetwork(network, now) ? Standing::knownNetwork : Standing::stranger;
    return keyExchangeAdmission_.admit(host, network, standing, now);
}

size_t MediaDispatchEngine::pendingHandshakeShare(bool signedIn)
{
    return signedIn ? PendingHandshakes::signedInHostCapacity : PendingHandshakes::strangerHostCapacity;
}

// Asks for room in the pending table first, so an exchange that could not be stored leaves the
// admission lanes unasked. Each refusal raises a general counter and a specific one: a full host
// share counts in rateLimitDrops, a full table in cryptoDrops.
bool MediaDispatchEngine::admitKeyExchange(std::string_view from, double now)
{
    const bool signedIn = hostHasSignedIn(from, now);
    switch (handshakes_.room(from, pendingHandshakeShare(signedIn), now)) {
    case PendingHandshakes::Room::available:
        break;
    case PendingHandshakes::Room::hostFull:
        ++stats_.rateLimitDrops;
        ++stats_.keyExchangePendingDrops;
        return false;
    case PendingHandshakes::Room::tableFull:
        ++stats_.cryptoDrops;
        ++stats_.handshakeTableFullDrops;
        return false;
    }
    // The endpoint's own lane first: a console that keeps its socket is
    // answered whatever the host's other ports send.
    if (knownHosts_.knowsEndpoint(from, now) && keyExchangeAdmission_.admitFromEndpointLane(from, now)) {
        ++stats_.keyExchangesOwnLane;
        return true;
    }
    // A known endpoint also arrives here when its own lane refused it, and may still be answered
    // under its host's standing.
    switch (askKeyExchangeAdmission(from, signedIn, now)) {
    case KeyExchangeAdmission::Verdict::answer:
        return true;
    case KeyExchangeAdmission::Verdict::hostRate:
        ++stats_.keyExchangeHostRateDrops;
        break;
    case KeyExchangeAdmission::Verdict::networkShare:
        ++stats_.keyExchangeNetworkShareDrops;
        break;
    case KeyExchangeAdmission::Verdict::budget:
        ++stats_.keyExchangeBudgetDrops;
        break;
    }
    // The three refusing verdicts break out of the switch to here, so each adds one to
    // rateLimitDrops besides its own counter.
    ++stats_.rateLimitDrops;
    return false;
}

// Runs from cheap to costly: limits, parsing, the search for a repeat, and only then key
// generation and signing. The new entry is stored before the reply is returned, so the keys are in
// place when the console's next packet arrives.
MediaDispatchEngine::Actions MediaDispatchEngine::handleKeyExchange(std::span<const uint8_t> payload,
                                                                    std::string_view from, double now)
{
    // Every limit is asked before any key is made: a refused key exchange
    // costs a few look-ups and gets no reply.
    if (!admitKeyExchange(from, now))
        return {};
    // Held in an optional so that parsing can throw inside the try block while the fields remain
    // usable after it.
    std::optional<SecureWire::KeyExchangeFields> client;
    try {
        // The client's identity-signature field, if any, is not used.
        client.emplace(SecureWire::parseKeyExchangeFields(payload));
    } catch (const std::exception&) {
        ++stats_.cryptoDrops;
        return {};
    }
    Actions actions;
    // A copy of the exchange the address is waiting on gets the same answer:
    // whichever copy's answer the console takes, its keys are the ones kept.
    if (const PendingHandshakes::Entry* repeat = handshakes_.repeatFor(from, client->key, now)) {
        // The reply is copied, not moved, because the entry must be able to answer further copies
        // of the same exchange.
        actions.emplace_back(DispatchAction::Send{repeat->reply, std::string(from)});
        ++stats_.keyExchangesAnswered;
        return actions;
    }
    std::optional<X25519PrivateKey> ephemeral;
    std::optional<SessionCrypto> crypto;
    // Key generation and derivation may throw; either failure becomes one counted drop, with
    // nothing stored and nothing sent.
    try {
        ephemeral.emplace(X25519PrivateKey::generate());
        crypto.emplace(*ephemeral, client->key, /*isServer=*/true);
    } catch (const std::exception&) {
        ++stats_.cryptoDrops;
        return {};
    }

    const X25519PrivateKey::PublicKey ephemeralKey = ephemeral->publicKey();
    std::optional<EngineIdentity::Signature> identitySignature;
    std::optional<EngineIdentity::Signature> standbySignature;
    // Both signatures cover the client's key and the fresh key, which ties them to this exchange.
    // Without an identity both stay empty and the reply goes out unsigned.
    if (identity_) {
        identitySignature = identity_->sign(client->key, ephemeralKey);
        standbySignature = identity_->signStandbyAdmission(client->key, ephemeralKey);
    }
    Bytes reply = SecureWire::keyExchangeDatagram(ephemeralKey, signatureSpan(identitySignature),
                                                  signatureSpan(standbySignature));
    // The entry takes the keys by move and the reply by copy, since the reply itself is moved into
    // the action below. The client key lets repeatFor() recognise a copy, and the serial lets
    // openPending() name this entry to adopt().
    const bool displaced = handshakes_.store(
        from, PendingHandshakes::Entry{std::move(*crypto), now, handshakes_.nextSerial(), client->key, reply},
        pendingHandshakeShare(hostHasSignedIn(from, now)));
    if (displaced)
        ++stats_.keyExchangesDisplaced;
    actions.emplace_back(DispatchAction::Send{std::move(reply), std::string(from)});
    ++stats_.keyExchangesAnswered;
    return actions;
}

// Session 0 marks a packet sent before a session exists, so its keys are found by address; any
// other identifier finds them by session, whatever the address.
std::optional<MediaDispatchEngine::Bytes>
MediaDispatchEngine::openPacket(std::span<const uint8_t> datagram, const PacketHeader& header, std::string_view from)
{
    if (header.sessionID == 0)
        return openPending(datagram, header, from);
    return openWith(sessionCrypto(header.sessionID), datagram, header);
}

// Tries the newest exchange first, then the one before it, because the console may have accepted
// the earlier answer. A failed first try does no harm: it leaves the replay window as it was.
std::optional<MediaDispatchEngine::Bytes>
MediaDispatchEngine::openPending(std::span<const uint8_t> datagram, const PacketHeader& header, std::string_view from)
{
    PendingHandshakes::Entry* current = handshakes_.find(from);
    PendingHandshakes::Entry* earlier = handshakes_.previous(from);
    if (current != nullptr) {
        if (std::optional<Bytes> plain = tryOpenWith(current->crypto, datagram, header)) {
            // An entry that has opened something is proven in use, whereas one that opened nothing
            // may be displaced when a new address needs room.
            current->opened = true;
            return plain;
        }
    }
    if (earlier != nullptr) {
        if (std::optional<Bytes> plain = tryOpenWith(earlier->crypto, datagram, header)) {
            // Set before adopt() rearranges the address's entries; the pointer is not used after
            // that call.
            earlier->opened = true;
            // The console holds the earlier keys: they answer its login.
            handshakes_.adopt(from, earlier->serial);
            return plain;
        }
    }
    // Reached once however many keys were tried, so a packet that fails under both exchanges
    // counts as one drop.
    ++stats_.cryptoDrops;
    return std::nullopt;
}

// Missing keys and a failed open look the same to the caller: nothing is returned and one drop is
// counted.
std::optional<MediaDispatchEngine::Bytes>
MediaDispatchEngine::openWith(SessionCrypto* crypto, std::span<const uint8_t> datagram, const PacketHeader& header)
{
    std::optional<Bytes> plain;
    if (crypto != nullptr)
        plain = tryOpenWith(*crypto, datagram, header);
    if (!plain)
        ++stats_.cryptoDrops;
    return plain;
}

std::optional<MediaDispatchEngine::Bytes>
MediaDispatchEngine::tryOpenWith(SessionCrypto& crypto, std::span<const uint8_t> datagram, const PacketHeader& header)
{
    // The sizes are unsigned, so both subtractions are guarded. A datagram with 100 bytes beyond
    // header and tag asks for a 100-byte buffer; one too short for either asks for 0 instead of
    // wrapping to a huge size.
    const size_t sealedBytes =
        datagram.size() > PacketHeader::byteCount ? datagram.size() - PacketHeader::byteCount : 0;
    // Storage a spent payload left, when there is some: a media payload
    // goes on to a lane, whose spent work gives it back.
    PayloadBufferPool& pool = PayloadBufferPool::local();
    Bytes plain = pool.take(sealedBytes > SessionCrypto::tagBytes ? sealedBytes - SessionCrypto::tagBytes : 0);
    // Opens in place: a failed open changes no replay window, a good one
    // advances the stored keys themselves.
    const CryptoResult result = SecureWire::tryOpenInto(datagram, header, 0, crypto, plain);
    if (!result) {
        // A failed open hands its buffer straight back, so a run of bad datagrams does not drain
        // the pool.
        pool.give(std::move(plain));
        return std::nullopt;
    }
    plain.resize(result.byteCount());
    return plain;
}

std::optional<MediaDispatchEngine::Bytes>
MediaDispatchEngine::seal(PacketType type, uint64_t sessionID, std::span<const uint8_t> payload,
                          std::optional<std::string_view> address, std::optional<uint64_t> sequence,
                          uint32_t timestampMicros, uint8_t streamID, PacketFlags extraFlags)
{
    SessionCrypto* crypto = nullptr;
    // Session 0 with an address means the pending handshake, and find() gives its current
    // exchange, which is the one openPending() adopted if the console answered with the earlier
    // keys.
    if (sessionID != 0 || !address) {
        crypto = sessionCrypto(sessionID);
    } else if (PendingHandshakes::Entry* pending = handshakes_.find(*address)) {
        crypto = &pending->crypto;
    }
    // Checked before a sequence is taken, so a call without keys uses up no number.
    if (crypto == nullptr)
        return std::nullopt;
    // A sequence taken here stays taken even if sealing fails.
    const uint64_t taken = sequence ? *sequence : crypto->nextSendSequence(SecureWire::streamClass(type), streamID);
    // A sequence supplied by the caller goes out as given and does not advance the counter, so
    // keeping it unique is the caller's duty.
    return sealWith(*crypto, type, sessionID, taken, timestampMicros, payload, streamID, extraFlags);
}

std::optional<MediaDispatchEngine::Bytes> MediaDispatchEngine::sealControl(PacketType type, uint64_t sessionID,
                                                                           std::span<const uint8_t> payload,
                                                                           SessionCrypto& crypto)
{
    // The stream class is fixed to control instead of being derived from the type, so pass only
    // types that belong to that stream. The number stays used even if sealing fails.
    const uint64_t sequence = crypto.nextSendSequence(CryptoStreamClass::control, 0);
    return sealWith(crypto, type, sessionID, sequence, 0, payload, 0, PacketFlags());
}

std::optional<SessionCrypto> MediaDispatchEngine::cryptoSnapshot(uint64_t sessionID) const
{
    const auto found = sessions_.find(sessionID);
    if (found == sessions_.end())
        return std::nullopt;
    // The clone's send counters run apart from the live ones. Packets sealed with it for sending
    // could repeat sequences that the session hands out itself.
    return found->second.crypto.clone();
}

// The pointer leads into a node of sessions_ and is valid until the session is forgotten; do not
// keep it beyond that.
SessionCrypto* MediaDispatchEngine::sessionCrypto(uint64_t sessionID)
{
    LiveSession* live = liveSession(sessionID);
    return live == nullptr ? nullptr : &live->crypto;
}

void MediaDispatchEngine::prefetchOpen(std::span<const uint8_t> datagram, OpenAhead stage) const
{
    // Where the header keeps the session identifier (see PacketHeader).
    constexpr size_t sessionIDOffset = 8;
    // Ensures that the eight identifier bytes at offset 8 can be read.
    if (datagram.size() < PacketHeader::byteCount)
        return;
    // The identifier has not been authenticated yet, which is acceptable because it only selects
    // what to prefetch; no state changes here.
    const LiveSession* live = sessionIndex_.find(loadBigEndian64(datagram.data() + sessionIDOffset));
    if (live == nullptr)
        return;
    switch (stage) {
    case OpenAhead::session:
        prefetchForRead(&live->crypto);
        prefetchForRead(&live->address);
        // Fetched for writing because an accepted packet refreshes the session's liveness time.
        prefetchForWrite(&live->lastSeen);
        break;
    case OpenAhead::keys:
        // This stage reads the key object and the address's data pointer, which the session stage
        // brought in; run earlier, it would stall on the misses it is meant to avoid.
        live->crypto.prefetchOpenKeys();
        prefetchForRead(live->address.data());
        // Where a media datagram is counted against the limit, once the
        // session has sent media (a node of the limits' own table).
        if (live->mediaWindow != nullptr)
            prefetchForWrite(live->mediaWindow);
        break;
    case OpenAhead::context:
        live->crypto.prefetchOpenContext();
        break;
    }
}

// Reads the index and not the map, so the two must change together: a session missing from the
// index counts as not live here even if sessions_ holds it.
MediaDispatchEngine::LiveSession* MediaDispatchEngine::liveSession(uint64_t sessionID)
{
    return sessionIndex_.find(sessionID);
}

bool MediaDispatchEngine::loginRateExceeded(std::string_view address, double now)
{
    // A check waiting or running may yet fail: it counts toward the limit.
    return limits_.loginRateExceeded(
        address, now, [this](uint64_t sessionID) { return sessions_.contains(sessionID); },
        loginChecks_.hostChecks(abuseKey(address)));
}

}  // namespace rudodivo
