/*
 * Recognises probe traffic among the media port's datagrams and walks each probe through a small
 * state machine keyed by sender address. handle() sorts and ages, then splits: a marked key
 * exchange puts a peer with fresh keys in pending_, a sealed login with a good ticket moves that
 * peer to active_, and sealed audio frames on active_ come back re-encoded. An empty optional
 * hands the datagram on, while a Consumed without a reply swallows it. The steps after handle()
 * rely on its check that authorization_ is set and on expired peers having been dropped first.
 */
#include "control/probe_media_session.h"

#include <openssl/rand.h>

#include <algorithm>
#include <exception>
#include <limits>

#include "base/utf8.h"
#include "base/wire_error.h"
#include "control/probe_ticket.h"
#include "control_messages/probe_protocol.h"
#include "crypto/x25519_key.h"
#include "packet/media_dispatcher.h"
#include "packet/secure_wire.h"
#include "packet/tlv_field.h"

namespace rudodivo {
namespace {

// Where the packet type sits in the header: a key exchange is recognised
// before the header is parsed, so other traffic passes after one byte test.
constexpr std::size_t probePacketTypeOffset = 5;
// Probe packets are sealed on stream 0.
constexpr uint8_t probeStreamID = 0;

enum class ProbeMarking {
    none,       // not a field list, or no marker: an ordinary key exchange
    malformed,  // two markers, or one of another value
    marked,
};

ProbeMarking probeMarking(std::span<const uint8_t> payload)
{
    int markers = 0;
    bool wellFormed = true;
    try {
        TLVReader reader(payload);
        while (const std::optional<TLVFieldView> field = reader.next()) {
            if (field->tag != ProbeProtocol::handshakeTag)
                continue;
            markers += 1;
            wellFormed = field->value.size() == 1 && field->value[0] == ProbeProtocol::handshakeMarker;
        }
    } catch (const WireError&) {
        // A payload that stops parsing part-way is none even when a marker was already read, so
        // the dispatcher gets to judge it.
        return ProbeMarking::none;
    }
    if (markers == 0)
        return ProbeMarking::none;
    return markers == 1 && wellFormed ? ProbeMarking::marked : ProbeMarking::malformed;
}

bool isPlainHeader(const PacketHeader& header)
{
    return header.sessionID == 0 && header.sequence == 0 && header.flags.isEmpty() &&
           header.cipherSuite == CipherSuite::none;
}

// The value of the one field with `tag`; nothing when it is absent or repeated.
std::optional<std::span<const uint8_t>> singleProbeField(const std::vector<TLVField>& fields, uint16_t tag)
{
    std::optional<std::span<const uint8_t>> found;
    for (const TLVField& field : fields) {
        if (field.tag != tag)
            continue;
        if (found)
            return std::nullopt;
        // This view borrows the field's bytes, so it is good only while the caller keeps `fields`
        // alive and unchanged.
        found = std::span<const uint8_t>(field.value);
    }
    return found;
}

std::string_view probeText(std::span<const uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

double millisecondsSinceEpoch(ProbeMediaSession::TimePoint instant)
{
    return std::chrono::duration<double, std::milli>(instant.time_since_epoch()).count();
}

// The claims of a sign-in's ticket, when it names the probe user once and
// carries one ticket that verifies.
std::optional<ProbeTicketClaims> signInClaims(std::span<const uint8_t> payload, const ProbeAuthorization& authorization,
                                              ProbeMediaSession::TimePoint now)
{
    std::vector<TLVField> fields;
    try {
        fields = TLVField::decode(payload);
    } catch (const WireError&) {
        return std::nullopt;
    }
    const auto username = singleProbeField(fields, MediaDispatcher::TLVTag::username);
    const auto secret = singleProbeField(fields, MediaDispatcher::TLVTag::secret);
    if (!username || !secret || probeText(*username) != ProbeProtocol::username)
        return std::nullopt;
    const std::string_view ticket = probeText(*secret);
    if (repairedUtf8(ticket) != ticket)
        return std::nullopt;
    return ProbeTicket::verify(ticket, authorization, now);
}

std::vector<uint8_t> signInGrantedPayload()
{
    std::vector<uint8_t> payload;
    const uint8_t ok = static_cast<uint8_t>(MediaDispatcher::LoginStatus::ok);
    TLVField::append(payload, MediaDispatcher::TLVTag::status, std::span<const uint8_t>(&ok, 1));
    const std::string_view role = ProbeProtocol::role;
    TLVField::append(payload, MediaDispatcher::TLVTag::role,
                     std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(role.data()), role.size()));
    return payload;
}

}  // namespace

uint64_t ProbeMediaSession::randomSessionID()
{
    constexpr uint64_t largest = std::numeric_limits<uint64_t>::max();
    for (;;) {
        uint64_t value = 0;
        // A failed random source gives 0, which no probe may have; handleSignIn takes it as a
        // refusal.
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
            return 0;
        // Uniform below 2^64 - 1, then shifted past 0.
        if (value != largest)
            return value + 1;
    }
}

ProbeMediaSession::ProbeMediaSession(SessionIDSource sessionIDs) : sessionIDs_(std::move(sessionIDs)) {}

void ProbeMediaSession::configure(const std::optional<AdminConfig>& config,
                                  const CloudTicketKeySettings& cloudTicketKeys)
{
    std::optional<ProbeAuthorization> next;
    if (config)
        next = ProbeTicket::authorization(*config, cloudTicketKeys);
    if (next != authorization_)
        reset();
    authorization_ = std::move(next);
}

void ProbeMediaSession::reset()
{
    active_.reset();
    pending_.clear();
    spent_.clear();
    handshakeRates_.clear();
}

std::optional<std::string> ProbeMediaSession::activeAddress() const
{
    // An expired probe is still reported here until the next probe datagram reaches forgetExpired.
    if (!active_)
        return std::nullopt;
    return active_->address;
}

std::optional<ProbeMediaSession::Consumed> ProbeMediaSession::handle(std::span<const uint8_t> datagram,
                                                                     const std::string& address,
                                                                     const EngineIdentity* identity, TimePoint now)
{
    // The authorization test comes first because identityIsTheProbeSigner and handleSignIn
    // dereference authorization_ without a test of their own.
    if (!authorization_ || !belongsToProbe(datagram, address))
        return std::nullopt;
    PacketHeader header;
    try {
        header = PacketHeader::parse(datagram);
    } catch (const WireError&) {
        return std::nullopt;
    }
    if (!header.hasExactPayloadLength(datagram))
        return Consumed{};
    // Ageing before the split means both handlers see only peers whose deadline is still ahead; a
    // probe that ran out no longer blocks a new key exchange.
    forgetExpired(now);
    if (header.packetType() == PacketType::keyExchange)
        return handleKeyExchange(datagram, header, address, identity, now);
    return handleSealed(datagram, header, address, identity, now);
}

bool ProbeMediaSession::belongsToProbe(std::span<const uint8_t> datagram, std::string_view address) const
{
    if (active_ && active_->address == address)
        return true;
    // Asked of every datagram the engine receives: with no probe under way
    // (nearly always) the answer is known without a search of the tree.
    if (!pending_.empty() && pending_.contains(address))
        return true;
    // Only a first sieve: a key exchange from any address gets through, and probeMarking later
    // tells a probe's from an ordinary one. The size test keeps the index inside short datagrams.
    return datagram.size() > probePacketTypeOffset &&
           datagram[probePacketTypeOffset] == rawValue(PacketType::keyExchange);
}

bool ProbeMediaSession::identityIsTheProbeSigner(const EngineIdentity& identity) const
{
    // Needs authorization_ to be set. Comparing text is enough because ProbeTicket::authorization
    // accepts a key only in its one canonical spelling.
    return identity.publicKeyBase64() == authorization_->publicKeyBase64;
}

void ProbeMediaSession::forgetExpired(TimePoint now)
{
    if (active_ && active_->deadline <= now)
        active_.reset();
    // A deadline equal to `now` already counts as past, so a peer accepted at 5.0 s is gone at 7.0
    // s.
    std::erase_if(pending_, [now](const auto& entry) { return entry.second.deadline <= now; });
    spent_.forgetExpired(millisecondsSinceEpoch(now));
}

std::optional<ProbeMediaSession::Consumed>
ProbeMediaSession::handleKeyExchange(std::span<const uint8_t> datagram, const PacketHeader& header,
                                     const std::string& address, const EngineIdentity* identity, TimePoint now)
{
    const std::span<const uint8_t> payload = datagram.subspan(PacketHeader::byteCount);
    switch (probeMarking(payload)) {
    case ProbeMarking::none:
        return std::nullopt;
    case ProbeMarking::malformed:
        return Consumed{};
    case ProbeMarking::marked:
        break;
    }
    Bytes reply;
    std::optional<Peer> peer = acceptKeyExchange(payload, header, address, identity, now, reply);
    if (!peer)
        return Consumed{};
    // Room is made before the insert so the table never exceeds its capacity. A repeat from a
    // waiting address replaces that peer, with new keys and a new deadline, and evicts nobody.
    makeRoomForPending(address);
    pending_.insert_or_assign(address, std::move(*peer));
    return Consumed{std::move(reply)};
}

std::optional<ProbeMediaSession::Peer> ProbeMediaSession::acceptKeyExchange(std::span<const uint8_t> payload,
                                                                            const PacketHeader& header,
                                                                            const std::string& address,
                                                                            const EngineIdentity* identity,
                                                                            TimePoint now, Bytes& reply)
{
    // The refusals that need no parsing come first. An engine whose identity is the probe-signing
    // key must not answer, and a signed-in probe keeps new ones out until it ends.
    if (!isPlainHeader(header) || identity == nullptr || identityIsTheProbeSigner(*identity) || active_)
        return std::nullopt;
    SecureWire::KeyExchangeFields fields;
    try {
        fields = SecureWire::parseKeyExchangeFields(payload);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Counted before any key is made: a key exchange that fails below
    // still spends its place in the windows.
    if (!handshakeRates_.admit(address, now))
        return std::nullopt;
    try {
        X25519PrivateKey ephemeral = X25519PrivateKey::generate();
        const X25519PrivateKey::PublicKey ephemeralKey = ephemeral.publicKey();
        SessionCrypto crypto(ephemeral, fields.key, true);
        // The signature covers both public keys, the prober's and the one made just now, which
        // ties it to this exchange.
        const std::optional<EngineIdentity::Signature> signature = identity->sign(fields.key, ephemeralKey);
        if (!signature)
            return std::nullopt;
        reply = SecureWire::keyExchangeDatagram(ephemeralKey, std::span<const uint8_t>(*signature));
        return Peer{address, std::move(crypto), now + pendingLife, 0, 0, std::nullopt};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void ProbeMediaSession::makeRoomForPending(const std::string& address)
{
    if (pending_.size() < pendingCapacity || pending_.contains(address))
        return;
    // The table holds at least pendingCapacity entries here, so min_element yields a real entry to
    // erase.
    const auto earliest = std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
        return a.second.deadline < b.second.deadline;
    });
    pending_.erase(earliest);
}

std::optional<ProbeMediaSession::Consumed>
ProbeMediaSession::handleSealed(std::span<const uint8_t> datagram, const PacketHeader& header,
                                const std::string& address, const EngineIdentity* identity, TimePoint now)
{
    Peer* peer = nullptr;
    if (active_ && active_->address == address) {
        peer = &*active_;
    } else if (const auto found = pending_.find(address); found != pending_.end()) {
        peer = &found->second;
    } else {
        return std::nullopt;
    }
    // A missing identity does not stop a peer that already has keys. The ID test ties the header
    // to the peer's state, 0 while pending and non-zero once active, and the split at the end
    // relies on it.
    if ((identity != nullptr && identityIsTheProbeSigner(*identity)) || header.sessionID != peer->sessionID)
        return Consumed{};
    const std::span<const uint8_t> body = datagram.subspan(PacketHeader::byteCount);
    // Without this test the subtraction below would wrap round to an enormous size for a body
    // shorter than the tag.
    if (body.size() < SessionCrypto::tagBytes)
        return Consumed{};
    // A failed open leaves the peer's replay windows as they were.
    Bytes payload(body.size() - SessionCrypto::tagBytes);
    if (!SecureWire::tryOpenInto(datagram, header, probeStreamID, peer->crypto, payload).ok())
        return Consumed{};
    // Only an active peer has a non-zero ID, so active_ is set in handleActive and the pending
    // entry exists in handleSignIn.
    if (header.sessionID != 0)
        return handleActive(header, payload);
    return handleSignIn(header, payload, address, now);
}

ProbeMediaSession::Consumed ProbeMediaSession::handleActive(const PacketHeader& header,
                                                            std::span<const uint8_t> payload)
{
    const std::optional<PacketType> type = header.packetType();
    if (type == PacketType::error && payload.empty()) {
        active_.reset();
        return {};
    }
    Peer& peer = *active_;
    // frames starts at 0 and grows by one per echo, so at most maxFrames get through; later frames
    // are swallowed, but the probe stays active until its deadline.
    if (type != PacketType::audioFrame || peer.frames >= ProbeProtocol::maxFrames || !peer.codec)
        return {};
    std::optional<Bytes> echo = peer.codec->reencode(payload);
    if (!echo)
        return {};
    // Counted before sealing, so an echo that fails to seal still uses up its turn; a frame the
    // codec rejected has not been counted.
    peer.frames += 1;
    try {
        return Consumed{SecureWire::seal(PacketType::audioFrame, header.sessionID, header.sequence, 0, *echo,
                                         probeStreamID, PacketFlags{}, peer.crypto)};
    } catch (const std::exception&) {
        return {};
    }
}

ProbeMediaSession::Consumed ProbeMediaSession::handleSignIn(const PacketHeader& header,
                                                            std::span<const uint8_t> payload,
                                                            const std::string& address, TimePoint now)
{
    // handleSealed has just found this address in pending_, so the entry is valid; it must not be
    // used after the erase or the clear below.
    const auto entry = pending_.find(address);
    std::optional<ProbeTicketClaims> claims;
    if (header.packetType() == PacketType::login && !active_)
        claims = signInClaims(payload, *authorization_, now);
    std::optional<ProbeEchoCodec> codec;
    if (claims && spent_.canSpend(claims->nonce))
        codec = ProbeEchoCodec::make();
    const uint64_t sessionID = codec ? sessionIDs_() : 0;
    // A pending peer gets one sealed packet that opens: a wrong type, bad ticket, spent nonce,
    // missing codec or zero ID removes it, and the prober must exchange keys again. No nonce has
    // been spent on this path.
    if (sessionID == 0) {
        pending_.erase(entry);
        return {};
    }
    // Spent before the reply is sealed, so a failure to seal cannot leave the ticket open for a
    // second sign-in.
    spent_.spend(claims->nonce, claims->expiresAt);
    Peer peer = std::move(entry->second);
    // The peer is moved out first because this destroys its entry along with all other waiting
    // probes, which could not sign in while this one is active.
    pending_.clear();
    const TimePoint ticketExpiry{std::chrono::milliseconds(claims->expiresAt)};
    peer.sessionID = sessionID;
    // A ticket with 4 s left gives a deadline 4 s away, one with 25 s left gives 10 s. verify()
    // has already refused tickets at or past their expiry.
    peer.deadline = std::min(now + activeLife, ticketExpiry);
    peer.codec = std::move(codec);
    active_ = std::move(peer);

    const Bytes granted = signInGrantedPayload();
    SessionCrypto& crypto = active_->crypto;
    const uint64_t sequence = crypto.nextSendSequence(SecureWire::streamClass(PacketType::loginResult), probeStreamID);
    try {
        return Consumed{SecureWire::seal(PacketType::loginResult, sessionID, sequence, 0, granted, probeStreamID,
                                         PacketFlags{}, crypto)};
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace rudodivo
