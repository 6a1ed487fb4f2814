#pragma once

// Device tuning shared by program-feed capture and the bridge output: the
// small-buffer request of low-latency mode and the 48 kHz check. The device
// layer applies both when it opens a stream; these are the rules.

#include <cstdint>
#include <optional>

namespace rudodivo::AudioDeviceTuning {

// The engine's rate; a stream running at it needs no conversion.
inline constexpr double engineSampleRate = 48000;
// Smallest buffer low-latency mode asks for, in frames: below this the
// device thread wakes so often that its scheduling costs more than it saves.
inline constexpr int64_t smallestBufferRequestFrames = 128;

// The last buffer-size request and what the opened stream reports.
struct BufferTuning {
    std::optional<int64_t> requestedFrames;
    std::optional<int64_t> achievedFrames;  // empty when it could not be read back

    // Records a request of `frames`.
    void request(int64_t frames)
    {
        requestedFrames = frames;
        achievedFrames.reset();
    }
    // True only when a request was made, its read-back succeeded and the
    // device gave another size.
    bool refused() const { return requestedFrames && achievedFrames && *requestedFrames != *achievedFrames; }

    friend bool operator==(const BufferTuning&, const BufferTuning&) = default;
};

// The smallest buffer the device advertises, in frames: its low-latency
// figure (seconds) at `sampleRate`, truncated; nothing when unknown.
std::optional<int64_t> minimumBufferFrames(double lowLatencySeconds, double sampleRate);

// The request low-latency mode makes: the device's minimum, but never below
// smallestBufferRequestFrames; nothing when the minimum is unknown.
std::optional<int64_t> lowLatencyRequestFrames(std::optional<int64_t> minimumFrames);

// Whether a stream running at `streamRate` is pinned to the engine's rate.
inline bool pinnedAt48k(double streamRate)
{
    return streamRate == engineSampleRate;
}

}  // namespace rudodivo::AudioDeviceTuning
