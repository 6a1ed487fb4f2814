/*
 * Builds a 20-byte Binding request and reads the mapped endpoint out of the reply to it.
 * bindingRequest hands back the transaction ID along with the datagram; the caller has to keep
 * that ID until the reply arrives, because parseResponse accepts only a success response that
 * carries it. isSTUNMessage looks at fixed header fields alone and checks neither message type nor
 * ID, so a datagram it accepts can still be refused by parseResponse. No state is kept between
 * calls.
 */
#include "link/korvel_stun.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>

#include "base/big_endian_reader.h"

namespace rudodivo::link::KorvelSTUN {
namespace {

constexpr uint16_t bindingRequestType = 0x0001;
constexpr uint16_t bindingSuccessType = 0x0101;
constexpr uint16_t mappedAddressType = 0x0001;
constexpr uint16_t xorMappedAddressType = 0x0020;
constexpr uint8_t familyIPv4 = 0x01;
constexpr uint8_t familyIPv6 = 0x02;
constexpr size_t attributeHeaderBytes = 4;
constexpr size_t ipv4ValueBytes = 8;   // reserved, family, port, 4 address bytes
constexpr size_t ipv6ValueBytes = 20;  // reserved, family, port, 16 address bytes

std::string dottedIPv4(uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                  address & 0xFF);
    return text;
}

// Leading zeros within a group are dropped, but runs of zero groups are not shortened to "::".
// Bytes 0D B8 give "db8" and 00 00 gives "0".
std::string groupedIPv6(const std::array<uint8_t, 16>& address)
{
    std::string text;
    for (size_t i = 0; i < 16; i += 2) {
        char group[6];
        std::snprintf(group, sizeof group, "%x", unsigned(address[i]) << 8 | address[i + 1]);
        text += i == 0 ? "" : ":";
        text += group;
    }
    return text;
}

// The address in one attribute value; `transactionID` given for
// XOR-MAPPED-ADDRESS, which hides port and address behind the cookie (and
// for IPv6 the transaction ID).
std::optional<MappedEndpoint> parseAddress(std::span<const uint8_t> value, const uint8_t* transactionID)
{
    if (value.size() < ipv4ValueBytes)
        return std::nullopt;
    const bool xored = transactionID != nullptr;
    const uint8_t family = value[1];
    uint16_t port = loadBigEndian16(value.data() + 2);
    // The upper half of the cookie, 0x2112, masks the port: 0x3142 on the wire becomes 0x1050,
    // port 4176.
    if (xored)
        port ^= static_cast<uint16_t>(magicCookie >> 16);
    if (family == familyIPv4) {
        uint32_t address = loadBigEndian32(value.data() + 4);
        if (xored)
            address ^= magicCookie;
        return MappedEndpoint{dottedIPv4(address), port};
    }
    // The size check at the top covers only the 8 bytes of an IPv4 value; the IPv6 copy below
    // reads up to byte 19.
    if (family != familyIPv6 || value.size() < ipv6ValueBytes)
        return std::nullopt;
    std::array<uint8_t, 16> address;
    std::copy_n(value.data() + 4, 16, address.begin());
    if (xored) {
        std::array<uint8_t, 16> mask;
        storeBigEndian32(mask.data(), magicCookie);
        std::copy_n(transactionID, transactionIDBytes, mask.begin() + 4);
        for (size_t i = 0; i < 16; ++i)
            address[i] ^= mask[i];
    }
    return MappedEndpoint{groupedIPv6(address), port};
}

}  // namespace

std::optional<BindingRequest> bindingRequest()
{
    BindingRequest request;
    if (RAND_bytes(request.transactionID.data(), static_cast<int>(transactionIDBytes)) != 1)
        return std::nullopt;
    storeBigEndian16(request.data.data(), bindingRequestType);
    // The length field counts only the bytes after the header, and this request has no attributes.
    storeBigEndian16(request.data.data() + 2, 0);
    storeBigEndian32(request.data.data() + 4, magicCookie);
    std::copy(request.transactionID.begin(), request.transactionID.end(), request.data.begin() + 8);
    return request;
}

bool isSTUNMessage(std::span<const uint8_t> datagram) noexcept
{
    return datagram.size() >= headerBytes && datagram[0] < 64 && loadBigEndian32(datagram.data() + 4) == magicCookie;
}

std::optional<MappedEndpoint> parseResponse(std::span<const uint8_t> datagram, std::span<const uint8_t> transactionID)
{
    // Has to come first: the ID comparison below reads bytes 8 to 19 of the datagram.
    if (datagram.size() < headerBytes || transactionID.size() != transactionIDBytes)
        return std::nullopt;
    if (loadBigEndian16(datagram.data()) != bindingSuccessType || loadBigEndian32(datagram.data() + 4) != magicCookie ||
        !std::equal(transactionID.begin(), transactionID.end(), datagram.begin() + 8))
        return std::nullopt;
    const size_t total = headerBytes + loadBigEndian16(datagram.data() + 2);
    if (datagram.size() < total || total < headerBytes + attributeHeaderBytes)
        return std::nullopt;
    // Held back while the walk goes on, since an XOR-MAPPED-ADDRESS may still follow and returns
    // at once. With several usable MAPPED-ADDRESS attributes the last one is kept.
    std::optional<MappedEndpoint> fallback;
    for (size_t offset = headerBytes; offset + attributeHeaderBytes <= total;) {
        const uint16_t type = loadBigEndian16(datagram.data() + offset);
        const size_t length = loadBigEndian16(datagram.data() + offset + 2);
        const size_t valueAt = offset + attributeHeaderBytes;
        if (valueAt + length > datagram.size())
            break;
        const auto value = datagram.subspan(valueAt, length);
        if (type == xorMappedAddressType) {
            if (auto endpoint = parseAddress(value, transactionID.data()))
                return endpoint;
        } else if (type == mappedAddressType) {
            if (auto endpoint = parseAddress(value, nullptr))
                fallback = std::move(endpoint);
        }
        // Values are padded to a multiple of 4 that the length does not include: length 5 advances
        // by 8, length 8 also by 8. An empty value still moves on by its 4-byte header, so the
        // loop ends.
        offset = valueAt + (length + 3) / 4 * 4;
    }
    return fallback;
}

}  // namespace rudodivo::link::KorvelSTUN
