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
        return std::nullopt;
    }
    applyFeedEncoderSetting([&] { encoder->setBitrate(feedBitrate); });
    applyFeedEncoderSetting([&] { encoder->setSignal(false); });
    applyFeedEncoderSetting([&] { encoder->setComplexity(feedComplexity); });
    return encoder;
}

void HostedFeedTick::takeHostedFramesLocked(std::span<const RoutingTick::HostedFeedFrame> frames)
{
    if (hosted_.size() < frames.size())
        hosted_.resize(frames.size());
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
        source = sessions_.feedSource();
    }
    if (!source && hostedCount_ == 0)
        return;

    activeIndex_.clear();
    for (size_t i = 0; i < sessions.size(); ++i)
        activeIndex_.emplace_back(sessions[i].sessionID, i);
    std::sort(activeIndex_.begin(), activeIndex_.end());
    // Feeds in ascending order, each feed's subscribers together.
    std::sort(subscriptions_.begin(), subscriptions_.end(), [](const FeedSubscription& a, const FeedSubscription& b) {
        return a.feed != b.feed ? a.feed < b.feed : a.sessionID < b.sessionID;
    });

    for (size_t begin = 0; begin < subscriptions_.size();) {
        const int feed = subscriptions_[begin].feed;
        size_t end = begin;
        bool anyActive = false;
        for (; end < subscriptions_.size() && subscriptions_[end].feed == feed; ++end)
            anyActive = anyActive || activeSession(sessions, subscriptions_[end].sessionID) != nullptr;
        if (anyActive && takeFrame(feed, source.get())) {
            OpusEncoder* encoder = countFrameAndEncoder(feed);
            if (encoder != nullptr && encodeFrame(*encoder)) {
                for (size_t i = begin; i < end; ++i) {
                    if (const Session* subscriber = activeSession(sessions, subscriptions_[i].sessionID))
                        deliver(*subscriber, feed);
                }
            }
        }
        begin = end;
    }
}

const Session* HostedFeedTick::activeSession(std::span<const Session> sessions, uint64_t sessionID) const
{
    const auto found =
        std::lower_bound(activeIndex_.begin(), activeIndex_.end(), std::pair<uint64_t, size_t>{sessionID, 0});
    if (found == activeIndex_.end() || found->first != sessionID)
        return nullptr;
    return &sessions[found->second];
}

bool HostedFeedTick::takeFrame(int feed, FeedFrameSource* source)
{
    for (size_t i = 0; i < hostedCount_; ++i) {
        if (hosted_[i].feed == feed) {
            std::copy(hosted_[i].samples.begin(), hosted_[i].samples.end(), frame_.begin());
            return true;
        }
    }
    if (source == nullptr)
        return false;
    if (source->readFrame(feed, frame_))
        return true;
    std::lock_guard mix(mixLock_);
    ++totals_[feed].sourceStalls;
    return false;
}

OpusEncoder* HostedFeedTick::countFrameAndEncoder(int feed)
{
    {
        std::lock_guard mix(mixLock_);
        FeedTotals& totals = totals_[feed];
        ++totals.sentFrames;
        ++totals.sequences;
    }
    auto found = encoders_.find(feed);
    if (found == encoders_.end()) {
        auto encoder = makeFeedEncoder();
        if (!encoder)
            return nullptr;
        found = encoders_.emplace(feed, std::move(*encoder)).first;
    }
    return &found->second;
}

bool HostedFeedTick::encodeFrame(OpusEncoder& encoder)
{
    try {
        const int32_t n = encoder.encode(frame_.data(), MediaFormat::frameSamples, payload_.data(), maxPayloadBytes);
        payloadBytes_ = n > 0 ? static_cast<size_t>(n) : 0;
    } catch (const std::exception&) {
        payloadBytes_ = 0;
    }
    return payloadBytes_ >= 1;
}

void HostedFeedTick::deliver(const Session& subscriber, int feed)
{
    const uint64_t sessionID = subscriber.sessionID;
    std::optional<int> parityCount;
    {
        std::lock_guard net(netLock_);
        if (!sessions_.deliverable(sessionID))
            return;
        {
            std::lock_guard mix(mixLock_);
            if (!sessions_.stillWants(sessionID, subscriber.username, feed))
                return;
        }
        const std::string* address = sessions_.address(sessionID);
        const uint64_t position = sessions_.takeFeedPosition(sessionID);
        pool_.recycle();
        if (address != nullptr)
            parityCount = sealForSubscriber(sessionID, *address, sessions_.crypto(sessionID), position);
        else if (FECGroupEncoder* fec = sessions_.feedFEC(sessionID))
            fec->absorbInto(position, {payload_.data(), payloadBytes_}, false, parities_);
    }
    if (!parityCount)
        return;
    wire_.sendBatch(pool_.batch());
    telemetry_.countEgress("feed", 1);
    telemetry_.countEgress("feedParity", *parityCount);
}

std::optional<int> HostedFeedTick::sealForSubscriber(uint64_t sessionID, const std::string& address,
                                                     SessionCrypto* crypto, uint64_t position)
{
    const std::span<const uint8_t> payload(payload_.data(), payloadBytes_);
    bool feedSealed = false;
    if (crypto != nullptr) {
        OutboundDatagram& datagram = pool_.next(address);
        feedSealed = OutboundDatagramPool::sealInto(datagram.datagram, PacketType::feedFrame, sessionID, position,
                                                    DownlinkSender::timestampMicros(position), payload, feedStreamID,
                                                    PacketFlags{}, *crypto);
        if (!feedSealed)
            pool_.dropLast();
    }
    // The FEC group follows the positions even when this packet is not sent.
    FECGroupEncoder* fec = sessions_.feedFEC(sessionID);
    const size_t parities = fec != nullptr ? fec->absorbInto(position, payload, false, parities_) : 0;
    if (!feedSealed)
        return std::nullopt;
    int kept = 0;
    for (size_t i = 0; i < parities; ++i) {
        parities_[i].encodeInto(parityBytes_);
        const uint64_t sequence = crypto->nextSendSequence(CryptoStreamClass::control, feedStreamID);
        OutboundDatagram& datagram = pool_.next(address);
        if (!OutboundDatagramPool::sealInto(datagram.datagram, PacketType::fecParity, sessionID, sequence, 0,
                                            parityBytes_, feedStreamID, PacketFlags{}, *crypto)) {
            pool_.dropLast();
            continue;
        }
        ++kept;
    }
    return kept;
}

std::vector<std::string> HostedFeedTick::diagLinesLocked()
{
    sessions_.subscriptionsInto(subscriptions_);
    std::vector<std::string> lines;
    for (const auto& [feed, totals] : totals_) {
        FeedTotals& last = lastReport_[feed];
        const int64_t sent = totals.sentFrames - last.sentFrames;
        const int64_t stalls = totals.sourceStalls - last.sourceStalls;
        last = totals;
        const auto subs = std::count_if(subscriptions_.begin(), subscriptions_.end(),
                                        [&](const FeedSubscription& s) { return s.feed == feed; });
        lines.push_back("DIAG feed" + std::to_string(feed + 1) + ": sent " + std::to_string(sent) + "/250, srcStall " +
                        std::to_string(stalls) + ", subs " + std::to_string(subs) + " in 5s");
    }
    return lines;
}

HostedFeedTick::FeedTotals HostedFeedTick::totalsLocked(int feed) const
{
    const auto found = totals_.find(feed);
    return found == totals_.end() ? FeedTotals{} : found->second;
}

}  // namespace rudodivo
