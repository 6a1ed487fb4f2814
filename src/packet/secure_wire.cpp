/*
 * Builds and reads the datagrams of a secured session: key exchanges carry clear tagged fields
 * behind the header, other packets a sealed payload. Every sealing function ends in
 * sealBehindHeader, which writes the header and then seals with it as associated data. Opening
 * takes a header parsed beforehand, encodes it again and hands those bytes to the cipher with the
 * rest of the datagram. The functions starting with "try" report failure in a CryptoResult; their
 * counterparts turn it into an exception.
 */
#include "packet/secure_wire.h"

#include <algorithm>
#include <stdexcept>

#include "base/wire_error.h"
#include "packet/tlv_field.h"

namespace rudodivo::SecureWire {
namespace {

PacketHeader sealedHeader(PacketType type, uint64_t sessionID, uint64_t sequence, uint32_t timestampMicros,
                          size_t payloadBytes, PacketFlags extraFlags) noexcept
{
    // The encrypted flag is added whatever the caller passes. The length covers the tag too, so
    // 100 payload bytes are announced as 116. The cast does not check the range, so the payload
    // size must be bounded before this is called.
    return PacketHeader{rawValue(type),
                        extraFlags | PacketFlags::encrypted,
                        CipherSuite::aes256GCM,
                        sessionID,
                        sequence,
                        timestampMicros,
                        static_cast<uint16_t>(payloadBytes + SessionCrypto::tagBytes)};
}

std::span<const uint8_t> afterHeader(std::span<const uint8_t> datagram) noexcept
{
    // Taking a subspan past the end is undefined, so a datagram shorter than the header gives an
    // empty body.
    return datagram.size() > PacketHeader::byteCount ? datagram.subspan(PacketHeader::byteCount)
                                                     : std::span<const uint8_t>{};
}

// The header into the first bytes of `out`, then the sealed payload behind
// it with the header as associated data; `sealer` is a SessionCrypto or a
// SessionSealer (both seal alike).
template <class Sealer>
CryptoResult sealBehindHeader(PacketType type, uint64_t sessionID, uint64_t sequence, uint32_t timestampMicros,
                              std::span<const uint8_t> payload, uint8_t streamID, PacketFlags extraFlags,
                              Sealer& sealer, std::span<uint8_t> out) noexcept
{
    // Both limits are tested before anything is written: the first keeps the length field from
    // wrapping, the second guarantees room for header, ciphertext and tag.
    if (payload.size() > maxSealedPayloadBytes || out.size() < sealedDatagramBytes(payload.size())) {
        return CryptoResult::failure(CryptoError::Kind::sealFailed);
    }
    const PacketHeader header = sealedHeader(type, sessionID, sequence, timestampMicros, payload.size(), extraFlags);
    const std::span<uint8_t, PacketHeader::byteCount> headerBytes = out.first<PacketHeader::byteCount>();
    // The header has to be in place before sealing, because the sealer reads these very bytes as
    // associated data. If sealing then fails, `out` already holds a header and must not be sent.
    header.encodeInto(headerBytes);
    const CryptoResult sealed = sealer.trySeal(payload, streamClass(type), streamID, sequence, headerBytes,
                                               out.subspan(PacketHeader::byteCount));
    if (!sealed)
        return sealed;
    // The sealer counts just what it wrote behind the header, so the 32 header bytes are added.
    return CryptoResult::success(PacketHeader::byteCount + sealed.byteCount());
}

}  // namespace

std::vector<uint8_t> keyExchangeDatagram(std::span<const uint8_t> publicKey,
                                         std::optional<std::span<const uint8_t>> identitySignature,
                                         std::optional<std::span<const uint8_t>> standbyAdmissionSignature)
{
    // The first 32 bytes are held free for the header, which can be filled in only after the
    // fields have settled the payload length.
    std::vector<uint8_t> datagram(PacketHeader::byteCount);
    const uint8_t version = SessionCrypto::currentCryptoVersion;
    TLVField::append(datagram, HandshakeTag::cryptoVersion, std::span<const uint8_t>(&version, 1));
    TLVField::append(datagram, HandshakeTag::publicKey, publicKey);
    if (identitySignature)
        TLVField::append(datagram, HandshakeTag::identitySignature, *identitySignature);
    if (standbyAdmissionSignature) {
        TLVField::append(datagram, HandshakeTag::standbyAdmissionSignature, *standbyAdmissionSignature);
    }
    const size_t payloadBytes = datagram.size() - PacketHeader::byteCount;
    // The header's length field has 16 bits; a payload of 65,536 bytes would be announced as 0.
    if (payloadBytes > 0xFFFF)
        throw std::length_error("key-exchange payload longer than 65535 bytes");
    PacketHeader header{rawValue(PacketType::keyExchange),  PacketFlags{}, CipherSuite::none, 0, 0, 0,
                        static_cast<uint16_t>(payloadBytes)};
    // The data pointer is taken after the last append, since growing the vector may have moved its
    // storage.
    header.encodeInto(std::span<uint8_t, PacketHeader::byteCount>(datagram.data(), PacketHeader::byteCount));
    return datagram;
}

KeyExchangeFields parseKeyExchangeFields(std::span<const uint8_t> payload)
{
    // The first field of each kind wins; later duplicates and unknown tags are skipped. The values
    // are copied out after the checks below have passed.
    std::optional<std::span<const uint8_t>> key;
    std::optional<std::span<const uint8_t>> version;
    std::optional<std::span<const uint8_t>> signature;
    try {
        TLVReader reader(payload);
        while (const std::optional<TLVFieldView> field = reader.next()) {
            if (field->tag == HandshakeTag::publicKey && !key)
                key = field->value;
            if (field->tag == HandshakeTag::cryptoVersion && !version)
                version = field->value;
            if (field->tag == HandshakeTag::identitySignature && !signature)
                signature = field->value;
        }
    } catch (const WireError&) {
        // A malformed field list is reported as a bad key, so the caller sees a CryptoError for it
        // and no WireError.
        throw CryptoError::badPeerKey();
    }
    // The key is judged before the version, so a payload lacking both reports badPeerKey. The
    // exact size also guarantees that the copy below fills the key array.
    if (!key || key->size() != publicKeyBytes)
        throw CryptoError::badPeerKey();
    // The empty test must come before front(), which is undefined on an empty value.
    if (!version || version->empty() || version->front() != SessionCrypto::currentCryptoVersion) {
        throw CryptoError::unknownSuite();
    }
    KeyExchangeFields fields;
    std::copy(key->begin(), key->end(), fields.key.begin());
    // A missing signature is no error here and leaves the field unset; one that is present keeps
    // the length it came with.
    if (signature)
        fields.identitySignature.emplace(signature->begin(), signature->end());
    return fields;
}

std::array<uint8_t, publicKeyBytes> parseKeyExchange(std::span<const uint8_t> payload)
{
    return parseKeyExchangeFields(payload).key;
}

std::optional<std::array<uint8_t, signatureBytes>> parseStandbyAdmissionSignature(std::span<const uint8_t> payload)
{
    // Unlike in parseKeyExchangeFields, a repeated field is an error here, so all matches are
    // counted instead of keeping the first. A WireError from the reader is passed on unchanged.
    std::optional<std::span<const uint8_t>> found;
    size_t count = 0;
    TLVReader reader(payload);
    while (const std::optional<TLVFieldView> field = reader.next()) {
        if (field->tag != HandshakeTag::standbyAdmissionSignature)
            continue;
        ++count;
        found = field->value;
    }
    // Absence is a normal result. Returning here also means that `found` is set when it is
    // dereferenced below.
    if (count == 0)
        return std::nullopt;
    if (count > 1 || found->size() != signatureBytes)
        throw CryptoError::badPeerKey();
    std::array<uint8_t, signatureBytes> signature;
    std::copy(found->begin(), found->end(), signature.begin());
    return signature;
}

CryptoResult trySealInto(PacketType type, uint64_t sessionID, uint64_t sequence, uint32_t timestampMicros,
                         std::span<const uint8_t> payload, uint8_t streamID, PacketFlags extraFlags,
                         const SessionCrypto& crypto, std::span<uint8_t> out) noexcept
{
    return sealBehindHeader(type, sessionID, sequence, timestampMicros, payload, streamID, extraFlags, crypto, out);
}

CryptoResult trySealInto(PacketType type, uint64_t sessionID, uint64_t sequence, uint32_t timestampMicros,
                         std::span<const uint8_t> payload, uint8_t streamID, PacketFlags extraFlags,
                         SessionSealer& sealer, std::span<uint8_t> out) noexcept
{
    return sealBehindHeader(type, sessionID, sequence, timestampMicros, payload, streamID, extraFlags, sealer, out);
}

size_t sealInto(PacketType type, uint64_t sessionID, uint64_t sequence, uint32_t timestampMicros,
                std::span<const uint8_t> payload, uint8_t streamID, PacketFlags extraFlags, const SessionCrypto& crypto,
                std::span<uint8_t> out)
{
    return trySealInto(type, sessionID, sequence, timestampMicros, payload, streamID, extraFlags, crypto, out)
        .valueOrThrow();
}

std::vector<uint8_t> seal(PacketType type, uint64_t sessionID, uint64_t sequence, uint32_t timestampMicros,
                          std::span<const uint8_t> payload, uint8_t streamID, PacketFlags extraFlags,
                          const SessionCrypto& crypto)
{
    // Refused before the buffer is allocated. The vector is returned at full length, so
    // sealedDatagramBytes must give the exact size: 148 for a payload of 100.
    if (payload.size() > maxSealedPayloadBytes)
        throw CryptoError::sealFailed();
    std::vector<uint8_t> datagram(sealedDatagramBytes(payload.size()));
    sealInto(type, sessionID, sequence, timestampMicros, payload, streamID, extraFlags, crypto, datagram);
    return datagram;
}

SealedDatagram sealNextInto(PacketType type, uint64_t sessionID, uint32_t timestampMicros,
                            std::span<const uint8_t> payload, uint8_t streamID, PacketFlags extraFlags,
                            SessionCrypto& crypto, std::span<uint8_t> out)
{
    // Sequences are drawn per stream class and stream ID, before sealing, because the number goes
    // into both the header and the sealing call. If sealing throws, the number is not handed back
    // here, which leaves a gap.
    const uint64_t sequence = crypto.nextSendSequence(streamClass(type), streamID);
    const size_t byteCount =
        sealInto(type, sessionID, sequence, timestampMicros, payload, streamID, extraFlags, crypto, out);
    return SealedDatagram{byteCount, sequence};
}

CryptoResult tryOpenInto(std::span<const uint8_t> datagram, const PacketHeader& header, uint8_t streamID,
                         SessionCrypto& crypto, std::span<uint8_t> out) noexcept
{
    // Clear packets and other suites are turned away before the session is touched.
    if (!header.flags.contains(PacketFlags::encrypted) || header.cipherSuite != CipherSuite::aes256GCM) {
        return CryptoResult::failure(CryptoError::Kind::unknownSuite);
    }
    // The associated data comes from the parsed header, not from the datagram, so `header` must be
    // the one parsed from this same datagram.
    const PacketHeader::Bytes aad = header.encoded();
    return crypto.tryOpen(afterHeader(datagram), streamClass(header.packetTypeRaw), streamID, header.sequence, aad,
                          out);
}

size_t openInto(std::span<const uint8_t> datagram, const PacketHeader& header, uint8_t streamID, SessionCrypto& crypto,
                std::span<uint8_t> out)
{
    return tryOpenInto(datagram, header, streamID, crypto, out).valueOrThrow();
}

std::vector<uint8_t> open(std::span<const uint8_t> datagram, const PacketHeader& header, uint8_t streamID,
                          SessionCrypto& crypto)
{
    const std::span<const uint8_t> body = afterHeader(datagram);
    // A body no longer than the tag gives an empty buffer; plain subtraction would wrap to a huge
    // size for a 10-byte body. A body of 116 bytes gets room for 100.
    std::vector<uint8_t> out(body.size() > SessionCrypto::tagBytes ? body.size() - SessionCrypto::tagBytes : 0);
    const size_t n = openInto(datagram, header, streamID, crypto, out);
    out.resize(n);
    return out;
}

}  // namespace rudodivo::SecureWire
