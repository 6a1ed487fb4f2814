#pragma once

// Why an audio edge (program-feed capture or bridge output) could not start.
// Thrown by FeedCapture::start and BridgeOutput::start; what() is the text
// the journal shows. Each error names the device of the edge that failed:
// the input device for capture, the output device for the bridge.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace rudodivo {

// Which side of the server an audio edge sits on.
enum class AudioEdgeRole {
    input,   // program-feed capture
    output,  // bridge output
};

class FeedCaptureError final : public std::runtime_error {
public:
    enum class Kind {
        unsupportedInputFormat,  // channels, sampleRate
        deviceBindFailed,        // uid, status
        noDevice,                // none chosen and the system has no default
    };

    static FeedCaptureError unsupportedInputFormat(AudioEdgeRole role, int64_t channels, double sampleRate);
    // `status` is the device layer's error code.
    static FeedCaptureError deviceBindFailed(AudioEdgeRole role, std::string uid, int32_t status);
    // No device is chosen and the system has no default one of the role.
    static FeedCaptureError noDevice(AudioEdgeRole role);

    Kind kind() const { return kind_; }
    AudioEdgeRole role() const { return role_; }
    int64_t channels() const { return channels_; }
    double sampleRate() const { return sampleRate_; }
    const std::string& uid() const { return uid_; }
    int32_t status() const { return status_; }

private:
    FeedCaptureError(Kind kind, AudioEdgeRole role, const std::string& text);

    Kind kind_;
    AudioEdgeRole role_;
    int64_t channels_ = 0;
    double sampleRate_ = 0;
    std::string uid_;
    int32_t status_ = 0;
};

}  // namespace rudodivo
