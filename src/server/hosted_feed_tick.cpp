/*
 * Carries one frame of each subscribed feed from its source to the feed's subscribers. run()
 * copies the subscriptions, groups them by feed and, where a subscriber is active, picks a frame,
 * encodes it into payload_ and hands the group to deliver(). That books positions, keys and pool
 * places under the network lock, then seals the feed packets from the bookings and sends the
 * batch. payload_, pending_ and pool_ hold one feed at a time, so a feed must be finished before
 * the next begins. takeHostedFramesLocked() comes before run() in a tick, since run() reads the
 * copies made there.
 */
#include "server/hosted_feed_tick.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "base/media_format.h"
#include "codec/opus_application.h"
#include "crypto/crypto_stream_class.h"

namespace rudodivo {

namespace {

// Feed packets and their parity travel on stream 0 of the session keys.
constexpr uint8_t feedStreamID = 0;
// A subscriber's feed packet and, on every fifth, three parity packets.
constexpr size_t datagramsPerSubscriber = 4;

// Each setting goes through its own call, so one that throws does not keep the later ones from
// being applied.
template <class F>
void applyFeedEncoderSetting(F&& set)
{
    try {
        set();
    } catch (const std::exception&) {
        // A refused setting leaves the encoder usable with its default.
    }
}

}  // namespace

HostedFeedTick::HostedFeedTick(HostedFeedSessions& sessions, Lock& netLock, Lock& mixLock, DownlinkBatchWire& wire,
                               BenchTelemetry& telemetry)
    : sessions_(sessions),
      netLock_(netLock),
      mixLock_(mixLock),
      wire_(wire),
      telemetry_(telemetry),
      frame_(MediaFormat::frameSamples),
      payload_(maxPayloadBytes)
{
}

std::optional<OpusEncoder> HostedFeedTick::makeFeedEncoder()
{
    std::optional<OpusEncoder> encoder;
    try {
        encoder.emplace(MediaFormat::sampleRate, 1, OpusApplication::audio);
    } catch (const std::exception&) {
        // Failing to construct the encoder is the one error passed on to the caller; refused
        // settings below are not.
        return std::nullopt;
    }
    applyFeedEncoderSetting([&] { encoder->setBitrate(feedBitrate); });
    applyFeedEncoderSetting([&] { encoder->setSignal(false); });
    applyFeedEncoderSetting([&] { encoder->setComplexity(feedComplexity); });
    return encoder;
}

void HostedFeedTick::takeHostedFramesLocked(std::span<const RoutingTick::HostedFeedFrame> frames)
{
    // The list grows but does not shrink, which keeps the sample buffers for reuse. After a tick
    // with 3 frames and then one with 1, entries 1 and 2 still hold old samples, and hostedCount_
    // keeps takeFrame() from reaching them.
    if (hosted_.size() < frames.size())
        hosted_.resize(frames.size());
    // run() does not reset this count, so a tick without hosted frames has to pass an empty span,
    // or the previous frames would be sent again.
    hostedCount_ = frames.size();
    for (size_t i = 0; i < frames.size(); ++i) {
        hosted_[i].feed = frames[i].feed;
        hosted_[i].samples.assign(frames[i].samples, frames[i].samples + MediaFormat::frameSamples);
    }
}

void HostedFeedTick::run(std::span<const Session> sessions)
{
    std::shared_ptr<FeedFrameSource> source;
    {
        std::lock_guard mix(mixLock_);
        sessions_.subscriptionsInto(subscriptions_);
        if (subscriptions_.empty())
            return;
        // The shared pointer keeps the source alive for the whole run, even if the engine replaces
        // its own after the lock is released.
        source = sessions_.feedSource();
    }
    if (!source && hostedCount_ == 0)
        return;

    // Rebuilt on each run, as the indexes hold just for the `sessions` passed in. activeSession()
    // needs the sorted order.
    activeIndex_.clear();
    for (size_t i = 0; i < sessions.size(); ++i)
        activeIndex_.emplace_back(sessions[i].sessionID, i);
    std::sort(activeIndex_.begin(), activeIndex_.end());
    // Feeds in ascending order, each feed's subscribers together.
    std::sort(subscriptions_.begin(), subscriptions_.end(), [](const FeedSubscription& a, const FeedSubscription& b) {
        return a.feed != b.feed ? a.feed < b.feed : a.sessionID < b.sessionID;
    });

    // Each round takes one run of equal feeds. With (feed, session) pairs (0,7), (0,9), (2,4), the
    // first round covers [0, 2) and the second [2, 3).
    for (size_t begin = 0; begin < subscriptions_.size();) {
        const int feed = subscriptions_[begin].feed;
        size_t end = begin;
        bool anyActive = false;
        for (; end < subscriptions_.size() && subscriptions_[end].feed == feed; ++end)
            anyActive = anyActive || activeSession(sessions, subscriptions_[end].sessionID) != nullptr;
        // With no active subscriber the frame is not asked for, so the capture is not read and no
        // stall is counted.
        const float* samples = anyActive ? takeFrame(feed, source.get()) : nullptr;
        if (samples != nullptr) {
            OpusEncoder* encoder = encoderFor(feed);
            if (encoder != nullptr && encodeFrame(*encoder, samples)) {
                deliver(sessions, feed, begin, end);
            } else {
                // A frame that could not be encoded still counts as taken, but no subscriber's
                // feed position moves, because book() is not reached.
                std::lock_guard mix(mixLock_);
                countFrameLocked(feed);
            }
        }
        begin = end;
    }
}

const Session* HostedFeedTick::activeSession(std::span<const Session> sessions, uint64_t sessionID) const
{
    // Index 0 is the lowest possible partner of an ID, so the search lands on the ID's first entry
    // whatever its real index is.
    const auto found =
        std::lower_bound(activeIndex_.begin(), activeIndex_.end(), std::pair<uint64_t, size_t>{sessionID, 0});
    if (found == activeIndex_.end() || found->first != sessionID)
        return nullptr;
    return &sessions[found->second];
}

const float* HostedFeedTick::takeFrame(int feed, FeedFrameSource* source)
{
    // A hosted frame wins over the capture, which is then not read for this feed.
    for (size_t i = 0; i < hostedCount_; ++i) {
        if (hosted_[i].feed == feed)
            return hosted_[i].samples.data();
    }
    if (source == nullptr)
        return nullptr;
    if (source->readFrame(feed, frame_))
        return frame_.data();
    std::lock_guard mix(mixLock_);
    // This also creates the feed's totals, so a feed that has done nothing but stall gets a
    // diagnostic line too.
    ++totals_[feed].sourceStalls;
    return nullptr;
}

OpusEncoder* HostedFeedTick::encoderFor(int feed)
{
    auto found = encoders_.find(feed);
    if (found == encoders_.end()) {
        // A failure is not remembered: the next frame of the feed tries again. Once made, the
        // encoder stays with its feed, as its state runs on from frame to frame.
        auto encoder = makeFeedEncoder();
        if (!encoder)
            return nullptr;
        found = encoders_.emplace(feed, std::move(*encoder)).first;
    }
    return &found->second;
}

bool HostedFeedTick::encodeFrame(OpusEncoder& encoder, const float* samples)
{
    try {
        const int32_t n = encoder.encode(samples, MediaFormat::frameSamples, payload_.data(), maxPayloadBytes);
        // A zero or negative result and an exception both end as length 0, so an old length cannot
        // be sent with a new frame.
        payloadBytes_ = n > 0 ? static_cast<size_t>(n) : 0;
    } catch (const std::exception&) {
        payloadBytes_ = 0;
    }
    return payloadBytes_ >= 1;
}

void HostedFeedTick::countFrameLocked(int feed)
{
    FeedTotals& totals = totals_[feed];
    ++totals.sentFrames;
    ++totals.sequences;
}

void HostedFeedTick::deliver(std::span<const Session> sessions, int feed, size_t begin, size_t end)
{
    const size_t subscribers = end - begin;
    pool_.recycle();
    // Room is made before the network lock is taken: 10 subscribers reserve 40 datagrams.
    pool_.reserve(subscribers * datagramsPerSubscriber);
    // book() writes to pending_ without a bounds check. One entry per subscriber is enough, as
    // each is booked at most once.
    if (pending_.size() < subscribers)
        pending_.resize(subscribers);
    pendingCount_ = 0;
    {
        std::lock_guard net(netLock_);
        {
            // The mix lock is taken inside the network lock; code nesting them the other way round
            // could deadlock with this.
            std::lock_guard mix(mixLock_);
            // Counted once per feed frame, however many subscribers turn out to be left.
            countFrameLocked(feed);
            wanted_.clear();
            for (size_t i = begin; i < end; ++i) {
                const Session* subscriber = activeSession(sessions, subscriptions_[i].sessionID);
                if (subscriber != nullptr && sessions_.stillWants(subscriber->sessionID, subscriber->username, feed))
                    wanted_.push_back(subscriber);
            }
        }
        for (const Session* subscriber : wanted_) {
            if (sessions_.deliverable(subscriber->sessionID))
                book(subscriber->sessionID);
        }
    }
    const auto [feedPackets, parityPackets] = sealFeedPackets();
    // A dropped feed packet takes its parity with it, so zero here means there is no parity to
    // send either.
    if (feedPackets == 0)
        return;
    wire_.sendBatch(pool_.batch());
    telemetry_.countEgress("feed", feedPackets);
    telemetry_.countEgress("feedParity", parityPackets);
}

void HostedFeedTick::book(uint64_t sessionID)
{
    const std::string* address = sessions_.address(sessionID);
    // The position is used up even if the address or keys turn out to be missing, so the
    // subscriber's next packet shows a gap in its sequence.
    const uint64_t position = sessions_.takeFeedPosition(sessionID);
    SessionCrypto* crypto = address != nullptr ? sessions_.crypto(sessionID) : nullptr;
    if (crypto == nullptr) {
        // The FEC group follows the positions even when this packet is not sent.
        if (FECGroupEncoder* fec = sessions_.feedFEC(sessionID))
            fec->absorbInto(position, {payload_.data(), payloadBytes_}, false, parities_);
        return;
    }
    PendingFeedSeal& seal = pending_[pendingCount_++];
    seal.crypto = crypto->sealOnlyShare();
    seal.sessionID = sessionID;
    seal.position = position;
    // Read before next() adds the datagram, so it is the feed packet's own index. If the first
    // subscriber has 3 parities, its packet is at 0, they are at 1 to 3, and the next subscriber's
    // packet is at 4.
    seal.datagram = pool_.batch().size();
    pool_.next(*address);
    seal.parities = appendParity(sessionID, *crypto, *address, position);
}

size_t HostedFeedTick::appendParity(uint64_t sessionID, SessionCrypto& crypto, const std::string& address,
                                    uint64_t position)
{
    FECGroupEncoder* fec = sessions_.feedFEC(sessionID);
    if (fec == nullptr)
        return 0;
    const size_t parities = fec->absorbInto(position, {payload_.data(), payloadBytes_}, false, parities_);
    size_t kept = 0;
    for (size_t i = 0; i < parities; ++i) {
        parities_[i].encodeInto(parityBytes_);
        const uint64_t sequence = crypto.nextSendSequence(CryptoStreamClass::control, feedStreamID);
        OutboundDatagram& datagram = pool_.next(address);
        if (!OutboundDatagramPool::sealInto(datagram.datagram, PacketType::fecParity, sessionID, sequence, 0,
                                            parityBytes_, feedStreamID, PacketFlags{}, crypto)) {
            // Removing the failed datagram at once keeps the remaining parities directly behind
            // the feed packet, which the range drop in sealFeedPackets() relies on. If the second
            // of 3 fails, 2 are kept, side by side.
            pool_.dropLast();
            continue;
        }
        ++kept;
    }
    return kept;
}

std::pair<int64_t, int64_t> HostedFeedTick::sealFeedPackets()
{
    const std::span<const uint8_t> payload(payload_.data(), payloadBytes_);
    int64_t feedPackets = 0;
    int64_t parityPackets = 0;
    // From the last booked, so that dropping one keeps the places of those before it.
    for (size_t i = pendingCount_; i-- > 0;) {
        PendingFeedSeal& seal = pending_[i];
        const bool sealed = OutboundDatagramPool::sealInto(
            pool_.batch()[seal.datagram].datagram, PacketType::feedFrame, seal.sessionID, seal.position,
            DownlinkSender::timestampMicros(seal.position), payload, feedStreamID, PacketFlags{}, *seal.crypto);
        // Entries of pending_ outlive the tick, so without this the key share would linger until
        // the entry is booked again.
        seal.crypto.reset();
        if (!sealed) {
            // Packet and parities go together: place 4 with 3 parities removes 4 to 7. Going
            // forward instead, dropping places 0 to 3 would move that packet to 0 while its
            // booking still said 4.
            pool_.dropRange(seal.datagram, 1 + seal.parities);
            continue;
        }
        ++feedPackets;
        parityPackets += static_cast<int64_t>(seal.parities);
    }
    pendingCount_ = 0;
    return {feedPackets, parityPackets};
}

std::vector<std::string> HostedFeedTick::diagLinesLocked()
{
    // Overwrites the list run() works on, so this must not be called while run() is under way.
    sessions_.subscriptionsInto(subscriptions_);
    std::vector<std::string> lines;
    for (const auto& [feed, totals] : totals_) {
        // A feed's first report finds zeros here and so covers everything since the start; later
        // ones cover the time since the last call.
        FeedTotals& last = lastReport_[feed];
        const int64_t sent = totals.sentFrames - last.sentFrames;
        const int64_t stalls = totals.sourceStalls - last.sourceStalls;
        last = totals;
        const auto subs = std::count_if(subscriptions_.begin(), subscriptions_.end(),
                                        [wanted = feed](const FeedSubscription& s) { return s.feed == wanted; });
        // Feed 0 is printed as "feed1". The 250 is 5 s of 20 ms ticks, so totals going from 1000
        // to 1240 read "sent 240/250".
        lines.push_back("DIAG feed" + std::to_string(feed + 1) + ": sent " + std::to_string(sent) + "/250, srcStall " +
                        std::to_string(stalls) + ", subs " + std::to_string(subs) + " in 5s");
    }
    return lines;
}

HostedFeedTick::FeedTotals HostedFeedTick::totalsLocked(int feed) const
{
    // Looks up without inserting, so asking about an unknown feed gives zeros and adds no line to
    // the diagnostic report.
    const auto found = totals_.find(feed);
    return found == totals_.end() ? FeedTotals{} : found->second;
}

}  // namespace rudodivo
