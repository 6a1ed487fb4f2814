/*
 * Moves a cursor, nextSequence_, forward through the assembler's window and hands decoded frames
 * to the caller's callback. drain passes the frames that are present and stops at the first hole;
 * flushExpired drains first, then settles or skips holes and drains again whenever a present frame
 * follows. Every decode writes into the one frame_ buffer through the one decoder_, so a delivered
 * span is overwritten by the next decode, and decoding has to follow sequence order because Opus
 * carries state from frame to frame.
 */
#include "fec/stream_drain_decoder.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <utility>

#include "codec/opus_error.h"

namespace rudodivo {
namespace {

// The decoder takes lengths as int32_t; a larger size would change value in the cast.
bool fitsInt32(size_t bytes)
{
    return bytes <= static_cast<size_t>(std::numeric_limits<int32_t>::max());
}

}  // namespace

// The clamp to 0 matters because frame_ is sized before the body's asserts run: a negative count
// cast to size_t would ask for an enormous buffer.
StreamDrainDecoder::StreamDrainDecoder(OpusDecoder decoder, FECGroupAssembler& assembler, int32_t samplesPerFrame,
                                       bool lbrrCapable, bool deepRedundancy)
    : decoder_(std::move(decoder)),
      assembler_(assembler),
      samplesPerFrame_(samplesPerFrame),
      lbrrCapable_(lbrrCapable),
      frame_(static_cast<size_t>(std::max(samplesPerFrame, 0)), 0.0f)
{
    assert(samplesPerFrame > 0);
    assert(decoder_.channels() == 1);
    // The parser and its state are created separately and either may end up empty;
    // settleFromDeepRedundancy needs both and otherwise returns false at once.
    if (lbrrCapable && deepRedundancy) {
        try {
            dredParser_.emplace();
        } catch (const OpusError&) {
            dredParser_.reset();
        }
        try {
            dredFrame_.emplace();
        } catch (const OpusError&) {
            dredFrame_.reset();
        }
    }
}

std::span<float> StreamDrainDecoder::decodeTarget()
{
    // Not cleared: a decode that succeeds writes every sample, and a frame
    // whose decode fails is never delivered.
    return frame_;
}

// An oversized payload and a throwing decoder both leave samples at 0, so one comparison with
// samplesPerFrame_ catches every failure. With decodeFEC the payload is that of the packet after
// `sequence`, not of `sequence` itself.
void StreamDrainDecoder::decodeAndDeliver(std::span<const uint8_t> payload, uint64_t sequence, bool keyed,
                                          FrameQuality quality, bool decodeFEC, const Deliver& deliver)
{
    std::span<float> frame = decodeTarget();
    int32_t samples = 0;
    if (fitsInt32(payload.size())) {
        try {
            samples = decoder_.decode(payload.data(), static_cast<int32_t>(payload.size()), frame.data(),
                                      samplesPerFrame_, decodeFEC);
        } catch (const OpusError&) {
            samples = 0;
        }
    }
    if (samples == samplesPerFrame_)
        deliver(frame, sequence, keyed, quality);
    else
        ++decodeFailures_;
}

void StreamDrainDecoder::drain(const Deliver& deliver)
{
    if (!nextSequence_) {
        nextSequence_ = assembler_.nextAvailable(0);
        if (!nextSequence_)
            return;
    }
    uint64_t s = *nextSequence_;
    while (const FECGroupAssembler::Entry* entry = assembler_.entryInWindow(s)) {
        // The new stream shares no history with the old one, so the decoder's state is dropped
        // before its first frame is decoded. If the reset throws, decoding goes on with the state
        // as it is.
        if (entry->streamStart) {
            try {
                decoder_.resetState();
            } catch (const OpusError&) {
            }
            if (onStreamStart)
                onStreamStart(s);
            // The callback may change the window, so the entry is looked up again rather than used
            // through the old pointer.
            entry = assembler_.entryInWindow(s);
            if (entry == nullptr)
                break;
        }
        decodeAndDeliver(entry->payload, s, entry->keyed, FrameQuality::stream, false, deliver);
        ++s;
    }
    // Stored only after the loop: a callback that asks nextSequence during a drain still sees
    // where the drain began.
    nextSequence_ = s;
}

bool StreamDrainDecoder::awaitsMissingFrame() const
{
    if (!nextSequence_)
        return false;
    const std::optional<uint64_t> newest = assembler_.newestAvailable();
    return newest && *newest >= *nextSequence_;
}

// Tries to rebuild `sequence` from the packet of `next`, the first present frame after it. False
// means nothing was delivered or counted, and the caller turns to its next method.
bool StreamDrainDecoder::settleFromDeepRedundancy(uint64_t sequence, uint64_t next, const Deliver& deliver)
{
    if (!dredParser_ || !dredFrame_)
        return false;
    const FECGroupAssembler::Entry* source = assembler_.entryInWindow(next);
    // A packet that starts a stream holds no past belonging to the missing frame.
    if (source == nullptr || source->streamStart || !fitsInt32(source->payload.size()))
        return false;
    int32_t available = 0;
    try {
        available = dredParser_->parse(*dredFrame_, source->payload.data(),
                                       static_cast<int32_t>(source->payload.size()), maxDREDSamples, dredSampleRate);
    } catch (const OpusError&) {
        available = 0;
    }
    // How far the missing frame starts before the source packet's frame: with 960 samples a frame,
    // sequence 10 and next 12 give 1920. A failed parse leaves available at 0, which is below any
    // such offset.
    const int64_t offset = static_cast<int64_t>(next - sequence) * samplesPerFrame_;
    if (available < offset)
        return false;
    std::span<float> frame = decodeTarget();
    int32_t samples = 0;
    try {
        samples = decoder_.decodeDREDFloat(*dredFrame_, static_cast<int32_t>(offset), frame.data(), samplesPerFrame_);
    } catch (const OpusError&) {
        samples = 0;
    }
    if (samples != samplesPerFrame_)
        return false;
    deliver(frame, sequence, source->keyed, FrameQuality::rebuilt);
    ++dredRecoveredFrames_;
    return true;
}

void StreamDrainDecoder::flushExpired(int64_t consumedSenderPosition, const Deliver& deliver)
{
    drain(deliver);
    if (!nextSequence_)
        return;
    uint64_t s = *nextSequence_;
    const int64_t safetyLead = deadlineSafetyFrames * samplesPerFrame_;
    for (;;) {
        if (assembler_.entryInWindow(s) != nullptr) {
            nextSequence_ = s;
            drain(deliver);
            s = *nextSequence_;
            continue;
        }
        // With 960 samples a frame the safety lead is 2880. Frame 100 starts at 96000, so at a
        // consumed position of 93000 its lead of 3000 lets it wait, and at 93200 its lead of 2800
        // has it settled.
        const int64_t lead = static_cast<int64_t>(s) * samplesPerFrame_ - consumedSenderPosition;
        const std::optional<uint64_t> newest = assembler_.newestAvailable();
        const bool forced = newest && *newest >= s + forceResolveFrames;
        if (lead >= safetyLead && !forced) {
            nextSequence_ = s;
            return;
        }
        // With no later frame in the window there is no sign of a loss, so the cursor stays put
        // even past the deadline.
        const std::optional<uint64_t> next = assembler_.nextAvailable(s + 1);
        if (!next) {
            nextSequence_ = s;
            return;
        }
        const uint64_t gap = *next - s;
        // From frame 100, a next frame at 109 is a gap of 9 and is jumped whole; one at 108 is a
        // gap of 8 and is settled frame by frame, each against its own deadline.
        if (gap > maxConcealGapFrames) {
            skippedFrames_ += static_cast<int64_t>(gap);
            nextSequence_ = *next;
            s = *next;
            continue;
        }
        if (!settleFromDeepRedundancy(s, *next, deliver)) {
            const FECGroupAssembler::Entry* following = assembler_.entryInWindow(s + 1);
            // In-band FEC describes only the frame just before its packet, so only s + 1 can serve
            // here, whereas deep redundancy may come from further on.
            if (lbrrCapable_ && following != nullptr && !following->streamStart) {
                decodeAndDeliver(following->payload, s, following->keyed, FrameQuality::rebuilt, true, deliver);
            } else {
                std::span<float> frame = decodeTarget();
                int32_t samples = 0;
                try {
                    // A null payload asks Opus to conceal the loss from its own state.
                    samples = decoder_.decode(nullptr, 0, frame.data(), samplesPerFrame_, false);
                } catch (const OpusError&) {
                    samples = 0;
                }
                if (samples == samplesPerFrame_)
                    deliver(frame, s, true, FrameQuality::guess);
                else
                    ++decodeFailures_;
            }
        }
        // Counts each hole settled by any method, deep redundancy included, even if its decode
        // failed. The cursor moves on in that case too, or the loop would retry the same frame.
        ++fallbackFrames_;
        nextSequence_ = s + 1;
        ++s;
    }
}

}  // namespace rudodivo
