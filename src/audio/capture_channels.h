#pragma once

// The channels of one start of program-feed capture, without the device: a
// ring of 48 kHz audio per device channel, the converters of a device that
// does not run at 48 kHz, and the tick's per-channel frame cache.
//
// Threads: ingest() on the device thread only, taking no lock (the rings
// have their own); read() and diagLines on the tick thread. Converters are
// made by read(), at most newConvertersPerTick per tick, and handed to the
// device thread through an atomic slot, so the device thread never allocates
// and converts only the channels the tick has asked for.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/channel_ring.h"
#include "platform/lock.h"
#include "resample/soxr_resampler.h"

namespace rudodivo {

class CaptureChannels final {
public:
    // Largest block a converter takes at once; longer device blocks go in chunks.
    static constexpr int64_t maxConverterInputFrames = 4096;
    // New converters per tick: a device with many channels spreads the cost
    // of making them over several ticks.
    static constexpr int newConvertersPerTick = 8;

    // `deviceRate` is the stream's rate; channels are converted unless it is 48000.
    CaptureChannels(int count, int64_t deviceRate);
    CaptureChannels(const CaptureChannels&) = delete;
    CaptureChannels& operator=(const CaptureChannels&) = delete;

    size_t count() const { return rings_.size(); }
    bool converts() const { return fallbackSourceRate_.has_value(); }

    // Device thread: `channels[c]` holds `frames` samples of device channel c.
    void ingest(const float* const* channels, int channelCount, size_t frames);

    // Tick: one frame of `channel` times `gain`. Within one tick generation
    // (not 0) each ring is read at most once and later reads come from the
    // cache; generation 0 reads the ring directly. A converted channel's
    // first request returns false and starts its converter.
    bool read(int channel, float gain, std::span<float> into, uint64_t generation);

    // Tick: a line for every ring with something to report.
    void appendDiagLines(std::vector<std::string>& lines);

private:
    // Tick, under cacheLock_: true once the channel's converter exists.
    bool converterReady(size_t channel);

    std::vector<std::unique_ptr<ChannelRing>> rings_;
    const std::optional<int64_t> fallbackSourceRate_;  // the device rate when it is not 48 kHz

    // Converters: made and owned under cacheLock_ by the tick, published
    // through `converters_`, then used only by the device thread.
    std::vector<std::unique_ptr<SoxrResampler>> converterStore_;
    std::unique_ptr<std::atomic<SoxrResampler*>[]> converters_;
    std::vector<float> scratch_;  // device thread only

    // The tick's frame cache; an entry belongs to the generation it was filled in.
    Lock cacheLock_;
    std::vector<std::vector<float>> cacheFrames_;
    std::vector<size_t> cacheLength_;
    std::vector<uint64_t> cacheGeneration_;
    std::vector<uint8_t> cacheOk_;
    uint64_t budgetGeneration_ = 0;
    int convertersMade_ = 0;
};

}  // namespace rudodivo
