#pragma once

// Fixed-argument entry points for libopus's variadic control calls, so that
// callers (and other languages' bindings) never pass arguments through "...".
// Each forwards its arguments unchanged and returns the libopus result.

#include <opus/opus.h>

extern "C" {

int opus_encoder_ctl_int(OpusEncoder* encoder, int request, int value);
int opus_decoder_ctl_int(OpusDecoder* decoder, int request, int value);
int opus_encoder_ctl_get_int(OpusEncoder* encoder, int request, int* value);
int opus_decoder_ctl_get_int(OpusDecoder* decoder, int request, int* value);
int opus_encoder_ctl_void(OpusEncoder* encoder, int request);
int opus_decoder_ctl_void(OpusDecoder* decoder, int request);
}
