#pragma once

/* Small C interface to one mono float sample-rate converter. It keeps the
 * converter's output in a FIFO and hands out exactly the number of frames
 * asked for, or nothing until that many have accumulated. All counts are
 * 32-bit signed integers. */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KVR8brainResampler KVR8brainResampler;

/* Null when a rate is not positive, maxInputFrames < 1, or the converter
 * cannot be made. */
KVR8brainResampler* KVR8brainResamplerCreate(int maxInputFrames, double sourceRate, double targetRate);

/* Null is allowed. */
void KVR8brainResamplerDestroy(KVR8brainResampler* resampler);

/* Forgets the converter's history and the FIFO. Null is allowed. */
void KVR8brainResamplerReset(KVR8brainResampler* resampler);

/* Converts inputCount frames and writes exactly outputCount frames to output
 * once that many are available: returns outputCount, 0 when not enough output
 * has accumulated yet, or -1 on bad arguments or a converter failure. */
int KVR8brainResamplerProcessAndPull(KVR8brainResampler* resampler, const float* input, int inputCount,
                                     float* output, int outputCount);

#ifdef __cplusplus
}
#endif
