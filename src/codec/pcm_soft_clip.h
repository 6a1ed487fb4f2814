#pragma once

// Soft-clipping of decoded float PCM, with a memory per channel so that a
// stream clipped in consecutive calls is treated as one continuous signal.
//
// libopus's clipper, called on a block whose samples all lie within
// [-1, 1] while every channel's memory is zero, leaves the block and the
// memory as they are; that is nearly every block of decoded voice. Here
// that case is recognized by one vectorized pass over the block and the
// call is skipped, so the output and the memory are exactly those of
// always calling. Any thread; the caller owns the samples and the memory.

#include <cstddef>
#include <cstdint>

namespace rudodivo {

// Whether every one of `count` samples lies within [-1, 1] (a NaN does not).
bool samplesWithinUnitRange(const float* samples, size_t count);

// Clips `frames` interleaved frames of `channels` samples in place;
// `memory` holds one value per channel. Nothing is done for fewer than one
// frame or one channel.
void softClipPcm(float* samples, int32_t frames, int32_t channels, float* memory);

}  // namespace rudodivo
