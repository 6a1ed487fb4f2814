// Classification and delivery of received datagrams (receive thread):
// port-check probes, STUN, encrypted frames tried with each accept key,
// the plaintext rule for keyed endpoints, and the per-type checks of link
// packets with FEC ingest and reinjection.
#include <memory>
#include <string_view>

#include "base/utf8.h"
#include "link/endpoint_key_format.h"
#include "link/korvel_fec_parity_packet.h"
#include "link/korvel_stun.h"
#include "link/little_endian.h"
#include "link_transport/native_direct_transport.h"

namespace rudodivo::link {

namespace {

// Sorts received datagrams by their content and carries each one that passes its checks to a
// callback, a reply or the FEC stage. classify picks out probes, STUN and encrypted frames first;
// remaining plaintext and successfully opened frames meet in dispatchInner, which switches on the
// packet type. HeldBytes travels along so that audio can take over the buffer instead of copying
// it. Audio and parity feed receiveFEC_, and the wires it recovers go back into dispatchInner.
// State shared with the key installation queue is read and written under receiveStateLock_, which
// is released before a callback runs.
constexpr std::string_view portCheckProbePrefix = "KORVEL-PROBE-";
constexpr std::string_view portCheckEchoPrefix = "KORVEL-ECHO-";
constexpr size_t portCheckTokenMinCharacters = 8;
// Undecryptable frames in a row from one endpoint before the client hears.
constexpr int decryptFailuresToReport = 5;
constexpr double dispatchDropReportInterval = 5.0;

// 0-9, a-f, A-F and their full-width forms.
bool isProbeHexDigit(char32_t c)
{
    const auto within = [c](char32_t low, char32_t high) { return c >= low && c <= high; };
    return within(U'0', U'9') || within(U'a', U'f') || within(U'A', U'F') || within(0xFF10, 0xFF19) ||
           within(0xFF21, 0xFF26) || within(0xFF41, 0xFF46);
}

bool startsAsLinkPacket(std::span<const uint8_t> data)
{
    // The size test has to come first: it keeps the four-byte load off datagrams shorter than a
    // header.
    return data.size() >= KorvelPacket::headerSize && loadLittleEndian<uint32_t>(data.data()) == KorvelPacket::magic;
}

}  // namespace

std::optional<std::string> NativeDirectTransport::parsePortCheckProbe(std::span<const uint8_t> datagram)
{
    const std::string_view text(reinterpret_cast<const char*>(datagram.data()), datagram.size());
    // The prefix is 13 bytes long, so a datagram of 13 bytes or fewer has no token and is no
    // probe.
    if (text.size() <= portCheckProbePrefix.size() || !text.starts_with(portCheckProbePrefix)) {
        return std::nullopt;
    }
    const std::string_view token = text.substr(portCheckProbePrefix.size());
    size_t characters = 0;
    // The loop header advances only the character count; nextUtf8Scalar moves the byte position.
    // Length is therefore measured in characters: eight ASCII digits take 8 bytes and eight
    // full-width digits take 24, and both just reach the minimum. One invalid sequence or one
    // other character rejects the whole probe.
    for (size_t at = 0; at < token.size(); ++characters) {
        const auto scalar = nextUtf8Scalar(token, at);
        if (!scalar || !isProbeHexDigit(*scalar)) {
            return std::nullopt;
        }
    }
    if (characters < portCheckTokenMinCharacters) {
        return std::nullopt;
    }
    // The token goes back as the bytes that came in, so full-width digits are echoed in their
    // full-width form.
    return std::string(token);
}

// Decides which plaintext classify lets through from an endpoint with accept keys. The datagram
// must decode as a link packet of type control and its payload must begin with the control marker;
// an empty payload fails.
bool NativeDirectTransport::isControlPlaintextAllowed(std::span<const uint8_t> datagram)
{
    if (!startsAsLinkPacket(datagram)) {
        return false;
    }
    const auto view = KorvelPacket::decodeView(datagram);
    if (!view || view->packetType != KorvelPacketType::control) {
        return false;
    }
    const auto payload = view->payloadIn(datagram);
    return !payload.empty() && payload[0] == NativeControlMessage::packetMarker;
}

void NativeDirectTransport::handleIncoming(std::span<const uint8_t> data, const std::optional<EndpointKey>& endpointKey)
{
    classify(data, endpointKey, HeldBytes{});
}

void NativeDirectTransport::classify(std::span<const uint8_t> data, const std::optional<EndpointKey>& endpointKey,
                                     HeldBytes held)
{
    // Probes and STUN are looked at before the rule for keyed endpoints, so both are handled in
    // plaintext even when accept keys are installed. Without an endpoint there is nowhere to send
    // the echo, and the datagram goes on to the checks below.
    if (const auto token = parsePortCheckProbe(data); token && endpointKey) {
        const std::string echo = std::string(portCheckEchoPrefix) + *token;
        (void)sendDataPOSIX(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(echo.data()), echo.size()),
                            *endpointKey);
        return;
    }
    if (KorvelSTUN::isSTUNMessage(data)) {
        if (onSTUNResponse) {
            onSTUNResponse(data);
        }
        return;
    }
    // A datagram with the secure frame marker ends here whatever comes of it: it is never tried as
    // plaintext, even if no endpoint is given. The held buffer is not passed on, because the
    // plaintext gets a buffer of its own.
    if (!data.empty() && data[0] == NativeSecureFrame::packetMarker) {
        if (endpointKey) {
            handleEncryptedFrame(data, endpointKey);
        }
        return;
    }
    // An entry in the accept key map is what makes an endpoint keyed. installEncryptionKeys erases
    // the entry when the key list is empty, so a non-null result means at least one key.
    const bool keyed = endpointKey && acceptKeysFor(*endpointKey) != nullptr;
    if (keyed && !isControlPlaintextAllowed(data)) {
        return;  // a keyed endpoint sends plaintext only as control
    }
    dispatchInner(data, endpointKey, data.size(), held);
}

