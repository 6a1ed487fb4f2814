/*
 * Takes one sender's Opus frames and parity from arrival to the playout stream. accept and
 * acceptParity feed the assembler and then drain it, while flushExpired settles the holes that a
 * drain stops at; in each case play counts the decoded frame by quality and enqueues it. After
 * each pass publishDecoderCounts copies the drain's totals into atomics, which snapshot and
 * repairs read, and updates the flag that says whether a later flush may have work.
 */
#include "inbound/inbound_media_session.h"

#include <utility>

#include "base/media_format.h"
#include "codec/opus_error.h"
#include "fec/fec_parity_payload.h"
#include "packet/packet_type.h"

namespace rudodivo {

namespace {

// Turns a failed creation into an empty optional, so the session still starts: without a decoder
// it has no drain_, and it counts arrivals and parity recoveries but plays nothing.
std::optional<OpusDecoder> voiceDecoder()
{
    try {
        return OpusDecoder(MediaFormat::sampleRate, 1);
    } catch (const OpusError&) {
        return std::nullopt;
    }
}

}  // namespace

std::shared_ptr<InboundMediaSession> InboundMediaSession::start(std::string user, std::uint64_t sessionID,
                                                                std::shared_ptr<EnginePlayoutStream> stream)
{
    return std::make_shared<InboundMediaSession>(std::move(user), sessionID, std::move(stream), voiceDecoder());
}

std::shared_ptr<InboundMediaSession> InboundMediaSession::start(std::string user, std::uint64_t sessionID)
{
    return start(std::move(user), sessionID, std::make_shared<EnginePlayoutStream>());
}

InboundMediaSession::InboundMediaSession(std::string user, std::uint64_t sessionID,
                                         std::shared_ptr<EnginePlayoutStream> stream,
                                         std::optional<OpusDecoder> decoder)
    : user_(std::move(user)), sessionID_(sessionID), stream_(std::move(stream)), assembler_(PacketType::audioFrame)
{
    // The drain keeps a reference to this session's own assembler_, so whatever accept and
    // acceptParity put there is what it finds.
    if (decoder) {
        // In-band FEC on; deep redundancy where libopus has it.
        drain_ = std::make_unique<StreamDrainDecoder>(std::move(*decoder), assembler_, frameSamples, true, true);
    }
}

// Each counter is loaded by itself, so while frames are arriving the values may belong to slightly
// different moments.
InboundMediaSession::Snapshot InboundMediaSession::snapshot() const
{
    return {arrivedFrames_.load(std::memory_order_relaxed), duplicateFrames_.load(std::memory_order_relaxed),
            decodeFailFrames_.load(std::memory_order_relaxed)};
}

InboundMediaSession::Repairs InboundMediaSession::repairs() const
{
    return {parityRecovered_.load(std::memory_order_relaxed), inbandRebuilt_.load(std::memory_order_relaxed),
            concealed_.load(std::memory_order_relaxed), skipped_.load(std::memory_order_relaxed),
            longestConcealedRun_.load(std::memory_order_relaxed)};
}

void InboundMediaSession::accept(std::span<const std::uint8_t> opus, std::int64_t position, double arrivalSeconds,
                                 bool keyed)
{
    if (position < 0) {
        return;  // the dispatcher never makes one; nothing sensible to place
    }
    // The frame number is the position divided by the frame length: with 960 samples a frame, 1920
    // becomes 2. play multiplies it back.
    assembler_.noteReceived(static_cast<std::uint64_t>(position / frameSamples), opus, keyed, false);
    arrivedFrames_.fetch_add(1, std::memory_order_relaxed);
    // Compares with the furthest position so far, so a late frame counts here as well as a repeat:
    // of 960, 2880, 1920 the third is counted. The count keeps nothing out, as the assembler has
    // already been given the frame.
    if (!lastArrivedPosition_ || *lastArrivedPosition_ < position) {
        lastArrivedPosition_ = position;
    } else {
        duplicateFrames_.fetch_add(1, std::memory_order_relaxed);
    }
    drainWindow(arrivalSeconds);
}

// A payload that does not decode changes neither the window nor the counters. The drain comes
// after the ingest because a recovered frame may fill the very hole where the last drain stopped.
void InboundMediaSession::acceptParity(std::span<const std::uint8_t> payload, double arrivalSeconds)
{
    if (!FECParityPayload::decodeInto(payload, parityScratch_)) {
        return;
    }
    const auto recovered = assembler_.ingest(parityScratch_);
    parityRecovered_.fetch_add(static_cast<std::int64_t>(recovered.size()), std::memory_order_relaxed);
    drainWindow(arrivalSeconds);
}

// Uses no playout position: a hole simply ends the drain, and it stays open until its frame turns
// up or flushExpired settles it.
void InboundMediaSession::drainWindow(double arrivalSeconds)
{
    if (!drain_) {
        return;
    }
    // Two words captured, so the delivery fits the function's own storage.
    drain_->drain(
        [this, arrivalSeconds](std::span<const float> frame, std::uint64_t sequence, bool keyed, FrameQuality quality) {
            play(frame, sequence, keyed, quality, arrivalSeconds);
        });
    publishDecoderCounts();
}

void InboundMediaSession::flushExpired(double arrivalSeconds)
{
    if (!drain_) {
        return;
    }
    // The drained position is read once for the whole pass, so every hole is measured against the
    // same point.
    drain_->flushExpired(
        stream_->drainedSenderPosition(),
        [this, arrivalSeconds](std::span<const float> frame, std::uint64_t sequence, bool keyed, FrameQuality quality) {
            // Only a frame that had to be concealed tells the playout it runs
            // too shallow; one rebuilt from in-band FEC is as good as received.
            if (quality == FrameQuality::guess) {
                stream_->noteDeadlinePressure();
            }
            play(frame, sequence, keyed, quality, arrivalSeconds);
        });
    publishDecoderCounts();
}

void InboundMediaSession::play(std::span<const float> frame, std::uint64_t sequence, bool keyed, FrameQuality quality,
                               double arrivalSeconds)
{
    // Deep redundancy delivers with this quality too, so its frames are counted here together with
    // those from in-band FEC.
    if (quality == FrameQuality::rebuilt) {
        inbandRebuilt_.fetch_add(1, std::memory_order_relaxed);
    }
    if (quality == FrameQuality::guess) {
        concealed_.fetch_add(1, std::memory_order_relaxed);
        // Guess, guess, rebuilt, guess gives a longest run of 2. Frames that were skipped or
        // failed to decode never reach this method, so they neither lengthen a run nor end it.
        concealedRun_ += 1;
        // The load and the store are separate steps, which is enough only while one thread at a
        // time runs play.
        if (concealedRun_ > longestConcealedRun_.load(std::memory_order_relaxed)) {
            longestConcealedRun_.store(concealedRun_, std::memory_order_relaxed);
        }
    } else {
        concealedRun_ = 0;
    }
    stream_->enqueue(frame, static_cast<std::int64_t>(sequence) * frameSamples, arrivalSeconds, keyed, quality);
}

// Needs drain_ to exist, which both callers check first. The drain's counters are plain running
// totals, so they are stored over the old values, not added.
void InboundMediaSession::publishDecoderCounts()
{
    decodeFailFrames_.store(drain_->decodeFailures(), std::memory_order_relaxed);
    skipped_.store(drain_->skippedFrames(), std::memory_order_relaxed);
    // Worked out afresh after every pass, so the flag clears itself once the hole has been filled,
    // settled or skipped and nothing lies beyond the cursor.
    awaitsFlush_.set(drain_->awaitsMissingFrame());
}

}  // namespace rudodivo
