// Hosted program feeds end to end inside one process: consoles on loopback
// subscribe to feed 1, whose program is a 1 kHz tone from a feed source on
// the engine's tick; each subscriber opens, decodes and measures what it
// gets, with its own feed positions. A revoked grant stops the packets at
// the next tick; a console without the grant gets none.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

#include "codec/opus_decoder.h"
#include "engine_test_support.h"
#include "packet/packet_header.h"
#include "support/eventually.h"

namespace rudodivo::testing {
namespace {

constexpr int feedFrameSamples = 960;
constexpr double programToneHz = 1000.0;
constexpr float programToneAmplitude = 0.25f;  // -12 dBFS

// Feed 1 (index 0) is a continuous 1 kHz tone; no other feed and no raw
// input has audio. Read on the tick thread only.
class ProgramToneSource final : public FeedFrameSource {
public:
    bool readFrame(int feed, std::span<float> into) override
    {
        reads_.fetch_add(1);
        if (feed != 0)
            return false;
        for (float& sample : into) {
            sample = programToneAmplitude * static_cast<float>(std::sin(phase_));
            phase_ += 2 * std::numbers::pi * programToneHz / 48000.0;
        }
        phase_ = std::fmod(phase_, 2 * std::numbers::pi);
        return true;
    }
    bool readRawInput(int, std::span<float>) override { return false; }
    int reads() const { return reads_.load(); }

private:
    double phase_ = 0;
    std::atomic<int> reads_{0};
};

// What one console received of the feed: the feed packets' and parity
// packets' headers in arrival order and the decoded feed frames.
class FeedRecording {
public:
    explicit FeedRecording(LoopbackConsole& console) : console_(console), decoder_(48000, 1) {}

    void drain()
    {
        drainWaiting(console_, [this](std::span<const uint8_t> datagram) {
            const auto reply = console_.peer().open(datagram);
            const auto type = reply ? reply->type() : std::nullopt;
            if (type == PacketType::fecParity)
                headers.push_back(reply->header);
            if (type != PacketType::feedFrame)
                return;
            headers.push_back(reply->header);
            std::vector<float> frame(feedFrameSamples);
            decoder_.decode(reply->payload.data(), static_cast<int32_t>(reply->payload.size()), frame.data(),
                            feedFrameSamples, false);
            frames.push_back(std::move(frame));
            feedSequences.push_back(reply->header.sequence);
        });
    }

