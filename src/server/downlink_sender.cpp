/*
 * Takes one tick from PCM to a single wire batch in phases: encode without the network lock, book
 * sequences and parity under it, then resolve routes, seal and send after releasing it. The phases
 * hand over through arrays refilled each tick: booking writes pending seals, parity entries refer
 * to them by index, and the sealing loops read both. reserve() must therefore run between encoding
 * and booking. Members that cannot be served are dropped from the continuity table, so their next
 * packet restarts their decoder.
 */
#include "server/downlink_sender.h"

#include <algorithm>
#include <exception>

#include "base/cache_prefetch.h"
#include "crypto/crypto_stream_class.h"
#include "packet/packet_flags.h"
#include "packet/packet_type.h"
#include "packet/secure_wire.h"
#include "server/member_address.h"

namespace rudodivo {

namespace {

// One audio frame lasts 20 ms.
constexpr uint64_t frameMicros = 20'000;
// A stream that serves one listener has nobody to share its parity with.
constexpr size_t minimumParitySharers = 2;
// Parity travels on the control stream 0 of the session keys.
constexpr uint8_t parityStreamID = 0;
constexpr uint8_t audioStreamID = 0;

// Clamped at zero, because an unsigned difference with end before start would wrap to a huge
// duration.
uint64_t nanosSince(uint64_t start, uint64_t end)
{
    return end >= start ? end - start : 0;
}

uint64_t microsSince(uint64_t start, uint64_t end)
{
    return nanosSince(start, end) / 1000;
}

// Turns a failed copy into none, which makes resolve() leave out that branch for the tick instead
// of letting the exception end the whole send.
std::optional<OpusEncoder> forkByCopyingState(const OpusEncoder& encoder)
{
    try {
        return encoder.copyState();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

DownlinkSender::DownlinkSender(DownlinkSessions& sessions, Lock& netLock, DownlinkBatchWire& wire,
                               BenchTelemetry& telemetry, const Clock& clock, int encodeWorkers,
                               DownlinkEncoderContinuity::MakeEncoder makeEncoder)
    : sessions_(sessions),
      netLock_(netLock),
      wire_(wire),
      telemetry_(telemetry),
      clock_(clock),
      makeEncoder_(std::move(makeEncoder)),
      forkEncoder_(&forkByCopyingState),
      encodeBatch_(encodeWorkers)
{
}

// Masking first keeps the product within 64 bits and does not change its low 32 bits. Sequence
// 214748 gives 4294960000; the next one passes 2^32 and gives 12704.
uint32_t DownlinkSender::timestampMicros(uint64_t sequence)
{
    return static_cast<uint32_t>((sequence & 0xffff'ffffULL) * frameMicros);
}

void DownlinkSender::encodeSealAndSend(std::span<const EncodeJob> jobs, uint64_t tick)
{
    const uint64_t t0 = now();
    encodeBranches(jobs, tick);
    const uint64_t tEncoded = now();

    // Counted over branches, including those without a payload, so it is an upper bound for what
    // booking can use.
    size_t members = 0;
    for (const auto& branch : branches_)
        members += branch.sessions.size();
    reserve(members);
    const uint64_t tSealStart = now();
    const uint64_t tHold = tSealStart;
    {
        std::lock_guard guard(netLock_);
        const uint64_t held = now();
        longestNetWait_.note(held > tSealStart ? held - tSealStart : 0);
        sharedParity_.beginTick();
        sealers_.beginTick();
        for (size_t i = 0; i < branches_.size(); ++i) {
            // Skipped before any frame is taken, so a failed encode uses up no audio sequence
            // numbers.
            if (!encodeBatch_.hasPayload(i))
                continue;
            DownlinkEncoderStream& stream = *branches_[i].stream;
            // Read and cleared once per branch, so all members of this packet see the same flag
            // and the stream's next packet goes without it.
            const bool streamStart = std::exchange(stream.startsStream, false);
            bookMembers(encodeBatch_.payload(i), i, streamStart);
        }
        sharedParity_.endTick(sessions_);
    }
    // Both sealing loops read the stored routes, so these are refreshed first. Sealing parity
    // before audio is what puts it first in the batch.
    refreshRoutes();
    sealParity();
    sealAudio();
    sealers_.release();

    telemetry_.noteHold("tick-seal", tHold);
    const uint64_t tWrite = now();
    wire_.sendBatch(pool_.batch());
    telemetry_.countEgress("audio", audioCount_);
    telemetry_.countEgress("parity", parityCount_);
    const uint64_t tWritten = now();

    // The tick's tallies are folded in together, so a reader of counters() sees all of a tick's
    // figures or none.
    std::lock_guard guard(countersLock_);
    const uint64_t seal = microsSince(tSealStart, tWrite);
    counters_.sealMicros += seal;
    counters_.sealMax = std::max(counters_.sealMax, seal);
    counters_.writeMicros += microsSince(tWrite, tWritten);
    counters_.encodeMicros += microsSince(t0, tEncoded);
    // Spans everything since the encode, so it already contains the seal and write times and must
    // not be added to them.
    counters_.sendMicros += microsSince(tEncoded, now());
    counters_.sent += std::exchange(sentTally_, 0);
    counters_.lost += std::exchange(lostTally_, 0);
    counters_.aeadMicros += std::exchange(aeadMicros_, 0);
    // Summed in nanoseconds and divided once per tick; rounding each short branch span down to
    // microseconds would lose most of the time.
    counters_.fecMicros += std::exchange(fecNanos_, 0) / 1000;
}

void DownlinkSender::encodeBranches(std::span<const EncodeJob> jobs, uint64_t tick)
{
    groups_.clear();
    // Groups are added in job order, so a branch's group number is also its job index. Branches
    // split from one job encode the same PCM with different encoders.
    for (const EncodeJob& job : jobs)
        groups_.emplace_back(job.members);
    branches_ = continuity_.resolve(groups_, tick, makeEncoder_, forkEncoder_);
    encodeBatch_.encode(branches_.size(), [&](size_t i) {
        const auto& branch = branches_[i];
        return OpusEncodeBatch::Frame{&branch.stream->encoder, jobs[static_cast<size_t>(branch.group)].pcm};
    });
    for (size_t i = 0; i < branches_.size(); ++i) {
        // Receipts move only for branches with a packet; the others keep the stream and tick of
        // their last one.
        if (encodeBatch_.hasPayload(i))
            continuity_.encoded(branches_[i], tick);
    }
}

void DownlinkSender::reserve(size_t members)
{
    // Two datagrams (audio and, now and then, parity) per member.
    pool_.recycle();
    pool_.reserve(members * 2);
    // These arrays only grow, and booking indexes them without further checks. Old contents stay
    // on purpose: places_ carries the last tick's lookup hints, which are matched by position.
    if (pending_.size() < members)
        pending_.resize(members);
    if (places_.size() < members)
        places_.resize(members);
    if (booked_.size() < members)
        booked_.resize(members);
    bookedCount_ = 0;
    tickMembers_ = members;
    pendingCount_ = 0;
    placeCount_ = 0;
    pendingParityCount_ = 0;
    audioCount_ = 0;
    parityCount_ = 0;
}

void DownlinkSender::bookMembers(std::span<const uint8_t> payload, size_t branch, bool streamStart)
{
    const auto& sessions = branches_[branch].sessions;
    const size_t firstBooked = bookedCount_;
    for (size_t member = 0; member < sessions.size(); ++member) {
        const uint64_t sessionID = sessions[member];
        prefetchBooking(placeCount_);
        // The place is used up even if the member turns out to be lost, so those after it keep
        // their positions and hints. With the second of three members lost, places 0, 1 and 2 are
        // used but only pending seals 0 and 1.
        const size_t placeIndex = placeCount_++;
        const DownlinkMember taken = sessions_.takeFrame(sessionID, places_[placeIndex].state);
        if (taken.address == nullptr || taken.crypto == nullptr) {
            ++lostTally_;
            // The encoder has already moved past a packet this listener will not get, and
            // encoded() has recorded it as received. Erasing the receipt makes the next packet
            // carry the stream-start flag.
            continuity_.forget(sessionID);
            continue;
        }
        const size_t index = pendingCount_++;
        PendingSeal& seal = pending_[index];
        seal.sealer = sealers_.book(sessionID, *taken.crypto, places_[placeIndex].sealer);
        sealers_.address(seal.sealer).follow(*taken.address, taken.addressVersion);
        seal.sessionID = sessionID;
        seal.sequence = taken.sequence;
        seal.payloadIndex = branch;
        // With firstJoiner 2, members 0 and 1 follow the stream's own flag, while member 2 and
        // later are always flagged.
        seal.streamStart = streamStart || member >= branches_[branch].firstJoiner;
        booked_[bookedCount_++] = {index, placeIndex, taken};
    }
    // The branch's parity once its frames are taken, timed as one span (two
    // clock reads a branch, not two a member).
    const uint64_t tFec = telemetry_.instrumented() ? now() : 0;
    // Has to happen within the same lock hold, as it still uses the sessions' own keys and FEC
    // state.
    bookBranchParity(firstBooked, payload, branch);
    if (telemetry_.instrumented())
        fecNanos_ += nanosSince(tFec, now());
}

void DownlinkSender::bookBranchParity(size_t firstBooked, std::span<const uint8_t> payload, size_t branch)
{
    const bool shareable = branches_[branch].sessions.size() >= minimumParitySharers;
    for (size_t i = firstBooked; i < bookedCount_; ++i) {
        const size_t ahead = i + prefetchAhead_;
        if (prefetchAhead_ != 0 && ahead < bookedCount_)
            prefetchForWrite(places_[booked_[ahead].place].follower.prefetchAddress());
        const BookedMember& booked = booked_[i];
        bookParity(booked.pending, places_[booked.place].follower, booked.taken, payload, branches_[branch].stream,
                   shareable);
    }
}

void DownlinkSender::prefetchBooking(size_t place) const
{
    const size_t ahead = place + prefetchAhead_;
    // Bounded by this tick's members, not by the size of places_, which may be larger after a
    // fuller tick.
    if (prefetchAhead_ == 0 || ahead >= tickMembers_)
        return;
    // The hint's pointers may be stale: they are only hinted, never read.
    const MemberPlace& next = places_[ahead];
    prefetchForWrite(next.state.state);
    prefetchForRead(next.state.crypto);
    sealers_.prefetchEntry(next.sealer);
}

// Feeds the frame to the member's FEC group and queues whatever parity results, possibly none. A
// member without FEC state is left out.
void DownlinkSender::bookParity(size_t pendingIndex, SharedParityGroups::FollowerHint& follower,
                                const DownlinkMember& member, std::span<const uint8_t> payload,
                                const DownlinkEncoderContinuity::StreamRef& stream, bool shareable)
{
    if (member.fec == nullptr)
        return;
    const auto parities =
        sharedParity_.absorb(pending_[pendingIndex].sessionID, follower, member, stream, shareable, payload, parities_);
    const size_t parityCount = parities.size();
    if (pendingParity_.size() < pendingParityCount_ + parityCount)
        pendingParity_.resize(pendingParityCount_ + parityCount);
    for (size_t i = 0; i < parityCount; ++i) {
        PendingParity& parity = pendingParity_[pendingParityCount_++];
        parity.member = pendingIndex;
        parities[i].encodeInto(parity.payload);
        // The number is taken under the network lock although the seal comes later. A seal that
        // then fails leaves a gap in the sequence rather than a number used twice.
        parity.sequence = member.crypto->nextSendSequence(CryptoStreamClass::control, parityStreamID);
    }
}

void DownlinkSender::refreshRoutes()
{
    // Read once, so all members are judged against the same generation.
    const uint64_t generation = wire_.routeGeneration();
    for (size_t i = 0; i < pendingCount_; ++i) {
        MemberAddress& address = sealers_.address(pending_[i].sealer);
        if (address.routeStale(generation))
            address.setRoute(wire_.route(address.text()));
    }
}

template <class PendingOf>
void DownlinkSender::prefetchSealsAhead(size_t i, size_t count, PendingOf pendingOf) const
{
    if (prefetchAhead_ == 0)
        return;
    const size_t near = i + prefetchAhead_;
    if (near < count) {
        const PendingSeal& seal = pending_[pendingOf(near)];
        sealers_.sealer(seal.sealer).prefetchContext();
        prefetchForRead(sealers_.address(seal.sealer).text().data());
        pool_.prefetchSpare(prefetchAhead_);
    }
}

void DownlinkSender::sealParity()
{
    // Several parity datagrams may belong to one member, so the loop index has to be mapped to its
    // pending seal.
    const auto memberOf = [this](size_t i) { return pendingParity_[i].member; };
    for (size_t i = 0; i < pendingParityCount_; ++i) {
        prefetchSealsAhead(i, pendingParityCount_, memberOf);
        const PendingParity& parity = pendingParity_[i];
        PendingSeal& member = pending_[parity.member];
        const MemberAddress& address = sealers_.address(member.sealer);
        OutboundDatagram& datagram = pool_.next(address.text(), address.route());
        if (!OutboundDatagramPool::sealInto(datagram.datagram, PacketType::fecParity, member.sessionID, parity.sequence,
                                            0, parity.payload, parityStreamID, PacketFlags{},
                                            sealers_.sealer(member.sealer))) {
            // The datagram already joined the batch in next(), so it must be taken out again or it
            // would be sent unsealed. The listener keeps its stream, since its audio is
            // unaffected.
            pool_.dropLast();
            continue;
        }
        ++parityCount_;
    }
}

void DownlinkSender::sealAudio()
{
    const uint64_t tAead = telemetry_.instrumented() ? now() : 0;
    for (size_t i = 0; i < pendingCount_; ++i) {
        prefetchSealsAhead(i, pendingCount_, [](size_t j) { return j; });
        PendingSeal& seal = pending_[i];
        const PacketFlags flags = seal.streamStart ? PacketFlags::streamStart : PacketFlags{};
        const MemberAddress& address = sealers_.address(seal.sealer);
        OutboundDatagram& datagram = pool_.next(address.text(), address.route());
        const bool ok = OutboundDatagramPool::sealInto(
            datagram.datagram, PacketType::audioFrame, seal.sessionID, seal.sequence, timestampMicros(seal.sequence),
            encodeBatch_.payload(seal.payloadIndex), audioStreamID, flags, sealers_.sealer(seal.sealer));
        if (!ok) {
            pool_.dropLast();
            ++lostTally_;
            // The frame's sequence number is spent and the encoder has moved on, so the listener
            // must restart its decoder, as with a member lost in booking.
            continuity_.forget(seal.sessionID);
            continue;
        }
        ++sentTally_;
        ++audioCount_;
    }
    if (telemetry_.instrumented())
        aeadMicros_ += microsSince(tAead, now());
}

DownlinkCounters DownlinkSender::counters() const
{
    std::lock_guard guard(countersLock_);
    return counters_;
}

}  // namespace rudodivo
