#pragma once

// The media frame format every audio path of the system shares: mono
// 32-bit float samples at 48 kHz, carried and mixed in 20 ms frames of 960
// samples. The codec, the playout buffers, the FEC drain and the mix all
// work on exactly this; device audio at other rates is converted at the
// edge. Fixed: peers assume it, nothing configures it.

namespace rudodivo::MediaFormat {

// Samples per second.
inline constexpr int sampleRate = 48'000;
// Length of one frame, the unit of encoding, sending, playout and mixing.
inline constexpr double frameDurationSeconds = 0.02;
// Samples in one frame: 48,000 per second x 20 ms.
inline constexpr int frameSamples = 960;
// Frames per second: 50 ticks of the mix.
inline constexpr int framesPerSecond = 50;

static_assert(frameSamples * framesPerSecond == sampleRate);

}  // namespace rudodivo::MediaFormat
