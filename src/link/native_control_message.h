#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/korvel_fec_profile.h"

namespace rudodivo::link {

// Payload of a control link packet: the description of a stream, the
// sender's ephemeral public key, control timestamps, a backup address, the
// FEC profile offered and the disconnect flag. Marker byte 2, then
// little-endian fields; texts are a UInt16 byte length and UTF-8. Fields
// after the label table are optional on reading, so a sender that stops
// early still decodes. A value; any thread.
//
// The password is the stream password the client app fills in; the peers
// compare it in lower case. Nothing here logs it.
struct NativeControlMessage {
    static constexpr uint8_t packetMarker = 2;
    static constexpr size_t maxTextBytes = 65'535;
    static constexpr size_t publicKeyBytes = 32;
    static constexpr int maxChannels = 128;

    std::string streamName;
    uint32_t streamID = 0;
    std::string password;      // sent and delivered in lower case
    long long sampleRate = 0;  // Hz; sent as at least 1
    double packetLatencyMs = 0;
    std::map<int, std::string> channelLabels;                // by channel number 1 ... 128
    std::optional<std::vector<uint8_t>> ephemeralPublicKey;  // sent only when 32 bytes
    double controlTimestamp = 0;
    double echoControlTimestamp = 0;
    double captureLatencyMs = 0;
    int transmitChannelCount = 0;  // 0 ... 128
    std::string expectedPeerName;
    std::string backupHost;  // empty when none
    uint16_t backupPort = 0;
    std::optional<KorvelFECProfile> fecProfile;
    bool isDisconnect = false;

    // All nineteen fields: the password in lower case, texts cut to 65,535
    // bytes, labels of channels 1 to 128 that are not empty in channel
    // order, the key only when 32 bytes long, the channel count held within
    // 0 ... 128.
    std::vector<uint8_t> encode() const;
    // None for another marker, an empty payload, a required field cut short,
    // a text running past the end or a key flag without 32 key bytes.
    static std::optional<NativeControlMessage> decode(std::span<const uint8_t> payload);

    friend bool operator==(const NativeControlMessage&, const NativeControlMessage&) = default;
};

}  // namespace rudodivo::link