// Returns a shared owner, not a reference into the map. The receive thread can then go on
// decrypting without the lock while the queue replaces or erases the entry.
std::shared_ptr<NativeDirectTransport::AcceptKeys> NativeDirectTransport::acceptKeysFor(const EndpointKey& key)
{
    LockGuard guard(receiveStateLock_);
    const auto found = endpointAcceptKeys_.find(key);
    return found == endpointAcceptKeys_.end() ? nullptr : found->second;
}

// Opens the frame into a receive buffer of its own with each accept key's
// kept context in turn; the plaintext is dispatched from that buffer.
void NativeDirectTransport::handleEncryptedFrame(std::span<const uint8_t> data,
                                                 const std::optional<EndpointKey>& endpointKey)
{
    const EndpointKey& key = *endpointKey;
    const std::shared_ptr<AcceptKeys> acceptKeys = acceptKeysFor(key);
    // A frame from an endpoint without accept keys is dropped and does not count as a decrypt
    // failure.
    if (!acceptKeys) {
        return;
    }
    RecvBufferPool::Lease plaintext = receivePool_.take();
    const std::span<uint8_t> room(plaintext.data(), receivePool_.slotCapacity());
    // The openers stand in the order of the installed key list, and the first one that succeeds
    // ends the search. All attempts write into the same room, so only the length from the
    // successful one may be used.
    for (auto& opener : acceptKeys->openers) {
        if (const auto length = opener.open(data, room)) {
            {
                LockGuard guard(receiveStateLock_);
                // One good frame ends the run of failures, so the report needs consecutive
                // failures.
                decryptFailureCounts_[key] = 0;
            }
            // The size passed on is that of the encrypted frame, so the audio counters measure
            // bytes on the wire and not the shorter plaintext.
            dispatchInner(room.first(*length), endpointKey, data.size(), HeldBytes{&plaintext, nullptr});
            return;
        }
    }
    int failures = 0;
    {
        LockGuard guard(receiveStateLock_);
        failures = ++decryptFailureCounts_[key];
    }
    // Testing for equality gives one report per run: failures 1 to 4 are silent, the 5th calls
    // back, and the 6th and later are silent again until a good frame or a key change sets the
    // count to 0.
    if (failures == decryptFailuresToReport && onDecryptFailure) {
        onDecryptFailure(key);
    }
}

