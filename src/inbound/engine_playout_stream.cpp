#include "inbound/engine_playout_stream.h"

#include <algorithm>
#include <optional>

namespace rudodivo {

EnginePlayoutStream::EnginePlayoutStream(int targetDepthFrames)
    : EnginePlayoutStream(targetDepthFrames, ContinuousPlayoutBuffer::Samples{})
{
}

EnginePlayoutStream::EnginePlayoutStream(int targetDepthFrames, ContinuousPlayoutBuffer::Samples recycledRing)
    : playout_(targetDepthFrames, SenderPlayout::ClockRecovery::depthOnly,
               SenderPlayout::DepthPolicy::adaptive(depthCapSamples), std::nullopt, std::move(recycledRing))
{
}

std::uint64_t EnginePlayoutStream::packed(std::int64_t frame, bool keyed)
{
    return (static_cast<std::uint64_t>(frame + 1) << 1) | (keyed ? 1u : 0u);
}

void EnginePlayoutStream::enqueue(std::span<const float> frame, std::int64_t senderFramePosition, double arrivalSeconds,
                                  bool keyed, SenderPlayout::FrameQuality quality)
{
    writesBegun_.fetch_add(1, std::memory_order_seq_cst);
    playout_.enqueue(frame, senderFramePosition, arrivalSeconds, quality);
    if (senderFramePosition >= 0) {
        const std::int64_t number = senderFramePosition / frameSamples;
        flags_[static_cast<std::size_t>(number) % maxPendingFlags].store(packed(number, keyed),
                                                                         std::memory_order_release);
        if (number > newestFlaggedFrame_.load(std::memory_order_relaxed)) {
            newestFlaggedFrame_.store(number, std::memory_order_release);
        }
    }
    writesEnded_.fetch_add(1, std::memory_order_release);
    if (std::atomic<std::uint8_t>* wake = wake_.load(std::memory_order_seq_cst)) {
        wake->store(1, std::memory_order_release);
    }
}

int EnginePlayoutStream::read(std::span<float> into)
{
    return playout_.read(into);
}

SenderStream::Frame EnginePlayoutStream::readOrFlagSilence(std::span<float> into)
{
    const SenderPlayout::Block block = playout_.readOrFlagSilence(into);
    return Frame{block.concealed, block.silent};
}

bool EnginePlayoutStream::drainedKeyed() const
{
    // The mix asks for the key before it reads: the writes ended by now are
    // all that the key and the read may have seen.
    writesEndedBeforeKey_ = writesEnded_.load(std::memory_order_acquire);
    return lookUpDrainedKey();
}

bool EnginePlayoutStream::lookUpDrainedKey() const
{
    // No flag newer than the drained one: nothing to look up (the mix asks
    // this of every idle sender every tick; the position lies far off).
    if (newestFlaggedFrame_.load(std::memory_order_acquire) <= drainedFrame_) {
        return drainedKeyed_;
    }
    // Position first: a flag written after it was read waits for the next call.
    const std::int64_t drained = playout_.drainedSenderPosition();
    // A frame counts as passed once its start position is at most the drained position.
    const std::int64_t passed = drained < 0 ? -1 : drained / frameSamples;
    const std::int64_t newest = std::min(passed, newestFlaggedFrame_.load(std::memory_order_acquire));
    const std::int64_t oldest = std::max(drainedFrame_ + 1, newest - static_cast<std::int64_t>(maxPendingFlags) + 1);
    // The newest passed frame with a flag becomes the drained flag.
    for (std::int64_t frame = newest; frame >= oldest; --frame) {
        const std::uint64_t entry =
            flags_[static_cast<std::size_t>(frame) % maxPendingFlags].load(std::memory_order_acquire);
        if ((entry >> 1) == static_cast<std::uint64_t>(frame + 1)) {
            drainedFrame_ = frame;
            drainedKeyed_ = (entry & 1u) != 0;
            break;
        }
    }
    return drainedKeyed_;
}

bool EnginePlayoutStream::park(std::atomic<std::uint8_t>& wake)
{
    // The key as the next tick would find it, the read having passed
    // nothing: a sender parks unkeyed.
    if (!playout_.silentUntilWritten() || lookUpDrainedKey()) {
        return false;
    }
    wake.store(0, std::memory_order_relaxed);
    wake_.store(&wake, std::memory_order_seq_cst);
    if (writesBegun_.load(std::memory_order_seq_cst) != writesEndedBeforeKey_) {
        wake_.store(nullptr, std::memory_order_relaxed);
        return false;
    }
    return true;
}

void EnginePlayoutStream::countSkippedReads(std::int64_t reads)
{
    playout_.countSilentReads(reads);
}

void EnginePlayoutStream::unpark()
{
    wake_.store(nullptr, std::memory_order_relaxed);
}

std::size_t EnginePlayoutStream::pendingFlagCount() const
{
    std::size_t count = 0;
    for (const auto& flag : flags_) {
        const std::uint64_t entry = flag.load(std::memory_order_acquire);
        if (entry != 0 && static_cast<std::int64_t>(entry >> 1) - 1 > drainedFrame_) {
            ++count;
        }
    }
    return count;
}

}  // namespace rudodivo
