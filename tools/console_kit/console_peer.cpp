/*
 * Builds the datagrams a console sends and opens those it receives, without touching a socket.
 * `acceptKeyExchange` sets up the session keys that sealing and opening depend on, and a granted
 * login then supplies the session ID that later datagrams carry. Everything sent after the key
 * exchange passes through `sealed`, which throws when there are no keys yet, whereas `open` just
 * returns nothing. The read functions only parse; the accept functions also update the peer's
 * state.
 */
#include "console_kit/console_peer.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "base/big_endian_reader.h"
#include "base/wire_error.h"
#include "control_messages/engine_identity.h"

namespace rudodivo {
namespace {

namespace Tag = MediaDispatcher::TLVTag;

// Microseconds per 20 ms frame: an audio frame's timestamp is its number
// times this, modulo 2^32.
constexpr uint64_t frameMicros = 20'000;

// A view without a copy, valid only as long as the text behind it.
std::span<const uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string textOf(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// With duplicate tags the first one counts. The pointer goes into `fields` and must not outlive
// it.
const TLVField* firstField(const std::vector<TLVField>& fields, uint16_t tag)
{
    for (const TLVField& field : fields) {
        if (field.tag == tag)
            return &field;
    }
    return nullptr;
}

// Turns a decoding exception into an empty result, so the readers below treat a malformed payload
// like any other unusable reply.
std::optional<std::vector<TLVField>> fieldsOf(std::span<const uint8_t> payload)
{
    try {
        return TLVField::decode(payload);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

ConsolePeer::ConsolePeer() : ConsolePeer(X25519PrivateKey::generate()) {}

// The public key is taken from the member `key_`, since the parameter has already been moved from.
ConsolePeer::ConsolePeer(X25519PrivateKey key) : key_(std::move(key)), publicKey_(key_.publicKey()) {}

SessionCrypto& ConsolePeer::crypto()
{
    if (!crypto_)
        throw std::logic_error("ConsolePeer: no key exchange yet");
    return *crypto_;
}

ConsolePeer::Bytes ConsolePeer::keyExchangeDatagram() const
{
    return SecureWire::keyExchangeDatagram(publicKey_);
}

// Parses without changing the peer. A datagram of another type, or one whose length differs from
// what its header states, throws WireError.
ConsolePeer::KeyExchangeReply ConsolePeer::readKeyExchange(std::span<const uint8_t> datagram)
{
    const PacketHeader header = PacketHeader::parse(datagram);
    if (header.packetType() != PacketType::keyExchange || !header.hasExactPayloadLength(datagram)) {
        throw WireError::truncated();
    }
    const std::span<const uint8_t> payload = datagram.subspan(PacketHeader::byteCount);
    const SecureWire::KeyExchangeFields fields = SecureWire::parseKeyExchangeFields(payload);
    KeyExchangeReply reply;
    reply.serverKey = fields.key;
    reply.identitySignature = fields.identitySignature;
    reply.standbyAdmissionSignature = SecureWire::parseStandbyAdmissionSignature(payload);
    return reply;
}

// Takes the server's key without checking any signature; a caller that knows the engine's key does
// that on the returned reply with `identitySignatureVerifies`.
ConsolePeer::KeyExchangeReply ConsolePeer::acceptKeyExchange(std::span<const uint8_t> datagram)
{
    KeyExchangeReply reply = readKeyExchange(datagram);
    // A copy of the answer it took already (the engine answers every copy of
    // a key exchange alike) leaves the keys, their sequences and the
    // session as they are.
    if (crypto_ && serverKey_ == reply.serverKey)
        return reply;
    // A different server key means a new session: fresh keys replace the old ones, and the session
    // ID returns to 0 until a login is granted under them.
    crypto_.emplace(key_, reply.serverKey, /*isServer=*/false);
    serverKey_ = reply.serverKey;
    sessionID_ = 0;
    return reply;
}

bool ConsolePeer::identitySignatureVerifies(const KeyExchangeReply& reply, std::string_view enginePublicKeyBase64) const
{
    // A missing signature is passed on as an empty optional, leaving the verdict to the verifier.
    // The span points into `reply`, which outlives the call.
    std::optional<std::span<const uint8_t>> signature;
    if (reply.identitySignature)
        signature = std::span<const uint8_t>(*reply.identitySignature);
    return EngineIdentity::verify(signature, publicKey_, reply.serverKey, enginePublicKeyBase64);
}

bool ConsolePeer::standbyAdmissionVerifies(const KeyExchangeReply& reply, std::string_view enginePublicKeyBase64) const
{
    std::optional<std::span<const uint8_t>> signature;
    if (reply.standbyAdmissionSignature)
        signature = std::span<const uint8_t>(*reply.standbyAdmissionSignature);
    return EngineIdentity::verifyStandbyAdmission(signature, publicKey_, reply.serverKey, enginePublicKeyBase64);
}

ConsolePeer::Bytes ConsolePeer::loginPayload(std::string_view username, std::string_view secret,
                                             std::optional<bool> alertStandby)
{
    Bytes out;
    TLVField::append(out, Tag::username, bytesOf(username));
    TLVField::append(out, Tag::secret, bytesOf(secret));
    // The field is left out entirely when no value is given, which is distinct from sending false:
    // false goes out as one byte 0, true as one byte 1.
    if (alertStandby) {
        const uint8_t flag = *alertStandby ? 1 : 0;
        TLVField::append(out, Tag::alertStandby, std::span<const uint8_t>(&flag, 1));
    }
    return out;
}

ConsolePeer::Bytes ConsolePeer::loginDatagram(std::string_view username, std::string_view secret,
                                              std::optional<bool> alertStandby)
{
    return sealed(PacketType::login, loginPayload(username, secret, alertStandby));
}

ConsolePeer::Bytes ConsolePeer::userStateDatagram(const MediaDispatcher::UserStateParts& parts)
{
    return sealed(PacketType::userState, MediaDispatcher::userStatePayload(parts));
}

ConsolePeer::Bytes ConsolePeer::userStateFieldsDatagram(const std::vector<TLVField>& fields)
{
    return sealed(PacketType::userState, TLVField::encode(fields));
}

// The frame number is also the packet's sequence, so the caller numbers the frames, not the keys'
// counter. Frame 3 gets timestamp 60,000; frame 214,749 would be 4,294,980,000, which the cast
// wraps to 12,704.
ConsolePeer::Bytes ConsolePeer::audioDatagram(uint64_t frameNumber, std::span<const uint8_t> opus, bool keyed)
{
    SealOptions options;
    options.sequence = frameNumber;
    options.timestampMicros = static_cast<uint32_t>(frameNumber * frameMicros);
    if (keyed)
        options.extraFlags = PacketFlags::keyed;
    return sealed(PacketType::audioFrame, opus, options);
}

ConsolePeer::Bytes ConsolePeer::parityDatagram(std::span<const uint8_t> parityPayload)
{
    return sealed(PacketType::fecParity, parityPayload);
}

// The payload is empty, but the packet is sealed like the others and so needs the key exchange
// first.
ConsolePeer::Bytes ConsolePeer::keepaliveDatagram()
{
    return sealed(PacketType::keepalive, {});
}

ConsolePeer::Bytes ConsolePeer::sealed(PacketType type, std::span<const uint8_t> payload)
{
    return sealed(type, payload, SealOptions{});
}

ConsolePeer::Bytes ConsolePeer::sealed(PacketType type, std::span<const uint8_t> payload, const SealOptions& options)
{
    SessionCrypto& keys = crypto();
    // The keys' counter is asked only when the caller gave no sequence, so an explicit one does
    // not use up a counted number.
    const uint64_t sequence =
        options.sequence ? *options.sequence : keys.nextSendSequence(SecureWire::streamClass(type), 0);
    return SecureWire::seal(type, options.sessionID.value_or(sessionID_), sequence, options.timestampMicros, payload, 0,
                            options.extraFlags, keys);
}

// Returns nothing for every failure alike: no keys yet, an unreadable header, a wrong length or a
// payload that does not open. Callers can therefore pass in whatever the socket delivered.
std::optional<ConsolePeer::Reply> ConsolePeer::open(std::span<const uint8_t> datagram)
{
    if (!crypto_)
        return std::nullopt;
    try {
        Reply reply{PacketHeader::parse(datagram), {}};
        if (!reply.header.hasExactPayloadLength(datagram))
            return std::nullopt;
        reply.payload = SecureWire::open(datagram, reply.header, 0, *crypto_);
        return reply;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<ConsolePeer::LoginResultReply> ConsolePeer::readLoginResult(std::span<const uint8_t> payload)
{
    const auto fields = fieldsOf(payload);
    if (!fields)
        return std::nullopt;
    const TLVField* status = firstField(*fields, Tag::status);
    // The status must be exactly one byte with a known value, otherwise the whole reply is
    // rejected. Message and role are optional and stay empty when absent.
    if (status == nullptr || status->value.size() != 1)
        return std::nullopt;
    const auto known = MediaDispatcher::loginStatusFromRaw(status->value[0]);
    if (!known)
        return std::nullopt;
    LoginResultReply reply{*known, {}, {}};
    if (const TLVField* message = firstField(*fields, Tag::message))
        reply.message = textOf(message->value);
    if (const TLVField* role = firstField(*fields, Tag::role))
        reply.role = textOf(role->value);
    return reply;
}

std::optional<ConsolePeer::ErrorReply> ConsolePeer::readError(std::span<const uint8_t> payload)
{
    const auto fields = fieldsOf(payload);
    if (!fields)
        return std::nullopt;
    const TLVField* status = firstField(*fields, Tag::status);
    const TLVField* message = firstField(*fields, Tag::message);
    // Unlike in a login result, the message is required here.
    if (status == nullptr || status->value.size() != 1 || message == nullptr)
        return std::nullopt;
    const auto code = MediaDispatcher::errorCodeFromRaw(status->value[0]);
    if (!code)
        return std::nullopt;
    return ErrorReply{*code, textOf(message->value)};
}

std::optional<ConsolePeer::LoginResultReply> ConsolePeer::acceptLoginResult(std::span<const uint8_t> datagram)
{
    const std::optional<Reply> reply = open(datagram);
    if (!reply || reply->type() != PacketType::loginResult)
        return std::nullopt;
    std::optional<LoginResultReply> result = readLoginResult(reply->payload);
    // Only a granted login changes the session ID, which `sealed` then puts into later datagrams
    // by default. A refusal is still returned, so the caller can tell it from a datagram that was
    // no login result.
    if (result && result->status == MediaDispatcher::LoginStatus::ok)
        sessionID_ = reply->header.sessionID;
    return result;
}

}  // namespace rudodivo