bool NativeDirectTransport::destinationAccepted(const KorvelPacketView& view)
{
    // Index 0 counts as no destination and is refused before the set is looked at.
    if (view.destinationIndex == 0) {
        return false;
    }
    LockGuard guard(receiveStateLock_);
    return acceptedDestinationStreamIDs_.contains(view.destinationIndex);
}

bool NativeDirectTransport::acceptsProductPolicy(const KorvelPacketView& view)
{
    if (!view.status.contains(KorvelPacketStatus::quenta)) {
        return true;
    }
    const std::string source = std::to_string(view.sourceIndex);
    // Source and packet type are both part of the throttle key, so a report about one stream's
    // audio does not hold back the report about its control packets or about another stream. The
    // packet is dropped whether or not a report goes out.
    const std::string key = "quenta:" + source + ":" + std::to_string(static_cast<int>(view.packetType));
    if (statusThrottle_.admitOnce(key, nowSeconds())) {
        report("Native UDP dropped Quenta packet from stream " + source +
               ": Quenta audio/control policy is not enabled in this build");
    }
    return false;
}

// Entry point for plaintext, opened frames and recovered wires alike. The rule for keyed endpoints
// is applied in classify and not here, so a recovered wire does not pass through it again.
void NativeDirectTransport::dispatchInner(std::span<const uint8_t> data, const std::optional<EndpointKey>& endpointKey,
                                          size_t wireByteCount, HeldBytes held)
{
    if (!startsAsLinkPacket(data)) {
        return;
    }
    const auto view = KorvelPacket::decodeView(data);
    if (!view) {
        return;
    }
    const auto payload = view->payloadIn(data);
    switch (view->packetType) {
    case KorvelPacketType::audio:
        dispatchAudio(data, *view, endpointKey, wireByteCount, held);
        return;
    case KorvelPacketType::control:
        dispatchControl(data, *view, endpointKey);
        return;
    case KorvelPacketType::level: {
        // The destination is tested first, so a packet meant for a stream not accepted here causes
        // no policy report.
        if (!destinationAccepted(*view) || !acceptsProductPolicy(*view)) {
            return;
        }
        const auto message = NativeLevelMessage::decode(payload);
        // The header and the body must name the same stream, and it may not be 0. A level from
        // header stream 7 with body stream 9 is dropped.
        if (message && view->sourceIndex != 0 && view->sourceIndex == message->streamID && onLevelMessage) {
            onLevelMessage(*message);
        }
        return;
    }
    case KorvelPacketType::heartbeat: {
        if (!acceptsProductPolicy(*view)) {
            return;
        }
        if (const auto message = NativeLatencyProbeMessage::decode(payload)) {
            handleLatencyProbe(*message, *view, endpointKey);
        }
        return;
    }
    case KorvelPacketType::presence:
        (void)acceptsProductPolicy(*view);  // consulted for its report only
        return;
    case KorvelPacketType::pilot:
        return;
    case KorvelPacketType::nack: {
        // The policy check runs even with no listener set, which keeps its report; the body is
        // decoded only when someone will receive it.
        if (!acceptsProductPolicy(*view) || !onNACKMessage) {
            return;
        }
        const auto message = NativeNACKMessage::decode(payload);
        if (!message) {
            const std::string source = std::to_string(view->sourceIndex);
            reportStatusThrottled("Native UDP dropped NACK packet: malformed body from stream " + source,
                                  "nack-malformed:" + source, dispatchDropReportInterval);
            return;
        }
        onNACKMessage(*message, endpointKey);
        return;
    }
    case KorvelPacketType::fecParity:
        dispatchParity(data, *view, endpointKey);
        return;
    }
}

