/*
 * Builds the errors of an audio edge through one factory per kind, each of which composes the
 * what() text and then fills in the fields that belong to its kind. Fields of the other kinds keep
 * their zero or empty defaults, so kind() tells which ones carry meaning.
 */
#include "audio/feed_capture_error.h"

#include <cmath>

namespace rudodivo {

namespace {

const char* deviceWord(AudioEdgeRole role)
{
    return role == AudioEdgeRole::input ? "input" : "output";
}

}  // namespace

FeedCaptureError::FeedCaptureError(Kind kind, AudioEdgeRole role, const std::string& text)
    : std::runtime_error(text), kind_(kind), role_(role)
{
}

FeedCaptureError FeedCaptureError::unsupportedInputFormat(AudioEdgeRole role, int64_t channels, double sampleRate)
{
    const std::string verb = role == AudioEdgeRole::input ? "captured" : "played";
    // The rate as a whole number, as the device reports it rounded down.
    const auto wholeRate = static_cast<int64_t>(std::trunc(sampleRate));
    // The text must be complete here, since runtime_error takes it at construction. An input with
    // 2 channels at 0.5 Hz reads "(2 ch @ 0 Hz) cannot be captured", while sampleRate_ keeps 0.5.
    FeedCaptureError error(Kind::unsupportedInputFormat, role,
                           std::string("the ") + deviceWord(role) + " device's format (" + std::to_string(channels) +
                               " ch @ " + std::to_string(wholeRate) + " Hz) cannot be " + verb);
    error.channels_ = channels;
    error.sampleRate_ = sampleRate;
    return error;
}

FeedCaptureError FeedCaptureError::deviceBindFailed(AudioEdgeRole role, std::string uid, int32_t status)
{
    FeedCaptureError error(Kind::deviceBindFailed, role,
                           std::string("the selected ") + deviceWord(role) + " device could not be opened (" +
                               std::to_string(status) + ")");
    error.uid_ = std::move(uid);
    error.status_ = status;
    return error;
}

FeedCaptureError FeedCaptureError::noDevice(AudioEdgeRole role)
{
    const std::string word = deviceWord(role);
    return FeedCaptureError(Kind::noDevice, role,
                            "there is no " + word + " device (none is chosen and the system has no default " + word +
                                ")");
}

}  // namespace rudodivo
