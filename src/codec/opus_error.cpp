/*
 * Builds the text of an OpusError from its kind and value: the kind picks the failed operation,
 * and codeText() adds the libopus wording.
 */
#include "codec/opus_error.h"

#include <opus/opus.h>

namespace rudodivo {
namespace {

std::string codeText(int64_t code)
{
    // The narrowing loses nothing, since the factories for libopus codes take int32_t.
    const char* text = opus_strerror(static_cast<int>(code));
    if (text == nullptr || *text == '\0')
        return "opus error " + std::to_string(code);
    return text;
}

std::string describe(OpusError::Kind kind, int64_t value)
{
    switch (kind) {
    case OpusError::Kind::createFailed:
        return "opus_encoder_create/decoder_create failed: " + codeText(value);
    case OpusError::Kind::encodeFailed:
        return "opus_encode_float failed: " + codeText(value);
    case OpusError::Kind::decodeFailed:
        return "opus_decode_float failed: " + codeText(value);
    case OpusError::Kind::ctlFailed:
        return "opus_*_ctl failed: " + codeText(value);
    // Here the value is a frame size, so it is printed as a number and not looked up as an error
    // code.
    case OpusError::Kind::invalidFrameSize:
        return "Frame size " + std::to_string(value) +
               " is not a valid Opus frame (must be 120/240/480/960/1920/2880 at 48kHz)";
    }
    return "opus error " + std::to_string(value);
}

}  // namespace

// The base class is initialized first, so describe() must use the parameters, not the members.
OpusError::OpusError(Kind kind, int64_t value) : std::runtime_error(describe(kind, value)), kind_(kind), value_(value)
{
}

}  // namespace rudodivo