// Gives the packet bytes an owner that can outlive this dispatch. A pooled buffer or a recovered
// vector is handed over by move, so the caller must not use it afterwards; with neither at hand
// the bytes are copied. Call it only once the packet has passed the checks that need no ownership.
SharedBytes NativeDirectTransport::keepBytes(std::span<const uint8_t> data, HeldBytes held)
{
    if (held.lease != nullptr && held.lease->data() != nullptr) {
        const auto offset = static_cast<size_t>(data.data() - held.lease->data());
        return receivePool_.share(std::move(*held.lease), offset, data.size());
    }
    if (held.wire != nullptr) {
        // Moving the vector keeps its bytes where `data` sees them.
        auto wire = std::make_shared<const std::vector<uint8_t>>(std::move(*held.wire));
        return SharedBytes(std::shared_ptr<const void>(wire), data);
    }
    return SharedBytes(std::make_shared<const std::vector<uint8_t>>(data.begin(), data.end()));
}

void NativeDirectTransport::dispatchAudio(std::span<const uint8_t> data, const KorvelPacketView& view,
                                          const std::optional<EndpointKey>& endpointKey, size_t wireByteCount,
                                          HeldBytes held)
{
    if (!destinationAccepted(view) || !acceptsProductPolicy(view)) {
        return;
    }
    // The packet keeps its Opus data where it arrived: the receive buffer
    // goes with the packet instead of a copy.
    const SharedBytes wire = keepBytes(data, held);
    // The payload range was computed on the incoming data. It still fits because wire covers the
    // same bytes from the same start.
    auto packet = NativeAudioPacket::decode(wire, ByteRange{view.payloadBegin, view.payloadEnd});
    if (!packet || view.sourceIndex == 0 || view.sourceIndex != packet->streamID()) {
        return;
    }
    // A header rate of 0 means there is nothing to compare. A header of 48000 with a body of 44100
    // is dropped, while 0 with 44100 passes.
    if (view.sampleRate != 0 && static_cast<long long>(view.sampleRate) != packet->sampleRate()) {
        const std::string stream = std::to_string(packet->streamID());
        reportStatusThrottled("Native UDP dropped audio packet: sample rate header mismatch from stream " + stream,
                              "sample-rate-mismatch:" + stream, dispatchDropReportInterval);
        return;
    }
    packet->setModes(view.status.contains(KorvelPacketStatus::voice), view.status.contains(KorvelPacketStatus::fec),
                     view.status.contains(KorvelPacketStatus::sampleRateMismatch));
    const uint32_t streamID = packet->streamID();
    bool endpointChanged = false;
    std::optional<KorvelFECProfile> negotiated;
    {
        // One lock span covers the counters, the stream's current endpoint and the FEC profile.
        // The values needed later are copied out, so the callbacks run without the lock.
        LockGuard guard(receiveStateLock_);
        counters_.addAudioRx(endpointKey ? &*endpointKey : nullptr, wireByteCount);
        if (endpointKey) {
            EndpointKey* current = currentAudioEndpointByStream_.touch(streamID);
            if (current == nullptr) {
                currentAudioEndpointByStream_.put(streamID, *endpointKey);
                endpointChanged = true;
            } else if (*current != *endpointKey) {
                *current = *endpointKey;
                endpointChanged = true;
            }
        }
        negotiated = negotiatedFECProfile_;
    }
    // endpointChanged is set only where endpointKey has a value, which makes the dereference
    // valid. The callback comes before the packet itself, so the listener knows the new endpoint
    // first.
    if (endpointChanged && onAudioEndpointChangedForStream) {
        onAudioEndpointChangedForStream(streamID, *endpointKey);
    }
    if (onPacketWithEndpoint) {
        onPacketWithEndpoint(*packet, endpointKey);
    } else if (onPacket) {
        onPacket(*packet);
    }
    // The packet is delivered before FEC sees it, so anything recovered with its help follows it.
    // A recovered audio wire comes through this method too and is ingested as a source in turn,
    // which may complete further packets.
    if (negotiated) {
        const KorvelFECMemberID id{packet->sequenceNumber(), static_cast<uint16_t>(packet->channelOffset()),
                                   static_cast<uint16_t>(packet->frameOffset())};
        reinjectRecoveredFECWires(receiveFEC_.ingestSource(streamID, id, wire.span(), nowSeconds()), endpointKey);
    }
}

