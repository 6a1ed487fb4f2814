/*
 * Turns a control message into bytes and back. encode sends the fields through a Writer in a fixed
 * order; decode checks the marker, then passes one cursor through the required and then the
 * optional fields, each read starting where the last one ended. The order of statements is
 * therefore the wire format, and a change on one side needs the same change on the other. A
 * message is returned only when both readers succeed, so a partly filled one is dropped.
 */
#include "link/native_control_message.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <string_view>

#include "link/data_cursor.h"
#include "link/little_endian.h"
#include "link/unicode_case.h"

namespace rudodivo::link {
namespace {

constexpr uint8_t flagPresent = 1;
constexpr uint8_t flagAbsent = 0;

class Writer {
public:
    std::vector<uint8_t> bytes;

    template <typename Integer>
    void integer(Integer value)
    {
        const size_t at = bytes.size();
        bytes.resize(at + sizeof(Integer));
        // The address is taken after the resize, which may have moved the storage.
        storeLittleEndian<Integer>(bytes.data() + at, value);
    }
    void float64(double value) { integer<uint64_t>(std::bit_cast<uint64_t>(value)); }
    // Cut on bytes at 65,535; the reader repairs a split character.
    void text(std::string_view value)
    {
        // The prefix states the cut length, not the original one: a text of 70,000 bytes is
        // written as 65,535 followed by exactly that many bytes, so the next field still starts
        // where the reader looks for it.
        const auto length = std::min(value.size(), NativeControlMessage::maxTextBytes);
        integer<uint16_t>(static_cast<uint16_t>(length));
        bytes.insert(bytes.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(length));
    }
};

// Used on both sides, so 200 becomes 128 whether it is being sent or received, and the result fits
// the 16-bit field.
int heldChannelCount(long long count) noexcept
{
    return static_cast<int>(std::clamp<long long>(count, 0, NativeControlMessage::maxChannels));
}

// Filters first and writes second, because the number of entries goes ahead of them and must count
// only those kept. The map's key order gives ascending channels, and the views stay valid because
// the map outlives them.
void writeLabels(Writer& out, const std::map<int, std::string>& labels)
{
    std::vector<std::pair<int, std::string_view>> kept;
    for (const auto& [channel, label] : labels) {
        if (channel >= 1 && channel <= NativeControlMessage::maxChannels && !label.empty())
            kept.emplace_back(channel, label);
    }
    out.integer<uint16_t>(static_cast<uint16_t>(kept.size()));
    for (const auto& [channel, label] : kept) {
        out.integer<uint16_t>(static_cast<uint16_t>(channel));
        out.text(label);
    }
}

// Stream ID, rate (taken as it is, 0 accepted), latency, name, password and
// the label table; false when any is cut short. A repeated channel number
// keeps its last label.
bool readRequiredFields(DataCursor& in, NativeControlMessage& message)
{
    const auto streamID = in.readUInt32();
    // Each read runs only if the one before it succeeded, so the single test of labelCount below
    // vouches for all six values.
    const auto sampleRate = streamID ? in.readUInt32() : std::nullopt;
    const auto latency = sampleRate ? in.readFloat64() : std::nullopt;
    auto streamName = latency ? in.readString() : std::nullopt;
    auto password = streamName ? in.readString() : std::nullopt;
    const auto labelCount = password ? in.readUInt16() : std::nullopt;
    if (!labelCount)
        return false;
    message.streamID = *streamID;
    message.sampleRate = *sampleRate;
    message.packetLatencyMs = *latency;
    message.streamName = std::move(*streamName);
    // Lowered here as well as in encode, so the comparison doesn't depend on the sender having
    // done it.
    message.password = lowercasedFullUnicode(*password);
    for (uint16_t i = 0; i < *labelCount; ++i) {
        const auto channel = in.readUInt16();
        auto label = channel ? in.readString() : std::nullopt;
        if (!label)
            return false;
        message.channelLabels[*channel] = std::move(*label);
    }
    return true;
}

// The fields after the label table; each is read only when its bytes are
// there, so an early stop leaves the defaults. False for a key or text cut short.
bool readOptionalFields(DataCursor& in, NativeControlMessage& message)
{
    // The size test must come first, as it is what allows the result to be dereferenced. A flag
    // other than 1 means no key follows.
    if (in.remaining() >= 1 && *in.readUInt8() == flagPresent) {
        message.ephemeralPublicKey = in.readFixedBytes(NativeControlMessage::publicKeyBytes);
        if (!message.ephemeralPublicKey)
            return false;
    }
    // Both timestamps or neither: 16 bytes are two doubles.
    if (in.remaining() >= 16) {
        message.controlTimestamp = *in.readFloat64();
        message.echoControlTimestamp = *in.readFloat64();
    }
    if (in.remaining() >= 8)
        message.captureLatencyMs = *in.readFloat64();
    if (in.remaining() >= 2)
        message.transmitChannelCount = heldChannelCount(*in.readUInt16());
    if (in.remaining() >= 2) {
        auto name = in.readString();
        if (!name)
            return false;
        message.expectedPeerName = std::move(*name);
    }
    // Four bytes are the least a host and port can take: a 2-byte length of 0 and a 2-byte port.
    // The port is tested again because the host's text may have used up the rest.
    if (in.remaining() >= 4) {
        auto host = in.readString();
        if (!host)
            return false;
        message.backupHost = std::move(*host);
        if (in.remaining() >= 2)
            message.backupPort = *in.readUInt16();
    }
    if (in.remaining() >= 1) {
        // An invalid pair still takes its three bytes; any other flag takes one.
        if (*in.readUInt8() == flagPresent && in.remaining() >= 2) {
            const auto pair = *in.readFixedBytes(2);
            message.fecProfile = KorvelFECProfile::decode(pair);
        }
    }
    // Values other than 1 read as false. Bytes after this flag are ignored, so a longer message
    // still decodes.
    if (in.remaining() >= 1)
        message.isDisconnect = *in.readUInt8() == 1;
    return true;
}

}  // namespace

std::vector<uint8_t> NativeControlMessage::encode() const
{
    Writer out;
    out.bytes.push_back(packetMarker);
    out.integer<uint32_t>(streamID);
    // Clamped before the cast, which would otherwise wrap: -1 would go out as 4,294,967,295
    // instead of 1.
    out.integer<uint32_t>(
        static_cast<uint32_t>(std::clamp<long long>(sampleRate, 1, std::numeric_limits<uint32_t>::max())));
    out.float64(packetLatencyMs);
    out.text(streamName);
    out.text(lowercasedFullUnicode(password));
    writeLabels(out, channelLabels);
    // The reader takes exactly 32 bytes after a flag of 1, so a key of another length is sent as
    // absent rather than shifting the fields behind it.
    const bool sendsKey = ephemeralPublicKey && ephemeralPublicKey->size() == publicKeyBytes;
    out.bytes.push_back(sendsKey ? flagPresent : flagAbsent);
    if (sendsKey)
        out.bytes.insert(out.bytes.end(), ephemeralPublicKey->begin(), ephemeralPublicKey->end());
    // From here on defaults are written too, since the reader finds each field only by its
    // position.
    out.float64(controlTimestamp);
    out.float64(echoControlTimestamp);
    out.float64(captureLatencyMs);
    out.integer<uint16_t>(static_cast<uint16_t>(heldChannelCount(transmitChannelCount)));
    out.text(expectedPeerName);
    out.text(backupHost);
    out.integer<uint16_t>(backupPort);
    if (fecProfile) {
        out.bytes.push_back(flagPresent);
        const auto pair = fecProfile->encoded();
        out.bytes.insert(out.bytes.end(), pair.begin(), pair.end());
    } else {
        out.bytes.push_back(flagAbsent);
    }
    out.bytes.push_back(isDisconnect ? 1 : 0);
    // The explicit move is needed: bytes is a member of a local, so a plain return would copy it.
    return std::move(out.bytes);
}

std::optional<NativeControlMessage> NativeControlMessage::decode(std::span<const uint8_t> payload)
{
    if (payload.empty() || payload[0] != packetMarker)
        return std::nullopt;
    DataCursor in(payload.subspan(1));
    NativeControlMessage message;
    if (!readRequiredFields(in, message))
        return std::nullopt;
    if (!readOptionalFields(in, message))
        return std::nullopt;
    return message;
}

}  // namespace rudodivo::link
