// The send path of NativeDirectTransport: link headers, targets and
// destination IDs, sealing per endpoint, prepared audio with its FEC
// groups, and raw datagrams.
#include <sys/socket.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "link/channel_activity_mask.h"
#include "link/endpoint_key_format.h"
#include "link_transport/native_direct_transport.h"

namespace rudodivo::link {

namespace {

constexpr double rawSendReportInterval = 5.0;
// Levels at or below this are silence for the level packet's audioPresent bit.
constexpr float levelActivityThreshold = 0.0001f;
// An offset outside the header's channel range is clamped, so 200 is sent as 127 and -3 as 0.
constexpr long long highestAudioChannel = 127;

// The clamp runs in long long before the narrowing, so 48000 passes unchanged, -1 becomes 0, and a
// value above 4294967295 becomes that maximum instead of wrapping round.
uint32_t headerSampleRate(long long rate)
{
    return static_cast<uint32_t>(std::clamp<long long>(rate, 0, std::numeric_limits<uint32_t>::max()));
}

// The header is built from the payload's size before the payload is appended behind it, so the two
// must describe the same bytes. The reserve covers both, which keeps the insert from reallocating.
std::vector<uint8_t> linkPacketBytes(const KorvelHeaderFields& fields, std::span<const uint8_t> payload)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(KorvelPacket::headerSize + payload.size());
    KorvelPacket::buildRTPHeader(fields, static_cast<long long>(payload.size()), bytes);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// Derives the status bits from the packet's geometry and modes. Silence is the absence of
// audioPresent. In FEC mode the codec is not looked at, so a voice-coded packet then carries the
// voice bit only if voiceMode is set.
KorvelPacketStatus audioStatus(const NativeAudioPacket& packet)
{
    uint8_t bits = 0;
    // A packet is whole only if it starts at channel 0 and frame 0 and its payload covers all
    // channels and frames. Missing any one of the four makes it partial.
    const bool whole = packet.payloadChannelCount() >= NativeAudioPacket::channelCount &&
                       packet.payloadFrameCount() >= packet.frameCount() && packet.channelOffset() <= 0 &&
                       packet.frameOffset() <= 0;
    if (!packet.activityMask().isSilent()) {
        bits |= KorvelPacketStatus::audioPresent;
    }
    if (!whole) {
        bits |= KorvelPacketStatus::partial;
        // The last piece in time is the one that reaches the frame count. With 480 frames in two
        // pieces of 240, offset 0 gives 240 and no end bit, while offset 240 gives 480 and sets
        // it. A piece with all frames but only some channels also gets the bit.
        if (packet.frameOffset() + packet.payloadFrameCount() >= packet.frameCount()) {
            bits |= KorvelPacketStatus::partialEnd;
        }
    }
    if (packet.voiceMode()) {
        bits |= KorvelPacketStatus::voice;
    }
    if (packet.fecMode()) {
        bits |= KorvelPacketStatus::fec;
    } else if (packet.codec() == Codec::voice) {
        bits |= KorvelPacketStatus::voice;
    }
    return {bits};
}

}  // namespace

KorvelHeaderFields NativeDirectTransport::headerFields(KorvelPacketType type, uint32_t sourceIndex,
                                                       uint32_t destination) const
{
    KorvelHeaderFields fields;
    fields.packetType = type;
    // The cast drops the fraction, so 12.3456 seconds gives 12345.
    fields.timestampMillis = static_cast<uint64_t>(nowSeconds() * 1000);
    fields.sourceIndex = sourceIndex;
    fields.destinationIndex = destination;
    return fields;
}

// A packet carries one destination ID, so a learned ID is used only when exactly one endpoint is
// targeted. With no set, several targets or an endpoint without an entry, the caller's fallback
// goes out, which in this file is the packet's own stream ID.
uint32_t NativeDirectTransport::destinationIndex(const TargetSet& to, uint32_t fallback)
{
    if (!to || to->size() != 1) {
        return fallback;
    }
    LockGuard guard(receiveStateLock_);
    const auto found = endpointDestinationStreamIDs_.find(*to->begin());
    return found == endpointDestinationStreamIDs_.end() ? fallback : found->second;
}

// Returns a copy, so the caller can seal without holding receiveStateLock_. None means the
// endpoint has no key and is sent plaintext.
std::optional<LinkKey> NativeDirectTransport::sendKeyFor(const EndpointKey& key)
{
    LockGuard guard(receiveStateLock_);
    const auto found = endpointEncryptionKeys_.find(key);
    if (found == endpointEncryptionKeys_.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Sends one finished packet to each target in turn, sealing it separately because each endpoint
// has its own key. A failure at one endpoint skips only that one. Callers must not hold
// receiveStateLock_, which the key lookup and the counters take.
void NativeDirectTransport::sendGeneric(std::span<const uint8_t> bytes, const TargetSet& to, bool countAsAudio)
{
    if (!ensurePOSIXAudioSocket()) {
        return;
    }
    // Control messages go in plaintext also to keyed endpoints, so that a
    // peer that lost its keys can handshake again.
    const bool plaintextControl = isControlPlaintextAllowed(bytes);
    for (const auto& key : targetEndpointKeys(to)) {
        const auto endpoint = posixEndpoint(key);
        // An endpoint that did not resolve passes this check and is refused later by
        // sendDataPOSIX.
        if (endpoint && scopedEgressBlocked(key, *endpoint)) {
            continue;
        }
        const auto sendKey = sendKeyFor(key);
        std::optional<std::vector<uint8_t>> sealed;
        if (sendKey && !plaintextControl) {
            sealed = secureFrame_.seal(bytes, *sendKey);
            // A failed seal must drop the packet: falling through would send the plaintext bytes
            // to an endpoint that has a key.
            if (!sealed) {
                report("Encrypted packet dropped: AES-GCM seal failed");
                continue;
            }
        }
        const std::span<const uint8_t> datagram = sealed ? std::span<const uint8_t>(*sealed) : bytes;
        // The size counted is that of the datagram as sent, sealing overhead included.
        // sendDataPOSIX has already added it to the total, so only the audio share is added here.
        if (sendDataPOSIX(datagram, key) && countAsAudio) {
            recordAudioTxBytes(datagram.size(), key);
        }
    }
}

void NativeDirectTransport::send(const NativeAudioPacket& packet, const TargetSet& to)
{
    // The lambda owns copies of the packet and the target set, so the caller may drop both as soon
    // as send returns.
    queue_.async([this, packet, to] {
        KorvelHeaderFields fields =
            headerFields(KorvelPacketType::audio, packet.streamID(), destinationIndex(to, packet.streamID()));
        fields.status = audioStatus(packet);
        fields.channel = static_cast<uint16_t>(std::clamp<long long>(packet.channelOffset(), 0, highestAudioChannel));
        fields.sampleRate = headerSampleRate(packet.sampleRate());
        fields.sequenceNumber = packet.sequenceNumber();
        std::vector<uint8_t> bytes;
        bytes.reserve(KorvelPacket::headerSize + packet.encodedByteCount());
        // The header needs the encoded size before the encoding exists, so encodedByteCount must
        // agree with what appendEncoded then writes.
        KorvelPacket::buildRTPHeader(fields, static_cast<long long>(packet.encodedByteCount()), bytes);
        packet.appendEncoded(bytes);
        sendGeneric(bytes, to, true);
    });
}

void NativeDirectTransport::send(const NativeControlMessage& control, const TargetSet& to)
{
    // Stored at once rather than in the queued work, so that a sendPreparedAudio call that follows
    // already picks its parity by the new count. A count below 1 leaves the previous value in
    // place.
    if (control.transmitChannelCount >= 1) {
        LockGuard guard(receiveStateLock_);
        fecTxChannelCount_ = control.transmitChannelCount;
    }
    // The copy is mutable because the local FEC profile is written into it when the queued work
    // runs, overriding whatever the caller had set.
    queue_.async([this, message = control, to]() mutable {
        message.fecProfile = localFECProfile_;
        KorvelHeaderFields fields =
            headerFields(KorvelPacketType::control, message.streamID, destinationIndex(to, message.streamID));
        fields.sampleRate = headerSampleRate(message.sampleRate);
        sendGeneric(linkPacketBytes(fields, message.encode()), to, false);
    });
}

void NativeDirectTransport::send(const NativeLevelMessage& levels, const TargetSet& to)
{
    queue_.async([this, levels, to] {
        KorvelHeaderFields fields =
            headerFields(KorvelPacketType::level, levels.streamID, destinationIndex(to, levels.streamID));
        // The level packet has no audio to inspect, so the audioPresent bit is worked out from the
        // levels against the threshold.
        const ChannelActivityMask mask(std::span<const float>(levels.levels), levelActivityThreshold);
        fields.status = {mask.isSilent() ? uint8_t{0} : KorvelPacketStatus::audioPresent};
        fields.sampleRate = headerSampleRate(levels.sampleRate);
        sendGeneric(linkPacketBytes(fields, levels.encode()), to, false);
    });
}

void NativeDirectTransport::sendNACK(const NativeNACKMessage& nack, const TargetSet& to)
{
    queue_.async([this, nack, to] {
        const KorvelHeaderFields fields =
            headerFields(KorvelPacketType::nack, nack.streamID, destinationIndex(to, nack.streamID));
        sendGeneric(linkPacketBytes(fields, nack.encode()), to, false);
    });
}

void NativeDirectTransport::sendLatencyProbe(uint32_t streamID, double sentTimestamp, const TargetSet& to)
{
    queue_.async([this, streamID, sentTimestamp, to] {
        NativeLatencyProbeMessage probe;
        probe.kind = NativeLatencyProbeMessage::Kind::request;
        probe.sentTimestamp = sentTimestamp;
        // The probe travels as a heartbeat packet; its kind inside the payload marks it as a
        // request.
        const KorvelHeaderFields fields =
            headerFields(KorvelPacketType::heartbeat, streamID, destinationIndex(to, streamID));
        sendGeneric(linkPacketBytes(fields, probe.encode()), to, false);
    });
}

// Sends the caller's bytes as they are, with no link header and no sealing, even if the endpoint
// has a key. The host may be a name here, and its lookup may block, so it is done in the queued
// work.
void NativeDirectTransport::sendRawUDP(std::vector<uint8_t> datagram, const std::string& host, uint16_t port)
{
    queue_.async([this, datagram = std::move(datagram), host, port] {
        if (!ensurePOSIXAudioSocket()) {
            return;
        }
        const EndpointKey key = EndpointKeyFormat::format(host, port);
        const auto endpoint = PosixUDPEndpoint::resolve(host, port, false);
        if (!endpoint) {
            reportStatusThrottled("Raw UDP endpoint parse failed for " + key, "raw-udp-parse:" + key,
                                  rawSendReportInterval);
            return;
        }
        if (scopedEgressBlocked(key, *endpoint)) {
            return;
        }
        int error = 0;
        if (!sendOnSocket(*endpoint, datagram, error)) {
            reportStatusThrottled("Raw UDP send failed to " + key + ": errno " + std::to_string(error),
                                  "raw-udp-send:" + key + ":" + std::to_string(error), rawSendReportInterval);
            return;
        }
        LockGuard guard(receiveStateLock_);
        counters_.addTx(key, datagram.size());
    });
}

// Sends the packet first and only then feeds the FEC group, so building parity never delays the
// audio itself. This runs on the calling thread, not through queue_.
void NativeDirectTransport::sendPreparedAudio(std::span<const uint8_t> packet, const TargetSet& to)
{
    sendPreparedAudioPOSIX(packet, to);
    std::optional<KorvelFECProfile> negotiated;
    int channelCount = 0;
    {
        // Both values are read under one lock and passed on as copies, so the whole FEC step works
        // with one consistent pair.
        LockGuard guard(receiveStateLock_);
        negotiated = negotiatedFECProfile_;
        channelCount = fecTxChannelCount_;
    }
    if (negotiated) {
        accumulateAudioForFEC(packet, to, *negotiated, channelCount);
    }
}

void NativeDirectTransport::sendPreparedAudioPOSIX(std::span<const uint8_t> data, const TargetSet& to)
{
    if (!ensurePOSIXAudioSocket()) {
        sendGeneric(data, to, false);
        return;
    }
    for (const auto& key : targetEndpointKeys(to)) {
        sendPreparedTo(data, key);
    }
}

void NativeDirectTransport::sendPreparedTo(std::span<const uint8_t> data, const EndpointKey& key)
{
    const auto sendKey = sendKeyFor(key);
    if (!sendKey) {
        const auto endpoint = posixEndpoint(key);
        int error = 0;
        // The direct attempt skips the socket check and stays silent on failure. The fallback,
        // sendDataPOSIX, reopens the socket if needed, tries again and reports. Each path counts
        // total and audio bytes once.
        if (endpoint && sendOnSocket(*endpoint, data, error)) {
            LockGuard guard(receiveStateLock_);
            counters_.addTx(key, data.size());
            counters_.addAudioTx(key, data.size());
        } else if (sendDataPOSIX(data, key)) {
            recordAudioTxBytes(data.size(), key);
        }
        return;
    }
    const auto combined = secureFrame_.sealCombined(data, *sendKey);
    if (!combined) {
        report("Encrypted audio dropped: AES-GCM seal failed");
        return;
    }
    const auto endpoint = posixEndpoint(key);
    // The extra byte is the marker sent in front of the sealed box, so a box of 200 bytes must
    // leave as 201. The comparison below also rejects the -1 of a failed send.
    const size_t frameBytes = combined->size() + 1;
    if (endpoint && sendEncryptedPreparedAudioPOSIX(*combined, *endpoint) == static_cast<ssize_t>(frameBytes)) {
        LockGuard guard(receiveStateLock_);
        counters_.addTx(key, frameBytes);
        counters_.addAudioTx(key, frameBytes);
        return;
    }
    // The fallback needs marker and box in one buffer, so the copy that the two-piece send avoids
    // is made only after that send failed.
    const auto frame = NativeSecureFrame::frameData(*combined);
    if (sendDataPOSIX(frame, key)) {
        recordAudioTxBytes(frame.size(), key);
    }
}

// Collects sent audio per stream until k packets are there, then encodes and sends the parity for
// that group. Packets that are not audio, are too large or do not decode join no group.
void NativeDirectTransport::accumulateAudioForFEC(std::span<const uint8_t> data, const TargetSet& to,
                                                  KorvelFECProfile negotiated, int channelCount)
{
    const auto view = KorvelPacket::decodeView(data);
    if (!view || view->packetType != KorvelPacketType::audio) {
        return;
    }
    if (static_cast<long long>(data.size()) > KorvelFECProfile::maxProtectedWireBytes(negotiated.k())) {
        return;  // sent unprotected rather than inflating every parity packet of its group
    }
    auto wire = std::make_shared<const std::vector<uint8_t>>(data.begin(), data.end());
    const auto audio = NativeAudioPacket::decode(wire, ByteRange{view->payloadBegin, view->payloadEnd});
    if (!audio) {
        return;
    }
    // Parity depends on channel count and codec as well as on the negotiated m. Zero means this
    // stream gets no protection, and its packets are not buffered.
    const uint8_t parity = KorvelFECProfile::parityForStream(channelCount, isRawPCM(audio->codec()), negotiated.m());
    const auto profile = parity == 0 ? std::nullopt : KorvelFECProfile::make(negotiated.k(), parity);
    if (!profile) {
        return;
    }
    const uint32_t streamID = audio->streamID();
    const KorvelFECMemberID id{audio->sequenceNumber(), static_cast<uint16_t>(audio->channelOffset()),
                               static_cast<uint16_t>(audio->frameOffset())};
    std::vector<KorvelTransmitFEC::SourceWire> group;
    uint32_t groupID = 0;
    FECTxContext context;
    {
        LockGuard guard(fecTxLock_);
        auto& buffer = fecTxBuffer_[streamID];
        buffer.push_back({id, *wire});
        // Each packet overwrites the context, so parity takes its targets, destination, rate and
        // status from the packet that completes the group.
        context = FECTxContext{to, view->destinationIndex, view->sampleRate, view->status};
        fecTxContext_[streamID] = context;
        if (buffer.size() < profile->k()) {
            return;
        }
        // With k = 4, three packets return above and the fourth gets here. The swap leaves an
        // empty buffer for the next group and lets the costly encoding run after the lock is
        // released.
        group.swap(buffer);
        groupID = fecTxGroupID_[streamID]++;  // wraps after 2^32 - 1 to 0
    }
    const auto parityPackets = KorvelTransmitFEC::encodeGroup(group, streamID, groupID, *profile);
    if (!parityPackets) {
        return;
    }
    for (const auto& packet : *parityPackets) {
        KorvelHeaderFields fields = headerFields(KorvelPacketType::fecParity, streamID, context.destinationIndex);
        fields.status = context.status;
        fields.sampleRate = context.sampleRate;
        // For parity the sequence number field carries the group ID, so all parity packets of one
        // group share it.
        fields.sequenceNumber = groupID;
        // Goes past sendPreparedAudio, so parity is sealed and sent like audio but never enters a
        // group itself.
        sendPreparedAudioPOSIX(linkPacketBytes(fields, packet.encoded()), context.endpointKeys);
    }
}

}  // namespace rudodivo::link
