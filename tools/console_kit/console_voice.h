#pragma once

// A console's voice uplink without the sealing: 20 ms frames of PCM in,
// really encoded Opus (voice settings, in-band FEC) and the group FEC parity
// payloads a console sends with them out. Seal them with ConsolePeer's
// audioDatagram() and parityDatagram().
//
// A plain value for one thread at a time. Frames are 960 samples of 48 kHz
// mono audio; frame numbers count from 0 in sending order.

#include <cstdint>
#include <span>
#include <vector>

#include "codec/opus_encoder.h"
#include "fec/fec_group_encoder.h"

namespace rudodivo {

class ConsoleVoice {
public:
    using Bytes = std::vector<uint8_t>;

    static constexpr int frameSamples = 960;
    // A console's voice encoder: 48 kbit/s with in-band FEC, tuned for 25 %
    // loss so that every packet carries a copy of the frame before it.
    static constexpr int32_t bitrate = 48000;
    static constexpr int32_t expectedLossPercent = 25;
    static constexpr int32_t complexity = 5;

    struct Frame {
        uint64_t number = 0;
        Bytes opus;
        bool keyed = false;
        // Parity payloads completed by this frame (after it on the wire).
        std::vector<Bytes> parity;
    };

    // Group FEC of k data and m parity packets (the voice profile: 4 and 3).
    explicit ConsoleVoice(int k = 4, int m = 3);

    // Encodes the next frame (960 samples).
    Frame encode(std::span<const float> pcm, bool keyed);
    // The next frame with `opus` as its payload, encoded elsewhere (a load
    // test's talkers share one encode of the same tone): numbered and
    // protected by this voice's group FEC like encode()'s.
    Frame frameOf(std::span<const uint8_t> opus, bool keyed);

    // An encoder with the voice settings above, for frameOf()'s payloads.
    static OpusEncoder makeEncoder();
    // Largest Opus packet (RFC 6716).
    static constexpr int32_t maxPacketBytes = 1275;

    uint64_t nextFrameNumber() const { return nextFrame_; }

    // PCM helpers for tests and tools: `frames` frames of a sine at `hz`
    // with peak amplitude `amplitude`, starting at phase 0.
    static std::vector<float> tone(double hz, float amplitude, int frames);

private:
    OpusEncoder encoder_;
    FECGroupEncoder fec_;
    uint64_t nextFrame_ = 0;
    Bytes packet_;
};

}  // namespace rudodivo
