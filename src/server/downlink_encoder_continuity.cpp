/*
 * Assigns every tick's listener groups to Opus encoder streams, using receipts that remember which
 * stream each session last heard. resolve() expires old receipts, marks who is present, splits the
 * groups into candidates by previous stream, and then continues, copies or creates a stream for
 * each candidate. The steps communicate through tick stamps on the streams themselves, so they
 * must run in that order. encoded() closes the loop: the receipts it writes are what the next
 * resolve() reads.
 */
#include "server/downlink_encoder_continuity.h"

#include <algorithm>
#include <exception>

namespace rudodivo {

namespace {

// The downlink's Opus settings.
constexpr int32_t downlinkSampleRate = 48000;
constexpr int32_t downlinkBitrate = 48000;
constexpr int32_t downlinkExpectedLossPercent = 25;
constexpr int32_t downlinkComplexity = 7;
// In 10 ms units: half a second of deep redundancy.
constexpr int32_t downlinkDREDUnits = 50;

template <class F>
void ignoringFailure(F&& f)
{
    try {
        f();
    } catch (const std::exception&) {
        // A refused setting leaves the encoder usable with its default.
    }
}

}  // namespace

std::optional<OpusEncoder> makeDownlinkEncoder()
{
    std::optional<OpusEncoder> encoder;
    try {
        encoder.emplace(downlinkSampleRate, 1, OpusApplication::lowDelay);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Each setting has its own guard, so one that libopus refuses does not skip those after it.
    ignoringFailure([&] { encoder->setBitrate(downlinkBitrate); });
    ignoringFailure([&] { encoder->setSignal(true); });
    ignoringFailure([&] { encoder->setInbandFEC(true); });
    ignoringFailure([&] { encoder->setExpectedPacketLossPerc(downlinkExpectedLossPercent); });
    ignoringFailure([&] { encoder->setComplexity(downlinkComplexity); });
    ignoringFailure([&] { encoder->setDREDDuration(downlinkDREDUnits); });
    return encoder;
}

std::span<const DownlinkEncoderContinuity::Branch>
DownlinkEncoderContinuity::resolve(std::span<const std::span<const uint64_t>> groups, uint64_t tick,
                                   const MakeEncoder& makeEncoder, const ForkEncoder& fork)
{
    // Expiry comes first, so that a listener gone past the receipt lifetime no longer forces a
    // copy in markPresence(). The two marking passes must both finish before streamFor() reads
    // their stamps.
    dropExpired(tick);
    markPresence(groups, tick);
    collectCandidates(groups, tick);
    branchCount_ = 0;
    for (size_t i = 0; i < candidateCount_; ++i) {
        const Candidate& candidate = candidates_[i];
        StreamRef stream = streamFor(candidate, tick, makeEncoder, fork);
        // Without an encoder the candidate gets no branch this tick. Its receipts stay untouched,
        // so its sessions can still resume their old stream on a later tick within the gap.
        if (!stream)
            continue;
        if (branchCount_ == branches_.size())
            branches_.emplace_back();
        Branch& branch = branches_[branchCount_++];
        branch.group = candidate.group;
        branch.sessions.assign(candidate.sessions.begin(), candidate.sessions.end());
        // Taken before the joiners are appended: two resuming sessions and one joiner give
        // firstJoiner 2 and three sessions.
        branch.firstJoiner = branch.sessions.size();
        branch.sessions.insert(branch.sessions.end(), candidate.joiners.begin(), candidate.joiners.end());
        branch.stream = std::move(stream);
    }
    return {branches_.data(), branchCount_};
}

void DownlinkEncoderContinuity::encoded(const Branch& branch, uint64_t tick)
{
    // Only ever lowered here, so the bound may lag behind once receipts are refreshed. That costs
    // an extra sweep in dropExpired(), never a missed expiry.
    oldestReceiptTick_ = std::min(oldestReceiptTick_, tick);
    for (const uint64_t session : branch.sessions) {
        // Creates the receipt on a session's first packet.
        Receipt& receipt = sessions_[session];
        // Most listeners stay on their stream: no reference count to move.
        if (receipt.stream != branch.stream)
            receipt.stream = branch.stream;
        receipt.tick = tick;
    }
}

const DownlinkEncoderContinuity::Receipt* DownlinkEncoderContinuity::receipt(uint64_t sessionID) const
{
    return sessions_.find(sessionID);
}

void DownlinkEncoderContinuity::dropExpired(uint64_t tick)
{
    // With the bound at tick 1000 and a lifetime of 250, the first sweep comes at tick 1251.
    if (oldestReceiptTick_ == UINT64_MAX || isFresh(oldestReceiptTick_, tick, receiptLifetimeTicks))
        return;
    sessions_.retainIf(
        [&](uint64_t, const Receipt& receipt) { return isFresh(receipt.tick, tick, receiptLifetimeTicks); });
    oldestReceiptTick_ = UINT64_MAX;
    sessions_.forEach(
        [&](uint64_t, const Receipt& receipt) { oldestReceiptTick_ = std::min(oldestReceiptTick_, receipt.tick); });
}

// Presence is stamped for all groups before any stream is judged, because a stream's listeners may
// be spread over several groups. A listener that is present but past the resume gap does not hold
// its stream: it will be placed as a newcomer.
void DownlinkEncoderContinuity::markPresence(std::span<const std::span<const uint64_t>> groups, uint64_t tick)
{
    for (const auto group : groups) {
        for (const uint64_t session : group) {
            if (Receipt* receipt = sessions_.find(session))
                receipt->presentTick = tick;
        }
    }
    // A stream still held by an absent listener must not move on without
    // it: the present ones get a copy.
    sessions_.forEach([&](uint64_t, Receipt& receipt) {
        // The copy's receipts point away from the held stream after encoded(), so an absent
        // listener costs one copy, not one per tick.
        if (receipt.presentTick != tick)
            receipt.stream->heldElsewhereTick = tick;
    });
}

// Splits each group by the stream its sessions last heard. A group with two sessions on A, one on
// B and two new ones gives candidate A with two joiners and candidate B; if another group also
// continues A, its use count becomes 2 and both must copy.
void DownlinkEncoderContinuity::collectCandidates(std::span<const std::span<const uint64_t>> groups, uint64_t tick)
{
    candidateCount_ = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        // Limits the search to this group: the same stream in another group needs its own
        // candidate, since that group carries a different mix.
        const size_t groupStart = candidateCount_;
        newcomers_.clear();
        for (const uint64_t session : groups[g]) {
            const Receipt* receipt = sessions_.find(session);
            if (receipt != nullptr && isFresh(receipt->tick, tick, encoderResumeGapTicks))
                candidateFor(static_cast<int>(g), receipt->stream.get(), groupStart).sessions.push_back(session);
            else
                newcomers_.push_back(session);
        }
        placeNewcomers(static_cast<int>(g), groupStart);
    }
    for (size_t i = 0; i < candidateCount_; ++i) {
        DownlinkEncoderStream* previous = candidates_[i].previous;
        if (previous == nullptr)
            continue;
        // A count left from an earlier tick restarts at zero on the stream's first use in this
        // one.
        if (previous->useCountTick != tick) {
            previous->useCountTick = tick;
            previous->useCount = 0;
        }
        ++previous->useCount;
    }
}

// Finds or adds the candidate by linear search within the group. The reference holds only until
// the next call, which may grow the vector; reused slots keep the storage of their session lists.
DownlinkEncoderContinuity::Candidate&
DownlinkEncoderContinuity::candidateFor(int group, DownlinkEncoderStream* previous, size_t groupStart)
{
    for (size_t i = groupStart; i < candidateCount_; ++i) {
        if (candidates_[i].previous == previous)
            return candidates_[i];
    }
    if (candidateCount_ == candidates_.size())
        candidates_.emplace_back();
    Candidate& candidate = candidates_[candidateCount_++];
    candidate.group = group;
    candidate.previous = previous;
    candidate.sessions.clear();
    candidate.joiners.clear();
    return candidate;
}

void DownlinkEncoderContinuity::placeNewcomers(int group, size_t groupStart)
{
    if (newcomers_.empty())
        return;
    // The group's first continued stream takes them; else a fresh one.
    Candidate* host = nullptr;
    for (size_t i = groupStart; i < candidateCount_ && host == nullptr; ++i) {
        if (candidates_[i].previous != nullptr)
            host = &candidates_[i];
    }
    if (host != nullptr) {
        host->joiners.insert(host->joiners.end(), newcomers_.begin(), newcomers_.end());
        return;
    }
    Candidate& fresh = candidateFor(group, nullptr, groupStart);
    fresh.sessions.insert(fresh.sessions.end(), newcomers_.begin(), newcomers_.end());
}

// Returns the stream the candidate will encode with, or null when no encoder can be made or
// copied.
DownlinkEncoderContinuity::StreamRef DownlinkEncoderContinuity::streamFor(const Candidate& candidate, uint64_t tick,
                                                                          const MakeEncoder& makeEncoder,
                                                                          const ForkEncoder& fork)
{
    DownlinkEncoderStream* previous = candidate.previous;
    if (previous == nullptr) {
        std::optional<OpusEncoder> encoder = makeEncoder();
        return encoder ? std::make_shared<DownlinkEncoderStream>(std::move(*encoder), true) : nullptr;
    }
    // Every sharing candidate copies and none advances the original, so listeners whose encode
    // yields no packet still have a receipt for the state they last heard.
    const bool shared = previous->heldElsewhereTick == tick || previous->useCount > 1;
    if (shared) {
        std::optional<OpusEncoder> encoder = fork(previous->encoder);
        return encoder ? std::make_shared<DownlinkEncoderStream>(std::move(*encoder), previous->startsStream) : nullptr;
    }
    // The previous stream serves this candidate alone: find its owner.
    const Receipt* owner = sessions_.find(candidate.sessions.front());
    return owner != nullptr ? owner->stream : nullptr;
}

}  // namespace rudodivo
