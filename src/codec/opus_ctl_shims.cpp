/*
 * Provides one C function per handle type and argument shape: an int, an int pointer or none. The
 * caller must pick the shape its request expects, because libopus interprets the variadic argument
 * by the request alone.
 */
#include "codec/opus_ctl_shims.h"

extern "C" {

int opus_encoder_ctl_int(OpusEncoder* encoder, int request, int value)
{
    return opus_encoder_ctl(encoder, request, value);
}

int opus_decoder_ctl_int(OpusDecoder* decoder, int request, int value)
{
    return opus_decoder_ctl(decoder, request, value);
}

int opus_encoder_ctl_get_int(OpusEncoder* encoder, int request, int* value)
{
    return opus_encoder_ctl(encoder, request, value);
}

int opus_decoder_ctl_get_int(OpusDecoder* decoder, int request, int* value)
{
    return opus_decoder_ctl(decoder, request, value);
}

int opus_encoder_ctl_void(OpusEncoder* encoder, int request)
{
    return opus_encoder_ctl(encoder, request);
}

int opus_decoder_ctl_void(OpusDecoder* decoder, int request)
{
    return opus_decoder_ctl(decoder, request);
}
}
