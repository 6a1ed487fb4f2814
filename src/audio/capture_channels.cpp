/*
 * Moves device blocks into one 48 kHz ring per channel and hands frames from those rings to the
 * tick. ingest() runs on the device thread and writes samples straight through or by way of a
 * converter; read() runs on the tick, creates missing converters and caches each ring's frame for
 * the current generation. The two sides meet only in the rings and in the atomic converter slots,
 * which read() fills and ingest() looks up.
 */
#include "audio/capture_channels.h"

#include <algorithm>
#include <mutex>

#include "audio/audio_device_tuning.h"
#include "audio/ring_diag_line.h"
#include "resample/resampling_math_policy.h"

namespace rudodivo {

namespace {

constexpr auto engineRate = static_cast<int64_t>(AudioDeviceTuning::engineSampleRate);

}  // namespace

// An empty fallbackSourceRate_ means the device already runs at 48 kHz, and it is what both
// ingest() and read() test to bypass conversion. The slots can be cleared with relaxed stores
// because no other thread knows the object yet.
CaptureChannels::CaptureChannels(int count, int64_t deviceRate)
    : fallbackSourceRate_(deviceRate == engineRate ? std::nullopt : std::optional<int64_t>(deviceRate)),
      converterStore_(static_cast<size_t>(count)),
      converters_(new std::atomic<SoxrResampler*>[static_cast<size_t>(count)]),
      cacheFrames_(static_cast<size_t>(count)),
      cacheLength_(static_cast<size_t>(count), 0),
      cacheGeneration_(static_cast<size_t>(count), 0),
      cacheOk_(static_cast<size_t>(count), 0)
{
    rings_.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        rings_.push_back(std::make_unique<ChannelRing>(1.0));  // rings hold 48 kHz audio
        converters_[static_cast<size_t>(i)].store(nullptr, std::memory_order_relaxed);
    }
    // Holds the output of one full converter chunk, so the device thread never resizes it.
    if (fallbackSourceRate_) {
        scratch_.assign(static_cast<size_t>(ResamplingMathPolicy::resamplerOutputCapacity(
                            maxConverterInputFrames, *fallbackSourceRate_, engineRate)),
                        0.0f);
    }
}

void CaptureChannels::ingest(const float* const* deviceChannels, int channelCount, size_t frames)
{
    if (deviceChannels == nullptr || frames == 0) {
        return;
    }
    // A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
    // size.
    const size_t usable = std::min(static_cast<size_t>(std::max(channelCount, 0)), rings_.size());
    for (size_t c = 0; c < usable; ++c) {
        const float* samples = deviceChannels[c];
        if (samples == nullptr) {
            continue;
        }
        if (!fallbackSourceRate_) {
            rings_[c]->write(samples, frames);
            continue;
        }
        // The acquire load pairs with the release store in converterReady(), so a converter seen
        // here is fully built.
        SoxrResampler* converter = converters_[c].load(std::memory_order_acquire);
        if (converter == nullptr) {
            continue;  // nothing reads this channel
        }
        // A block of 10000 frames goes through as 4096, 4096 and 1808. The converter keeps its
        // state between chunks, so the cuts leave no seam.
        for (size_t done = 0; done < frames;) {
            const auto chunk = std::min<size_t>(frames - done, maxConverterInputFrames);
            const int64_t made = converter->process(samples + done, static_cast<int64_t>(chunk), scratch_.data(),
                                                    static_cast<int64_t>(scratch_.size()));
            if (made > 0) {
                rings_[c]->write(scratch_.data(), static_cast<size_t>(made));
            }
            done += chunk;
        }
    }
}

// Returns true only for a converter made by an earlier call. If 20 new channels are asked for on
// every tick, 8, 8 and 4 converters are made over three ticks. A failed creation uses up budget
// too and is tried again later.
bool CaptureChannels::converterReady(size_t channel)
{
    auto& slot = converters_[channel];
    if (slot.load(std::memory_order_relaxed) != nullptr) {
        return true;
    }
    if (convertersMade_ >= newConvertersPerTick) {
        return false;  // asked again on a later tick
    }
    ++convertersMade_;
    auto converter = SoxrResampler::create(
        *fallbackSourceRate_, static_cast<int64_t>(AudioDeviceTuning::engineSampleRate), maxConverterInputFrames);
    if (converter) {
        // The address is published before ownership moves into the store; moving a unique_ptr does
        // not move the object. A filled slot is never replaced, so the device thread's pointer
        // stays valid as long as this object lives.
        slot.store(converter.get(), std::memory_order_release);
        converterStore_[channel] = std::move(converter);
    }
    // Audio arrives from the device's next blocks on.
    return false;
}

bool CaptureChannels::read(int channel, float gain, std::span<float> into, uint64_t generation)
{
    if (channel < 0 || static_cast<size_t>(channel) >= rings_.size()) {
        return false;
    }
    const auto c = static_cast<size_t>(channel);
    std::lock_guard<Lock> guard(cacheLock_);
    // A cached failure counts as an answer too: later readers in the same tick get false without
    // trying the ring again, so one shortage is not counted as several underruns.
    if (generation != 0 && cacheGeneration_[c] == generation) {
        if (cacheOk_[c] == 0) {
            return false;
        }
        const size_t n = std::min(cacheLength_[c], into.size());
        const float* frame = cacheFrames_[c].data();
        std::transform(frame, frame + n, into.begin(), [gain](float s) { return s * gain; });
        return true;
    }
    if (budgetGeneration_ != generation) {
        budgetGeneration_ = generation;
        convertersMade_ = 0;
    }
    // The refusal is cached, so repeated requests for this channel within the tick neither use
    // more budget nor get a different answer.
    if (fallbackSourceRate_ && !converterReady(c)) {
        if (generation != 0) {
            cacheGeneration_[c] = generation;
            cacheOk_[c] = 0;
        }
        return false;
    }
    // Nothing is cached here, so each such call moves the ring's read position on, and the ring
    // applies the gain itself.
    if (generation == 0) {
        return rings_[c]->read(into.data(), into.size(), gain);
    }
    auto& frame = cacheFrames_[c];
    if (frame.size() < into.size()) {
        frame.resize(into.size());  // once per channel and frame length
    }
    // Read at unity gain so that every reader can apply its own: a cached 0.5 becomes 0.25 for a
    // reader with gain 0.5 and stays 0.5 for one with gain 1.
    const bool ok = rings_[c]->read(frame.data(), into.size(), 1.0f);
    cacheGeneration_[c] = generation;
    cacheOk_[c] = ok ? 1 : 0;
    cacheLength_[c] = into.size();
    if (ok) {
        std::transform(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(into.size()), into.begin(),
                       [gain](float s) { return s * gain; });
    }
    return ok;
}

void CaptureChannels::appendDiagLines(std::vector<std::string>& lines)
{
    appendRingDiagLines("DIAG ring ch", rings_, lines);
}

}  // namespace rudodivo
