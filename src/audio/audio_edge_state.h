#pragma once

// What an audio edge tells its owner after a start: whether it runs, how
// many device channels it carries, and how the device took the tuning
// requests (for the journal). A value, copied out under the edge's lock.

#include <cstdint>
#include <optional>

#include "audio/audio_device_tuning.h"

namespace rudodivo {

struct AudioEdgeState {
    bool running = false;
    int channelCount = 0;
    AudioDeviceTuning::BufferTuning tuning;  // cleared by stop()
    // Whether the device ran at 48 kHz at the last start that found one.
    bool sampleRatePinned48k = false;
    // Exclusive access was asked for and not granted (bridge output only).
    bool exclusiveAccessRefused = false;

    std::optional<int64_t> requestedBufferFrames() const { return tuning.requestedFrames; }
    std::optional<int64_t> achievedBufferFrames() const { return tuning.achievedFrames; }
    bool bufferRequestRefused() const { return tuning.refused(); }
};

}  // namespace rudodivo
