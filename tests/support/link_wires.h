#pragma once

// Link datagrams as a peer sends them, for the link transport's tests and
// benchmarks: a link packet's bytes, and sealed 2-channel Opus audio.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "link/korvel_packet.h"
#include "link/native_audio_packet.h"
#include "link/native_secure_frame.h"

namespace rudodivo::testing {

// The header with these fields, then the payload.
inline std::vector<uint8_t> linkPacket(link::KorvelPacketType type, uint32_t source, uint32_t destination,
                                       std::vector<uint8_t> payload, uint8_t status = 0, uint32_t sampleRate = 0,
                                       uint32_t sequence = 0)
{
    link::KorvelPacket packet;
    packet.packetType = type;
    packet.status = {status};
    packet.sourceIndex = source;
    packet.destinationIndex = destination;
    packet.sampleRate = sampleRate;
    packet.sequenceNumber = sequence;
    packet.payload = std::move(payload);
    return packet.encode();
}

// A key whose bytes count up from `first`.
inline link::LinkKey countingLinkKey(uint8_t first)
{
    link::LinkKey key;
    for (size_t i = 0; i < link::LinkKey::size(); ++i) {
        key.data()[i] = static_cast<uint8_t>(first + i);
    }
    return key;
}

// A 20 ms packet of 2-channel 48 kHz Opus from `source` to `destination`
// (each channel `opusBytesPerChannel` bytes of `sequence`'s low byte),
// sealed with `key`.
inline std::vector<uint8_t> sealedOpusWire(uint32_t source, uint32_t destination, uint32_t sequence,
                                           size_t opusBytesPerChannel, const link::LinkKey& key)
{
    link::NativeAudioPacketInit init;
    init.streamID = source;
    init.sequenceNumber = sequence;
    init.codec = link::Codec::opus;
    init.sampleRate = 48000;
    init.frameCount = 960;
    init.payloadChannelCount = 2;
    init.opusPayloadData =
        std::make_shared<const std::vector<uint8_t>>(2 * opusBytesPerChannel, static_cast<uint8_t>(sequence));
    init.opusBlobRanges = {{0, opusBytesPerChannel}, {opusBytesPerChannel, 2 * opusBytesPerChannel}};
    const auto wire = linkPacket(link::KorvelPacketType::audio, source, destination,
                                 link::NativeAudioPacket(init).encode(), 0, 48000, sequence);
    return *link::NativeSecureFrame(true).seal(wire, key);
}

}  // namespace rudodivo::testing
