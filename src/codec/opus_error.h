#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace rudodivo {

// A failure reported by libopus, carrying the libopus error code (or, for
// invalidFrameSize, the offending frame size). what() is the user-visible text.
class OpusError : public std::runtime_error {
public:
    enum class Kind : uint8_t {
        createFailed,
        encodeFailed,
        decodeFailed,
        ctlFailed,
        invalidFrameSize
    };

    static OpusError createFailed(int32_t code) { return OpusError(Kind::createFailed, code); }
    static OpusError encodeFailed(int32_t code) { return OpusError(Kind::encodeFailed, code); }
    static OpusError decodeFailed(int32_t code) { return OpusError(Kind::decodeFailed, code); }
    static OpusError ctlFailed(int32_t code) { return OpusError(Kind::ctlFailed, code); }
    static OpusError invalidFrameSize(int64_t frameSize) { return OpusError(Kind::invalidFrameSize, frameSize); }

    Kind kind() const { return kind_; }
    // The libopus code, or the frame size for invalidFrameSize.
    int64_t value() const { return value_; }
    std::string description() const { return what(); }

    bool operator==(const OpusError& other) const { return kind_ == other.kind_ && value_ == other.value_; }

private:
    OpusError(Kind kind, int64_t value);

    Kind kind_;
    int64_t value_;
};

}  // namespace rudodivo
