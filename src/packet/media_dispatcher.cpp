/*
 * Builds media payloads as sequences of tagged fields and converts trims to and from their byte
 * form. Each builder starts with an empty vector or a smaller payload and appends fields in call
 * order, so that order is the wire order. Values of variable length pass through appendIfFits,
 * which leaves oversized ones out, while fixed-size values are appended directly. No state is kept
 * between calls.
 */
#include "packet/media_dispatcher.h"

#include <algorithm>
#include <span>

#include "base/big_endian_reader.h"
#include "packet/tlv_field.h"

namespace rudodivo::MediaDispatcher {
namespace {

constexpr size_t slotCount = 10;        // console slots per user state
constexpr size_t maxTargetBytes = 255;  // target name length travels in one byte

std::span<const uint8_t> bytesOf(std::string_view text) noexcept
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Appends a field unless its value has no wire form (builders never fail).
void appendIfFits(std::vector<uint8_t>& out, uint16_t tag, std::span<const uint8_t> value)
{
    if (value.size() > TLVField::maxValueBytes)
        return;
    TLVField::append(out, tag, value);
}

void appendByte(std::vector<uint8_t>& out, uint16_t tag, uint8_t byte)
{
    // The span points at the parameter itself, which lives until append returns.
    TLVField::append(out, tag, std::span<const uint8_t>(&byte, 1));
}

void appendFlag(std::vector<uint8_t>& out, uint16_t tag, bool flag)
{
    appendByte(out, tag, flag ? 1 : 0);
}

void appendUInt16(std::vector<uint8_t>& out, uint16_t tag, uint16_t value)
{
    uint8_t bytes[2];
    storeBigEndian16(bytes, value);
    TLVField::append(out, tag, bytes);
}

}  // namespace

uint8_t trimByte(int8_t halfDB) noexcept
{
    // Clamping and adding happen in int, so nothing overflows before the cast: -128 becomes -40
    // and then byte 0, 0 becomes 40, and 127 becomes 24 and then 64.
    const int clamped = std::clamp<int>(halfDB, trimFloorHalfDB, trimCeilingHalfDB);
    return static_cast<uint8_t>(clamped + trimOffset);
}

int8_t trimHalfDB(uint8_t byte) noexcept
{
    // The bound is 24 + 40 = 64. Without it byte 255 would give 215, which does not fit an int8_t;
    // bytes 0 to 63 give -40 to 23.
    if (byte >= trimCeilingHalfDB + trimOffset)
        return trimCeilingHalfDB;
    return static_cast<int8_t>(byte - trimOffset);
}

std::array<uint8_t, 8> bigEndianBytes(uint64_t value) noexcept
{
    std::array<uint8_t, 8> bytes;
    storeBigEndian64(bytes.data(), value);
    return bytes;
}

std::vector<uint8_t> alertPayload()
{
    std::vector<uint8_t> out;
    appendByte(out, TLVTag::alert, 1);
    return out;
}

std::vector<uint8_t> alertPayload(std::string_view from)
{
    // A sender name too long for a field is dropped, which leaves the plain alert.
    std::vector<uint8_t> out = alertPayload();
    appendIfFits(out, TLVTag::message, bytesOf(from));
    return out;
}

std::vector<uint8_t> privateFromPayload(std::string_view from)
{
    std::vector<uint8_t> out;
    appendIfFits(out, TLVTag::privateFrom, bytesOf(from));
    return out;
}

std::vector<uint8_t> locksPayload(bool channelsLocked, bool settingsLocked)
{
    std::vector<uint8_t> out;
    appendFlag(out, TLVTag::channelsLocked, channelsLocked);
    appendFlag(out, TLVTag::settingsLocked, settingsLocked);
    return out;
}

std::vector<uint8_t> userStatePayload(const UserStateParts& parts)
{
    std::vector<uint8_t> out;
    if (parts.slotVolumes && parts.slotVolumes->size() == slotCount) {
        appendIfFits(out, TLVTag::slotVolumes, *parts.slotVolumes);
    }
    // The length test also protects the transform below, which writes one byte per trim into a
    // ten-byte array and does no bounds check of its own.
    if (parts.slotTrims && parts.slotTrims->size() == slotCount) {
        std::array<uint8_t, slotCount> bytes;
        std::transform(parts.slotTrims->begin(), parts.slotTrims->end(), bytes.begin(), trimByte);
        TLVField::append(out, TLVTag::slotTrims, bytes);
    }
    if (parts.adminCommand)
        appendByte(out, TLVTag::adminCommand, rawValue(*parts.adminCommand));
    // Command and target must both be set, or the field is left out. With setMicTrim, parameter -6
    // and target "ann" the value is 03 FA 61 6E 6E; a parameter of 200 is sent as 7F. The target
    // needs no length of its own because it runs to the end of the field.
    if (parts.adminUserCommand && parts.adminUserTarget) {
        std::vector<uint8_t> value;
        value.reserve(2 + parts.adminUserTarget->size());
        value.push_back(rawValue(*parts.adminUserCommand));
        const int64_t param = std::clamp<int64_t>(parts.adminUserParam, -128, 127);
        value.push_back(static_cast<uint8_t>(static_cast<int8_t>(param)));
        const auto target = bytesOf(*parts.adminUserTarget);
        value.insert(value.end(), target.begin(), target.end());
        appendIfFits(out, TLVTag::adminUserCommand, value);
    }
    // The target comes first with its length in one byte, since the reader could not otherwise
    // tell where the password starts: target "bob" and password "xy" give 03 62 6F 62 78 79. A
    // target over 255 bytes drops the whole field, because its length would wrap in the cast.
    if (parts.adminSetPassword && parts.adminSetPassword->target.size() <= maxTargetBytes) {
        const auto target = bytesOf(parts.adminSetPassword->target);
        const auto password = bytesOf(parts.adminSetPassword->password);
        std::vector<uint8_t> value;
        value.reserve(1 + target.size() + password.size());
        value.push_back(static_cast<uint8_t>(target.size()));
        value.insert(value.end(), target.begin(), target.end());
        value.insert(value.end(), password.begin(), password.end());
        appendIfFits(out, TLVTag::adminUserPassword, value);
    }
    if (parts.privateTalkTarget)
        appendIfFits(out, TLVTag::privateTalkTarget, bytesOf(*parts.privateTalkTarget));
    if (parts.privateDuckDB)
        appendByte(out, TLVTag::privateDuckDB, *parts.privateDuckDB);
    // An unset index sends no field, whereas noFeedIndex is a value like any other and goes out as
    // FF FF.
    if (parts.feedIndex)
        appendUInt16(out, TLVTag::feedIndex, *parts.feedIndex);
    // The test asks whether the flag was given, not whether it is true: a talk of false is sent as
    // a 0 byte.
    if (parts.talk)
        appendFlag(out, TLVTag::talk, *parts.talk);
    if (parts.echoBack)
        appendFlag(out, TLVTag::echoBack, *parts.echoBack);
    if (parts.talkMask)
        appendUInt16(out, TLVTag::talkMask, *parts.talkMask);
    if (parts.listenMask)
        appendUInt16(out, TLVTag::listenMask, *parts.listenMask);
    if (parts.groupIndex)
        appendUInt16(out, TLVTag::groupIndex, *parts.groupIndex);
    // Again presence counts, not value. Epoch 7 with talk = false is sent as seven zero bytes and
    // 07, but epoch 7 with just echoBack or feedIndex is left out.
    const bool carriesState =
        parts.slotVolumes || parts.slotTrims || parts.talkMask || parts.talk || parts.listenMask || parts.groupIndex;
    if (parts.configEpoch && carriesState) {
        TLVField::append(out, TLVTag::configEpoch, bigEndianBytes(*parts.configEpoch));
    }
    if (parts.pushToken) {
        const auto token = bytesOf(parts.pushToken->token);
        std::vector<uint8_t> value;
        value.reserve(1 + token.size());
        value.push_back(rawValue(parts.pushToken->platform));
        value.insert(value.end(), token.begin(), token.end());
        appendIfFits(out, TLVTag::pushToken, value);
    }
    if (parts.alertUser)
        appendIfFits(out, TLVTag::alertUser, bytesOf(*parts.alertUser));
    if (parts.alertStandby)
        appendFlag(out, TLVTag::alertStandby, *parts.alertStandby);
    return out;
}

}  // namespace rudodivo::MediaDispatcher
