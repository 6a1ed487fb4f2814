/*
 * Manages the lifetime of the libopus block that OpusDREDDecoderState::parse() fills and
 * OpusDecoder::decodeDREDFloat() can read. Without RUDODIVO_OPUS_HAS_DRED the constructor throws,
 * so the remaining members never meet a real handle.
 */
#include "codec/opus_dred_state.h"

#include <utility>

#include "codec/opus_capabilities.h"
#include "codec/opus_error.h"

namespace rudodivo {

#if RUDODIVO_OPUS_HAS_DRED

OpusDREDState::OpusDREDState()
{
    int error = OPUS_OK;
    ::OpusDRED* handle = opus_dred_alloc(&error);
    if (handle == nullptr || error != OPUS_OK) {
        if (handle != nullptr)
            opus_dred_free(handle);
        throw OpusError::createFailed(error);
    }
    // Stored only after both checks pass; on failure the local handle is freed above, since the
    // destructor will not run.
    handle_ = handle;
}

OpusDREDState::~OpusDREDState()
{
    if (handle_ != nullptr)
        opus_dred_free(handle_);
}

OpusDREDState& OpusDREDState::operator=(OpusDREDState&& other) noexcept
{
    if (this != &other) {
        if (handle_ != nullptr)
            opus_dred_free(handle_);
        // Nulling the source leaves one owner, so the block is freed once.
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

#else

OpusDREDState::OpusDREDState()
{
    throw OpusError::createFailed(OPUS_UNIMPLEMENTED);
}

OpusDREDState::~OpusDREDState() = default;

OpusDREDState& OpusDREDState::operator=(OpusDREDState&& other) noexcept
{
    handle_ = std::exchange(other.handle_, nullptr);
    return *this;
}

#endif

OpusDREDState::OpusDREDState(OpusDREDState&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

}  // namespace rudodivo
