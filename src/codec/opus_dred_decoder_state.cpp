/*
 * Wraps creation, parsing and destruction of the libopus deep-redundancy decoder behind a handle
 * with one owner. RUDODIVO_OPUS_HAS_DRED selects either the real bodies or ones whose constructor
 * and parse() throw OPUS_UNIMPLEMENTED, so callers compile the same way in both builds. The move
 * constructor is shared because it only hands over the pointer.
 */
#include "codec/opus_dred_decoder_state.h"

#include <utility>

#include "codec/opus_capabilities.h"
#include "codec/opus_error.h"

namespace rudodivo {

#if RUDODIVO_OPUS_HAS_DRED

OpusDREDDecoderState::OpusDREDDecoderState()
{
    int error = OPUS_OK;
    ::OpusDREDDecoder* handle = opus_dred_decoder_create(&error);
    // A constructor that throws runs no destructor, so a handle returned along with an error has
    // to be freed here.
    if (handle == nullptr || error != OPUS_OK) {
        if (handle != nullptr)
            opus_dred_decoder_destroy(handle);
        throw OpusError::createFailed(error);
    }
    dredDecoder_ = handle;
}

OpusDREDDecoderState::~OpusDREDDecoderState()
{
    if (dredDecoder_ != nullptr)
        opus_dred_decoder_destroy(dredDecoder_);
}

OpusDREDDecoderState& OpusDREDDecoderState::operator=(OpusDREDDecoderState&& other) noexcept
{
    // Without this test, self-assignment would destroy the decoder and then keep the dangling
    // pointer.
    if (this != &other) {
        if (dredDecoder_ != nullptr)
            opus_dred_decoder_destroy(dredDecoder_);
        dredDecoder_ = std::exchange(other.dredDecoder_, nullptr);
    }
    return *this;
}

int32_t OpusDREDDecoderState::parse(OpusDREDState& into, const uint8_t* data, int32_t byteCount, int32_t maxDREDSamples,
                                    int32_t sampleRate)
{
    int end = 0;
    // The last argument, 0, has libopus finish processing within this call, leaving `into` ready
    // for decoding.
    const int result =
        opus_dred_parse(dredDecoder_, into.handle(), data, byteCount, maxDREDSamples, sampleRate, &end, 0);
    if (result < 0)
        throw OpusError::decodeFailed(result);
    return result;
}

#else

OpusDREDDecoderState::OpusDREDDecoderState()
{
    throw OpusError::createFailed(OPUS_UNIMPLEMENTED);
}

// The constructor above always throws, so no object exists here with a handle to free.
OpusDREDDecoderState::~OpusDREDDecoderState() = default;

OpusDREDDecoderState& OpusDREDDecoderState::operator=(OpusDREDDecoderState&& other) noexcept
{
    dredDecoder_ = std::exchange(other.dredDecoder_, nullptr);
    return *this;
}

int32_t OpusDREDDecoderState::parse(OpusDREDState&, const uint8_t*, int32_t, int32_t, int32_t)
{
    throw OpusError::decodeFailed(OPUS_UNIMPLEMENTED);
}

#endif

OpusDREDDecoderState::OpusDREDDecoderState(OpusDREDDecoderState&& other) noexcept
    : dredDecoder_(std::exchange(other.dredDecoder_, nullptr))
{
}

}  // namespace rudodivo
