#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace rudodivo::link::KorvelReceiveChannelCapacityPolicy {

// The link carries at most this many channels per stream.
inline constexpr int64_t maxChannels = 128;

// Channel counts; channel numbers are one-based. Pure; any thread.

// The count limited to 0 … 128.
int64_t normalized(int64_t count) noexcept;

// Channels this client tells its peer it sends: the largest destination
// channel, normalised; 0 when transmit is off or nothing is active.
int64_t advertisedTransmitChannelCount(bool transmitEnabled,
                                       const std::vector<int64_t>& activeDestinationChannelsOneBased);
int64_t advertisedTransmitChannelCount(const std::vector<int64_t>& activeDestinationChannelsOneBased);

// Channels of a received stream to run: none while the stream is inactive;
// else the peer's advertised count (even 0); else the observed count when
// at least 1; else the larger of labelMax and presetCount. Normalised.
int64_t liveReceiveChannelCount(bool streamActive, std::optional<int64_t> advertisedRuntimeCount,
                                int64_t observedRuntimeCount, int64_t labelMax, int64_t presetCount) noexcept;

// The largest of the three, each normalised: a capacity never shrinks below
// what was seen and never passes 128.
int64_t monotonicCapacity(int64_t previous, int64_t incoming, int64_t preset) noexcept;

}  // namespace rudodivo::link::KorvelReceiveChannelCapacityPolicy

namespace rudodivo::link::KorvelReceiveAutoPatchPolicy {

// The output channels of a device (one-based, first … last) that receive
// channels automatically.
struct OutputRange {
    int64_t first = 1;
    int64_t last = 1;
    friend bool operator==(const OutputRange&, const OutputRange&) = default;
};

int64_t defaultPatchCount(int64_t outputChannelCount) noexcept;
// None for a device without outputs; else from max(outputStart, 1) (at most
// the last usable output) for max(requestedCount, 1) channels, cut at the
// device's last output and at channel 128. Never empty.
std::optional<OutputRange> patchRange(int64_t outputStart, int64_t requestedCount, int64_t outputChannelCount) noexcept;

}  // namespace rudodivo::link::KorvelReceiveAutoPatchPolicy
