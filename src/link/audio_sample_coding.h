#pragma once

#include <cstdint>
#include <span>

#include "link/codec.h"

namespace rudodivo::link {

// The sample data of an audio payload: little-endian float (pcm, voice),
// signed 16-bit (pcm16) or signed 24-bit in three bytes (pcm24). Pure
// functions; the caller sizes `out` to samples × bytesPerSample(codec)
// bytes (encoding) or to the sample count (decoding). Opus writes nothing.
void encodeSamples(Codec codec, std::span<const float> samples, uint8_t* out) noexcept;
// Integers read back divided by 32767 or 8,388,607 and raised to -1.0 when
// below (so -32768 reads as -1.0).
void decodeSamples(Codec codec, const uint8_t* in, std::span<float> samples) noexcept;

}  // namespace rudodivo::link