    std::vector<PacketHeader> headers;  // feed and parity packets
    std::vector<std::vector<float>> frames;
    std::vector<uint64_t> feedSequences;

private:
    LoopbackConsole& console_;
    OpusDecoder decoder_;
};

// anna and bert may hear feed 1; dina may not.
RoutingSnapshot feedRouting(bool bertAllowed = true)
{
    RoutingSnapshot routing = oneChannelRouting();
    routing.feedsAllowed["anna"] = {0};
    if (bertAllowed)
        routing.feedsAllowed["bert"] = {0};
    return routing;
}

double feedRMS(std::span<const float> samples)
{
    double sum = 0;
    for (const float s : samples)
        sum += static_cast<double>(s) * s;
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// The power of `samples` at `hz` over its power at the neighbours 300 Hz away.
double toneDominance(std::span<const float> samples, double hz)
{
    const auto power = [&](double f) {
        double re = 0;
        double im = 0;
        for (size_t n = 0; n < samples.size(); ++n) {
            const double phase = 2 * std::numbers::pi * f * static_cast<double>(n) / 48000.0;
            re += samples[n] * std::cos(phase);
            im += samples[n] * std::sin(phase);
        }
        return re * re + im * im;
    };
    return power(hz) / std::max(power(hz - 300) + power(hz + 300), 1e-12);
}

struct FeedSession {
    FeedSession()
    {
        UDPMediaServerOptions options;
        options.routing = feedRouting();
        engine = std::make_unique<EngineUnderTest>(std::move(options));
        engine->server->setFeedSource(source);
        anna = engine->signedIn("anna", annaPassword);
        bert = engine->signedIn("bert", bertPassword);
        dina = engine->signedIn("dina", dinaPassword);
        annaGets = std::make_unique<FeedRecording>(*anna);
        bertGets = std::make_unique<FeedRecording>(*bert);
        dinaGets = std::make_unique<FeedRecording>(*dina);
    }

    void drainAll()
    {
        annaGets->drain();
        bertGets->drain();
        dinaGets->drain();
    }

    // A subscription the engine already holds is no change to it, so a
    // request that may have been shed is sent again after a second without
    // a feed packet, this many times.
    static constexpr int subscribeAttempts = 8;

    // Subscribes the console to feed 1 and waits for its first feed packet.
    bool subscribe(LoopbackConsole& console, FeedRecording& recording)
    {
        for (int attempt = 0; attempt < subscribeAttempts; ++attempt) {
            console.sendUserState(MediaDispatcher::UserStateParts{.feedIndex = 0});
            if (eventually(
                    [&] {
                        drainAll();
                        return !recording.frames.empty();
                    },
                    std::chrono::milliseconds(1000), std::chrono::milliseconds(5)))
                return true;
        }
        return false;
    }

    // Records every console until `ticks` more ticks have run.
    void recordTicks(uint64_t ticks)
    {
        const uint64_t until = engine->server->tickCount() + ticks;
        eventually(
            [&] {
                drainAll();
                return engine->server->tickCount() >= until;
            },
            std::chrono::milliseconds(20'000), std::chrono::milliseconds(5));
        // What the last tick sent is on its way over loopback.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        drainAll();
    }

    std::shared_ptr<ProgramToneSource> source = std::make_shared<ProgramToneSource>();
    std::unique_ptr<EngineUnderTest> engine;
    std::unique_ptr<LoopbackConsole> anna;
    std::unique_ptr<LoopbackConsole> bert;
    std::unique_ptr<LoopbackConsole> dina;
    std::unique_ptr<FeedRecording> annaGets;
    std::unique_ptr<FeedRecording> bertGets;
    std::unique_ptr<FeedRecording> dinaGets;
};

// Feed positions run 0, 1, 2 … per subscriber, timestamps 20 ms apart, no
// flags; every fifth feed packet is followed by three parity packets.
void expectFeedStream(const FeedRecording& recording, const char* who)
{
    SCOPED_TRACE(who);
    ASSERT_FALSE(recording.feedSequences.empty());
    EXPECT_EQ(recording.feedSequences.front(), 0u);
    for (size_t i = 1; i < recording.feedSequences.size(); ++i)
        EXPECT_EQ(recording.feedSequences[i], recording.feedSequences[i - 1] + 1);
    int parityRun = 0;
    std::optional<uint64_t> lastFeed;
    for (const PacketHeader& header : recording.headers) {
        if (header.packetType() == PacketType::fecParity) {
            ++parityRun;
            continue;
        }
        if (lastFeed) {
            EXPECT_EQ(parityRun, *lastFeed % 5 == 4 ? 3 : 0) << "after feed packet " << *lastFeed;
        }
        EXPECT_EQ(header.timestampMicros, static_cast<uint32_t>(header.sequence * 20000));
        // Sealed, and neither stream start nor keyed.
        EXPECT_EQ(header.flags, PacketFlags::encrypted);
        lastFeed = header.sequence;
        parityRun = 0;
    }
}

TEST(EngineHostedFeed, AllowedSubscribersGetTheProgramToneEachWithItsOwnPositionsAndTheUngrantedNone)
{
    FeedSession session;
    session.recordTicks(5);
    EXPECT_EQ(session.source->reads(), 0) << "no subscription, yet the feed source was read";

    ASSERT_TRUE(session.subscribe(*session.anna, *session.annaGets));
    session.recordTicks(30);
    ASSERT_TRUE(session.subscribe(*session.bert, *session.bertGets));
    session.dina->sendUserState(MediaDispatcher::UserStateParts{.feedIndex = 0});
    session.recordTicks(40);

    expectFeedStream(*session.annaGets, "anna");
    expectFeedStream(*session.bertGets, "bert");
    // bert subscribed later: his positions start at 0 while anna's are ahead.
    EXPECT_GE(session.annaGets->frames.size(), session.bertGets->frames.size() + 20);
    EXPECT_GE(session.bertGets->frames.size(), 35u);
    EXPECT_TRUE(session.dinaGets->headers.empty()) << "dina got feed packets without the grant";

    // The steady part of anna's recording is the 1 kHz tone at -12 dBFS.
    std::vector<float> heard;
    for (size_t i = 10; i < session.annaGets->frames.size(); ++i)
        heard.insert(heard.end(), session.annaGets->frames[i].begin(), session.annaGets->frames[i].end());
    ASSERT_GE(heard.size(), 4800u);
    EXPECT_GT(toneDominance(std::span(heard).first(4800), programToneHz), 100.0);
    const double expectedRMS = programToneAmplitude / std::numbers::sqrt2;
    EXPECT_NEAR(20 * std::log10(feedRMS(heard) / expectedRMS), 0.0, 1.0);

    // One frame taken per tick, whatever the number of subscribers.
    const auto totals = session.engine->server->feedTotals(0);
    EXPECT_EQ(totals.sourceStalls, 0);
    EXPECT_LE(static_cast<size_t>(totals.sentFrames), session.engine->server->tickCount());
    EXPECT_GE(static_cast<size_t>(totals.sentFrames), session.annaGets->frames.size());
}

TEST(EngineHostedFeed, ARevokedGrantStopsTheSubscribersFeedPacketsAtTheNextTick)
{
    FeedSession session;
    ASSERT_TRUE(session.subscribe(*session.anna, *session.annaGets));
    ASSERT_TRUE(session.subscribe(*session.bert, *session.bertGets));
    session.recordTicks(10);

    session.engine->server->applyRouting(feedRouting(false), std::nullopt);
    const size_t bertBefore = session.bertGets->feedSequences.size();
    session.recordTicks(3);
    const size_t bertAfterRevoke = session.bertGets->feedSequences.size();
    // At most the tick that was running when the grant went sends one more.
    EXPECT_LE(bertAfterRevoke, bertBefore + 1);
    const size_t annaBefore = session.annaGets->feedSequences.size();
    session.recordTicks(25);
    EXPECT_EQ(session.bertGets->feedSequences.size(), bertAfterRevoke) << "bert still gets the feed";
    EXPECT_GE(session.annaGets->feedSequences.size(), annaBefore + 20) << "anna lost the feed with bert";
    expectFeedStream(*session.annaGets, "anna");
}

}  // namespace
}  // namespace rudodivo::testing
