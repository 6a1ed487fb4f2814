#pragma once

// What a talker of the load generator sends, for benchmarks: its default
// tone (440 Hz at a peak of 0.25, a cycle of 50 frames, as tools/loadgen
// plays it) encoded frame after frame by one encoder with a console's voice
// settings (ConsoleVoice: 48 kbit/s, in-band FEC for 25 % loss), one Opus
// packet per 20 ms frame. Needs rudodivo_console_kit.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "console_kit/console_voice.h"

namespace rudodivo::testing {

// The generator's default tone, one cycle of 50 frames, at `peak`.
constexpr int loadToneFrames = 50;
inline std::vector<float> loadToneCycle(float peak = 0.25f)
{
    constexpr double loadToneHz = 440;
    return ConsoleVoice::tone(loadToneHz, peak, loadToneFrames);
}

inline std::vector<std::vector<uint8_t>> consoleUplinkFrames(size_t frames)
{
    const std::vector<float> tone = loadToneCycle();
    OpusEncoder encoder = ConsoleVoice::makeEncoder();
    std::vector<uint8_t> packet(ConsoleVoice::maxPacketBytes);
    std::vector<std::vector<uint8_t>> packets;
    for (size_t frame = 0; frame < frames; ++frame) {
        const float* pcm = tone.data() + (frame % loadToneFrames) * ConsoleVoice::frameSamples;
        const int32_t bytes =
            encoder.encode(pcm, ConsoleVoice::frameSamples, packet.data(), ConsoleVoice::maxPacketBytes);
        packets.emplace_back(packet.begin(), packet.begin() + bytes);
    }
    return packets;
}

}  // namespace rudodivo::testing
