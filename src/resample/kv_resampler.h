#pragma once

/* Small C interface to one mono float sample-rate converter. It keeps the
 * converter's output in a FIFO and hands out exactly the number of frames
 * asked for, or nothing until that many have accumulated. All counts are
 * 32-bit signed integers. */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KVResampler KVResampler;

/* Null when a rate is not positive, maxInputFrames < 1, or the converter
 * cannot be made. */
KVResampler* KVResamplerCreate(int maxInputFrames, double sourceRate, double targetRate);

/* Null is allowed. */
void KVResamplerDestroy(KVResampler* resampler);

/* Forgets the converter's history and the FIFO. Null is allowed. */
void KVResamplerReset(KVResampler* resampler);

/* Converts inputCount frames and writes exactly outputCount frames to output
 * once that many are available: returns outputCount, 0 when not enough output
 * has accumulated yet, or -1 on bad arguments or a converter failure.
 * Output runs a fixed lag behind the caller's timeline (the sum of
 * outputCount over all calls): the converter's own, measured at creation
 * (about 2.2 ms between 44.1 kHz and 48 kHz). The first call after creation or
 * a reset returns 0; what the converter made for it beyond that lag is
 * dropped when output starts, so it does not delay every later frame. */
int KVResamplerProcessAndPull(KVResampler* resampler, const float* input, int inputCount, float* output,
                              int outputCount);

#ifdef __cplusplus
}
#endif
