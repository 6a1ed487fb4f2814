/*
 * Builds the probe's key exchange from the plain datagram by appending one marker field and then
 * rewriting the header in place to cover it.
 */
#include "control_messages/probe_protocol.h"

#include <stdexcept>

#include "packet/packet_header.h"
#include "packet/secure_wire.h"
#include "packet/tlv_field.h"

namespace rudodivo::ProbeProtocol {

std::vector<uint8_t> keyExchange(std::span<const uint8_t> publicKey)
{
    std::vector<uint8_t> datagram = SecureWire::keyExchangeDatagram(publicKey);
    PacketHeader header = PacketHeader::parse(datagram);
    TLVField::append(datagram, handshakeTag, std::span<const uint8_t>(&handshakeMarker, 1));
    const size_t payloadBytes = datagram.size() - PacketHeader::byteCount;
    // Tested before the cast to 16 bits, which would wrap: a payload of 65536 bytes would be
    // announced as 0.
    if (payloadBytes > 0xFFFF)
        throw std::length_error("probe key-exchange payload longer than 65535 bytes");
    header.payloadLength = static_cast<uint16_t>(payloadBytes);
    header.encodeInto(std::span<uint8_t, PacketHeader::byteCount>(datagram.data(), PacketHeader::byteCount));
    return datagram;
}

}  // namespace rudodivo::ProbeProtocol
