/*
 * Creates, configures, runs and duplicates one libopus encoder, turning its error results into
 * OpusError exceptions. The setters all go through setInt(), and libopus itself holds the
 * settings, so they stay with the encoder when it is moved or copied. Settings and signal history
 * live in the same block, which encode() advances with each packet, so frames must be passed in
 * stream order.
 */
#include "codec/opus_encoder.h"

#include <cstring>
#include <utility>

#include "codec/opus_ctl_shims.h"
#include "codec/opus_error.h"

namespace rudodivo {
namespace {

// The control request numbers are part of the libopus ABI; the deep-redundancy
// one is spelled out because older headers do not define it.
constexpr int setDREDDurationRequest = 4050;

}  // namespace

OpusEncoder::OpusEncoder(int32_t sampleRate, int32_t channels, OpusApplication application)
    : sampleRate_(sampleRate), channels_(channels)
{
    int error = OPUS_OK;
    ::OpusEncoder* handle = opus_encoder_create(sampleRate, channels, rawValue(application), &error);
    // The destructor does not run when the constructor throws, so a handle that arrived with an
    // error is released before throwing.
    if (handle == nullptr || error != OPUS_OK) {
        if (handle != nullptr)
            opus_encoder_destroy(handle);
        throw OpusError::createFailed(error);
    }
    encoder_ = handle;
}

OpusEncoder::~OpusEncoder()
{
    if (encoder_ != nullptr)
        opus_encoder_destroy(encoder_);
}

OpusEncoder::OpusEncoder(OpusEncoder&& other) noexcept
    : encoder_(std::exchange(other.encoder_, nullptr)), sampleRate_(other.sampleRate_), channels_(other.channels_)
{
}

OpusEncoder& OpusEncoder::operator=(OpusEncoder&& other) noexcept
{
    // Self-assignment must skip this block, or the encoder would be destroyed and its stale
    // pointer stored again.
    if (this != &other) {
        if (encoder_ != nullptr)
            opus_encoder_destroy(encoder_);
        encoder_ = std::exchange(other.encoder_, nullptr);
        sampleRate_ = other.sampleRate_;
        channels_ = other.channels_;
    }
    return *this;
}

// Ranges are not checked here: libopus judges the value, and a refusal becomes ctlFailed with its
// code. For example, setComplexity(11) is refused because libopus accepts 0 to 10.
void OpusEncoder::setInt(int request, int32_t value)
{
    const int result = opus_encoder_ctl_int(encoder_, request, value);
    if (result != OPUS_OK)
        throw OpusError::ctlFailed(result);
}

void OpusEncoder::setBitrate(int32_t bitsPerSecond)
{
    setInt(OPUS_SET_BITRATE_REQUEST, bitsPerSecond);
}
void OpusEncoder::setVBR(bool enabled)
{
    setInt(OPUS_SET_VBR_REQUEST, enabled ? 1 : 0);
}
// Has an effect only while VBR is on.
void OpusEncoder::setVBRConstraint(bool constrained)
{
    setInt(OPUS_SET_VBR_CONSTRAINT_REQUEST, constrained ? 1 : 0);
}
// Sets an upper limit; libopus may still choose a narrower bandwidth.
void OpusEncoder::setMaxBandwidthFullband()
{
    setInt(OPUS_SET_MAX_BANDWIDTH_REQUEST, OPUS_BANDWIDTH_FULLBAND);
}
void OpusEncoder::setComplexity(int32_t complexity)
{
    setInt(OPUS_SET_COMPLEXITY_REQUEST, complexity);
}
void OpusEncoder::setSignal(bool speech)
{
    setInt(OPUS_SET_SIGNAL_REQUEST, speech ? OPUS_SIGNAL_VOICE : OPUS_SIGNAL_MUSIC);
}
// libopus adds the redundant copy only when the expected packet loss is above zero, so
// setExpectedPacketLossPerc() has to be set as well.
void OpusEncoder::setInbandFEC(bool enabled)
{
    setInt(OPUS_SET_INBAND_FEC_REQUEST, enabled ? 1 : 0);
}
void OpusEncoder::setExpectedPacketLossPerc(int32_t percent)
{
    setInt(OPUS_SET_PACKET_LOSS_PERC_REQUEST, percent);
}
void OpusEncoder::setDTX(bool enabled)
{
    setInt(OPUS_SET_DTX_REQUEST, enabled ? 1 : 0);
}
// A value of 10 asks for 100 ms of redundancy.
void OpusEncoder::setDREDDuration(int32_t tenMillisecondUnits)
{
    setInt(setDREDDurationRequest, tenMillisecondUnits);
}

// Asks the encoder instead of remembering the last setBitrate() value, so the result is the rate
// libopus actually works with.
int32_t OpusEncoder::getBitrate()
{
    int value = 0;
    const int result = opus_encoder_ctl_get_int(encoder_, OPUS_GET_BITRATE_REQUEST, &value);
    if (result != OPUS_OK)
        throw OpusError::ctlFailed(result);
    return value;
}

// Clears the signal history but keeps the settings, so the setters need not be called again.
void OpusEncoder::resetState()
{
    const int result = opus_encoder_ctl_void(encoder_, OPUS_RESET_STATE);
    if (result != OPUS_OK)
        throw OpusError::ctlFailed(result);
}

OpusEncoder OpusEncoder::copyState() const
{
    // The application given here is a placeholder that the byte copy overwrites; the channel count
    // must match, because it determines the size of the block.
    OpusEncoder copy(sampleRate_, channels_, OpusApplication::audio);
    const int size = opus_encoder_get_size(channels_);
    if (size <= 0)
        throw OpusError::createFailed(-1);
    // The libopus encoder is one contiguous block whose parts are located by
    // offsets, so a byte copy is a complete, independent encoder.
    std::memcpy(static_cast<void*>(copy.encoder_), static_cast<const void*>(encoder_), static_cast<size_t>(size));
    return copy;
}

int32_t OpusEncoder::encode(const float* samples, int32_t frameSize, uint8_t* output, int32_t maxOutputBytes)
{
    const opus_int32 result = opus_encode_float(encoder_, samples, frameSize, output, maxOutputBytes);
    if (result < 0)
        throw OpusError::encodeFailed(result);
    return result;
}

}  // namespace rudodivo