void NativeDirectTransport::dispatchControl(std::span<const uint8_t> data, const KorvelPacketView& view,
                                            const std::optional<EndpointKey>& endpointKey)
{
    if (!acceptsProductPolicy(view)) {
        return;
    }
    const auto payload = view.payloadIn(data);
    // isControlPlaintextAllowed makes the same marker test, but only for plaintext from keyed
    // endpoints; opened frames and unkeyed traffic meet it first here.
    if (payload.empty() || payload[0] != NativeControlMessage::packetMarker) {
        return;
    }
    const auto message = NativeControlMessage::decode(payload);
    if (!message) {
        return;
    }
    // Every decoded control message negotiates anew. The result is stored for the dispatch checks
    // and given to receiveFEC_ before the callbacks, so listeners run with both already updated.
    // An empty result stops FEC ingest of audio and parity.
    const auto negotiated = KorvelFECProfile::negotiate(localFECProfile_, message->fecProfile);
    {
        LockGuard guard(receiveStateLock_);
        negotiatedFECProfile_ = negotiated;
    }
    receiveFEC_.setNegotiatedProfile(negotiated);
    if (onControlMessageWithEndpoint) {
        onControlMessageWithEndpoint(*message, endpointKey);
    } else if (onControlMessage) {
        onControlMessage(*message);
    }
}

void NativeDirectTransport::dispatchParity(std::span<const uint8_t> data, const KorvelPacketView& view,
                                           const std::optional<EndpointKey>& endpointKey)
{
    bool negotiated = false;
    {
        LockGuard guard(receiveStateLock_);
        negotiated = negotiatedFECProfile_.has_value();
    }
    // With no negotiated profile the parity packet is dropped before the other checks, so it
    // causes no policy report.
    if (!negotiated || !destinationAccepted(view) || !acceptsProductPolicy(view)) {
        return;
    }
    if (const auto parity = KorvelFECParityPacket::decode(view.payloadIn(data))) {
        reinjectRecoveredFECWires(receiveFEC_.ingestParity(*parity, nowSeconds()), endpointKey);
    }
}

void NativeDirectTransport::handleLatencyProbe(const NativeLatencyProbeMessage& message, const KorvelPacketView& view,
                                               const std::optional<EndpointKey>& endpointKey)
{
    // A response is handed to the listener and never answered; otherwise two ends would send
    // probes back and forth without end.
    if (message.kind == NativeLatencyProbeMessage::Kind::response) {
        if (onLatencyProbeResponse) {
            onLatencyProbeResponse(view.sourceIndex, message.sentTimestamp);
        }
        return;
    }
    if (!endpointKey) {
        return;
    }
    NativeLatencyProbeMessage reply;
    reply.kind = NativeLatencyProbeMessage::Kind::response;
    // The sent time goes back unchanged, so the prober can work out the round trip on its own
    // clock.
    reply.sentTimestamp = message.sentTimestamp;
    reply.responderTimestamp = nowSeconds();
    const KorvelHeaderFields fields =
        headerFields(KorvelPacketType::heartbeat, view.destinationIndex, view.sourceIndex);
    const auto payload = reply.encode();
    std::vector<uint8_t> bytes;
    KorvelPacket::buildRTPHeader(fields, static_cast<long long>(payload.size()), bytes);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    sendGeneric(bytes, std::set<EndpointKey>{*endpointKey}, false);
}

// Takes the wires by value because dispatching audio may move each vector's bytes into the packet
// that is delivered. The endpoint is that of the packet whose arrival completed the recovery.
void NativeDirectTransport::reinjectRecoveredFECWires(std::vector<KorvelReceiveFEC::Recovered> wires,
                                                      const std::optional<EndpointKey>& endpointKey)
{
    for (auto& wire : wires) {
        dispatchInner(wire.bytes, endpointKey, wire.bytes.size(), HeldBytes{nullptr, &wire.bytes});
    }
}

}  // namespace rudodivo::link
