// The downlink end to end inside one process: consoles on loopback talk to
// an engine, which mixes, encodes once per distinct mix, seals per listener
// and sends; the consoles open, decode and measure what they hear.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numbers>
#include <regex>
#include <set>
#include <thread>

#include "codec/opus_decoder.h"
#include "console_kit/console_voice.h"
#include "console_kit/datagram_arrival.h"
#include "engine_test_support.h"
#include "packet/packet_header.h"
#include "support/eventually.h"
#include "support/scoped_log_sink.h"
#include "support/tone_analysis.h"

namespace rudodivo::testing {
namespace {

using Parts = MediaDispatcher::UserStateParts;
using Clock = std::chrono::steady_clock;

constexpr int frameSamples = 960;
constexpr float toneAmplitude = 0.25f;
constexpr double toneHz = 440.0;

// What one console's socket received: the plaintext headers in arrival
// order and the decoded downlink audio, one frame per audio packet, with
// the time each frame's datagram reached the socket (the kernel's stamp, so
// a test thread that drains late on a busy machine does not move it).
class DownlinkRecording {
public:
    explicit DownlinkRecording(LoopbackConsole& console) : console_(console), decoder_(48000, 1)
    {
        stampArrivals(console_.socket().fd());
    }

    // Reads every datagram waiting on the console's socket.
    void drain()
    {
        std::vector<uint8_t> buffer(2048);
        for (;;) {
            const auto received = receiveStamped(console_.socket().fd(), buffer, MSG_DONTWAIT);
            if (!received || received->size == 0)
                return;
            const std::span<const uint8_t> datagram(buffer.data(), received->size);
            headers.push_back(PacketHeader::parse(datagram));
            const auto reply = console_.peer().open(datagram);
            if (!reply || reply->type() != PacketType::audioFrame)
                continue;
            std::vector<float> frame(frameSamples);
            decoder_.decode(reply->payload.data(), static_cast<int32_t>(reply->payload.size()), frame.data(),
                            frameSamples, false);
            frames.push_back(std::move(frame));
            arrivals.push_back(Clock::time_point(std::chrono::nanoseconds(received->arrivalNanos)));
        }
    }

    std::vector<PacketHeader> headers;
    std::vector<std::vector<float>> frames;
    std::vector<Clock::time_point> arrivals;  // of each frame

private:
    LoopbackConsole& console_;
    OpusDecoder decoder_;
};

double loudestFrameDBFS(const DownlinkRecording& recording)
{
    double loudest = -240.0;
    for (const auto& frame : recording.frames)
        loudest = std::max(loudest, dbfs(rmsOf(frame)));
    return loudest;
}

size_t audioPacketCount(const DownlinkRecording& recording)
{
    return static_cast<size_t>(
        std::count_if(recording.headers.begin(), recording.headers.end(),
                      [](const PacketHeader& h) { return h.packetType() == PacketType::audioFrame; }));
}

// anna talks, bert listens, dina may not listen.
RoutingSnapshot routingWithDinaDeaf()
{
    RoutingSnapshot routing = oneChannelRouting();
    routing.listenAllowed["dina"] = {};
    return routing;
}

struct TalkSession {
    explicit TalkSession(UDPMediaServerOptions options = {})
    {
        options.routing = routingWithDinaDeaf();
        engine = std::make_unique<EngineUnderTest>(std::move(options));
        anna = engine->signedIn("anna", annaPassword);
        bert = engine->signedIn("bert", bertPassword);
        dina = engine->signedIn("dina", dinaPassword);
        // Nobody talks before the sign-ins end, so each recording holds its
        // console's downlink from the first packet on.
        annaHears = std::make_unique<DownlinkRecording>(*anna);
        bertHears = std::make_unique<DownlinkRecording>(*bert);
        dinaHears = std::make_unique<DownlinkRecording>(*dina);
        for (auto* console : {anna.get(), bert.get(), dina.get()})
            console->sendUserState(Parts{.listenMask = 1, .configEpoch = 0});
    }

    void drainAll()
    {
        annaHears->drain();
        bertHears->drain();
        dinaHears->drain();
    }

    // anna sends `frames` frames of the tone at the console's own pace,
    // keyed or not, while every console's downlink is recorded.
    void talk(int frames, bool keyed)
    {
        const auto pcm = ConsoleVoice::tone(toneHz, toneAmplitude, frames);
        auto next = Clock::now();
        for (int f = 0; f < frames; ++f) {
            const auto frame =
                voice.encode(std::span(pcm).subspan(static_cast<size_t>(f) * frameSamples, frameSamples), keyed);
            anna->send(anna->peer().audioDatagram(frame.number, frame.opus, keyed));
            for (const auto& parity : frame.parity)
                anna->send(anna->peer().parityDatagram(parity));
            next += std::chrono::milliseconds(20);
            while (Clock::now() < next) {
                drainAll();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    }

    std::unique_ptr<EngineUnderTest> engine;
    std::unique_ptr<LoopbackConsole> anna;
    std::unique_ptr<LoopbackConsole> bert;
    std::unique_ptr<LoopbackConsole> dina;
    std::unique_ptr<DownlinkRecording> annaHears;
    std::unique_ptr<DownlinkRecording> bertHears;
    std::unique_ptr<DownlinkRecording> dinaHears;
    ConsoleVoice voice;
};

TEST(EngineDownlink, TheListenerHearsTheToneTheTalkerAndTheDeniedHearSilenceAndTheKeyEndsIt)
{
    TalkSession session;
    session.anna->sendUserState(Parts{.talkMask = 1, .configEpoch = 0});
    ASSERT_TRUE(session.engine->events.waitFor<ServerEvent::TalkChanged>());
    session.talk(75, true);

    // bert's frames that carry the tone; the steady middle of them.
    std::vector<float> heard;
    int toneFrames = 0;
    for (const auto& frame : session.bertHears->frames) {
        if (dbfs(rmsOf(frame)) > -40.0) {
            ++toneFrames;
            if (toneFrames > 10)
                heard.insert(heard.end(), frame.begin(), frame.end());
        }
    }
    ASSERT_GE(toneFrames, 40) << "bert heard " << session.bertHears->frames.size() << " frames";
    EXPECT_NEAR(dominantHz(std::span(heard).first(4800)), toneHz, 10.0);
    const double sentDB = dbfs(toneAmplitude / std::numbers::sqrt2);
    EXPECT_NEAR(dbfs(rmsOf(heard)), sentDB, 1.0);

    EXPECT_LT(loudestFrameDBFS(*session.annaHears), -60.0) << "anna hears herself";
    EXPECT_LT(loudestFrameDBFS(*session.dinaHears), -60.0) << "dina hears without the right to listen";

    // The key released, bert's tone ends although anna's frames go on: by
    // the playout's depth, a tick and an encode; the bound leaves room for
    // a loaded machine.
    session.anna->sendUserState(Parts{.talkMask = 0, .configEpoch = 0});
    const auto released = Clock::now();
    session.talk(40, false);
    const auto& bert = *session.bertHears;
    for (size_t i = 0; i < bert.frames.size(); ++i) {
        if (bert.arrivals[i] > released + std::chrono::milliseconds(400)) {
            EXPECT_LT(dbfs(rmsOf(bert.frames[i])), -60.0) << "frame " << i;
        }
    }
}

TEST(EngineDownlink, ThreeParityPacketsPrecedeEveryEighthAudioPacketAndAFreshStreamStartsFlagged)
{
    TalkSession session;
    session.anna->sendUserState(Parts{.talkMask = 1, .configEpoch = 0});
    ASSERT_TRUE(session.engine->events.waitFor<ServerEvent::TalkChanged>());
    // 40 frames take 800 ms; a loaded machine may mix fewer of them in that
    // time, so anna talks on (10 s at most) until bert has 24 audio packets.
    session.talk(40, true);
    for (int more = 0; more < 46 && audioPacketCount(*session.bertHears) < 24; ++more)
        session.talk(10, true);
    const auto& headers = session.bertHears->headers;

    std::vector<uint64_t> audioSequences;
    int parityRun = 0;
    bool firstAudio = true;
    for (const PacketHeader& header : headers) {
        const auto type = header.packetType();
        if (type == PacketType::fecParity) {
            ++parityRun;
            continue;
        }
        if (type != PacketType::audioFrame) {
            parityRun = 0;
            continue;
        }
        // The default voice profile protects groups of 8 with 3 parity
        // packets, sent before the audio packet that completes the group.
        EXPECT_EQ(parityRun, header.sequence % 8 == 7 ? 3 : 0) << "audio sequence " << header.sequence;
        EXPECT_EQ(header.flags.contains(PacketFlags::streamStart), firstAudio) << "audio sequence " << header.sequence;
        EXPECT_FALSE(header.flags.contains(PacketFlags::keyed));
        EXPECT_EQ(header.timestampMicros, static_cast<uint32_t>(header.sequence * 20000));
        firstAudio = false;
        parityRun = 0;
        audioSequences.push_back(header.sequence);
    }
    ASSERT_GE(audioSequences.size(), 24u);
    EXPECT_EQ(audioSequences.front(), 0u);
    for (size_t i = 1; i < audioSequences.size(); ++i)
        EXPECT_EQ(audioSequences[i], audioSequences[i - 1] + 1);
}

// A listener whose console moves to another socket keeps its session: the
// first datagram from the new address that opens with its keys moves the
// whole downlink there, audio and parity, and the old address gets no later
// audio.
TEST(EngineDownlink, AListenerWhoRoamsHearsTheDownlinkAtItsNewAddressFromThenOn)
{
    TalkSession session;
    session.anna->sendUserState(Parts{.talkMask = 1, .configEpoch = 0});
    ASSERT_TRUE(session.engine->events.waitFor<ServerEvent::TalkChanged>());
    // bert hears anna at his first address first (10 s at most).
    for (int more = 0; more < 50 && audioPacketCount(*session.bertHears) == 0; ++more)
        session.talk(10, true);
    ASSERT_GT(audioPacketCount(*session.bertHears), 0u);

    UdpPeer roamed;
    ASSERT_TRUE(roamed.sendTo(session.engine->server->port(), session.bert->peer().keepaliveDatagram()));
    const uint64_t bertID = session.bert->peer().sessionID();
    std::vector<uint64_t> roamedAudio;
    size_t roamedParity = 0;
    const auto drainRoamed = [&] {
        uint8_t buffer[2048];
        for (;;) {
            const ssize_t n = ::recv(roamed.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0)
                return;
            const auto header = PacketHeader::parse(std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
            if (header.sessionID != bertID)
                continue;
            if (header.packetType() == PacketType::audioFrame)
                roamedAudio.push_back(header.sequence);
            if (header.packetType() == PacketType::fecParity)
                ++roamedParity;
        }
    };
    // Enough for a parity group at the new address (10 s at most).
    for (int more = 0; more < 50 && (roamedAudio.size() < 16 || roamedParity == 0); ++more) {
        session.talk(10, true);
        drainRoamed();
    }
    ASSERT_GE(roamedAudio.size(), 16u);
    EXPECT_GE(roamedParity, 3u);
    for (size_t i = 1; i < roamedAudio.size(); ++i)
        EXPECT_EQ(roamedAudio[i], roamedAudio[i - 1] + 1);
    session.bertHears->drain();
    for (const PacketHeader& header : session.bertHears->headers) {
        if (header.packetType() == PacketType::audioFrame) {
            EXPECT_LT(header.sequence, roamedAudio.front()) << "audio after the roam at the old address";
        }
    }
}

TEST(EngineDownlink, TheFiveSecondReportHasTheTickTheDownlinkAndTheUplinkOfATalkerWhoseAudioBrokeOff)
{
    std::mutex linesMutex;
    std::vector<std::string> lines;
    // Set once the engine runs; read by the sink on whichever thread logs.
    std::atomic<const UDPMediaServer*> server{nullptr};
    std::atomic<bool> tickRanWhileTheReportWasWritten{false};
    const ScopedLogSink sink([&](const LogRecord& record) {
        const UDPMediaServer* engine = server.load();
        if (engine != nullptr && record.message.starts_with("DIAG tick compute: ")) {
            // A slow system log holds up whoever writes the report: that
            // must not be the tick.
            const uint64_t at = engine->tickCount();
            tickRanWhileTheReportWasWritten =
                eventually([&] { return engine->tickCount() >= at + 5; }, std::chrono::milliseconds(2000));
        }
        std::lock_guard guard(linesMutex);
        lines.push_back(record.message);
    });
    const auto reported = [&](const std::string& start) {
        std::lock_guard guard(linesMutex);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.starts_with(start); });
    };
    TalkSession session;
    server = session.engine->server.get();
    session.anna->sendUserState(Parts{.talkMask = 1, .configEpoch = 0});
    // anna's audio stops for 200 ms in the middle of her talk, and her
    // playout conceals what is missing; the report comes at tick 250.
    session.talk(50, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    session.drainAll();
    while (session.engine->server->tickCount() < 250)
        session.talk(10, true);
    ASSERT_TRUE(eventually([&] { return reported("DIAG tick compute: p50 "); }));
    {
        // The window's longest waits close the tick's line, in microseconds.
        const std::regex waits(" \u00b7 tickNetWaitMax=[0-9]+us tickMixWaitMax=[0-9]+us wakeLateMax=[0-9]+us "
                               "encodeTakeWaitMax=[0-9]+us encodeStageMax=[0-9]+us encodeNetWaitMax=[0-9]+us$");
        std::lock_guard guard(linesMutex);
        const auto compute = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("DIAG tick compute: p50 ");
        });
        ASSERT_NE(compute, lines.end());
        EXPECT_TRUE(std::regex_search(*compute, waits)) << *compute;
    }
    EXPECT_TRUE(tickRanWhileTheReportWasWritten) << "the tick waited for the report's lines to be written";
    EXPECT_TRUE(eventually([&] { return reported("DIAG downlink bert: sent "); })) << "no downlink line for bert";
    EXPECT_TRUE(eventually([&] { return reported("uplink anna: concealed "); })) << "no uplink line for anna";
    // Stopping writes out whatever of the report is still waiting.
    session.engine->server->stop();
    server = nullptr;
    EXPECT_FALSE(reported("uplink bert: ")) << "bert sent nothing and concealed nothing of his";
    std::lock_guard guard(linesMutex);
    for (const auto& line : lines) {
        if (line.starts_with("uplink ") || line.starts_with("DIAG "))
            std::cout << line << "\n";
    }
}

// A wire that takes 50 ms for every batch: the encode thread falls behind
// the 20 ms tick.
class SlowWire final : public DownlinkBatchWire {
public:
    void sendBatch(std::vector<OutboundDatagram>& batch) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard guard(mutex_);
        sizes_.push_back(batch.size());
    }
    std::vector<size_t> sizes() const
    {
        std::lock_guard guard(mutex_);
        return sizes_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<size_t> sizes_;
};

TEST(EngineDownlink, ASlowEncodeThreadLosesStaleTicksAndAnEmptyTickPublishesNothing)
{
    auto wire = std::make_shared<SlowWire>();
    UDPMediaServerOptions options;
    options.downlinkWire = wire;
    TalkSession session(std::move(options));
    const auto& server = *session.engine->server;

    // Nobody talks: the ticks run and have no mix to hand over.
    const uint64_t quietFrom = server.tickCount();
    ASSERT_TRUE(eventually([&] { return server.tickCount() >= quietFrom + 10; }));
    EXPECT_EQ(server.encodedBatches(), 0);
    EXPECT_EQ(server.droppedStaleTicks(), 0);

    session.anna->sendUserState(Parts{.talkMask = 1, .configEpoch = 0});
    session.talk(30, true);
    EXPECT_TRUE(eventually([&] { return server.droppedStaleTicks() >= 3 && server.encodedBatches() >= 3; }));
    for (const size_t size : wire->sizes())
        EXPECT_GT(size, 0u);
}

// A session's start carried out a second time (it cannot be today, but a
// late start must never restart the downlink): the listener's audio
// sequence goes on, so no nonce of its keys is used twice, and no second
// start is reported.
TEST(EngineDownlink, ASecondStartOfASessionKeepsItsDownlinkSequenceGoing)
{
    TalkSession session;
    session.anna->sendUserState(Parts{.talkMask = 1, .configEpoch = 0});
    ASSERT_TRUE(session.engine->events.waitFor<ServerEvent::TalkChanged>());
    session.talk(15, true);
    const size_t before = session.bertHears->headers.size();
    ASSERT_GT(audioPacketCount(*session.bertHears), 0u);

    session.engine->events.clear();
    session.engine->server->perform(DispatchAction::SessionStarted{"bert", session.bert->peer().sessionID()});
    session.talk(15, true);
    EXPECT_GT(session.bertHears->headers.size(), before);
    std::set<uint64_t> sequences;
    for (const auto& header : session.bertHears->headers) {
        if (header.packetType() == PacketType::audioFrame) {
            EXPECT_TRUE(sequences.insert(header.sequence).second) << "audio sequence " << header.sequence << " twice";
        }
    }
    EXPECT_FALSE(session.engine->events.waitFor<ServerEvent::SessionStarted>(std::chrono::seconds(0)));
}

// A wire whose send does not return until the test lets it: the encode
// thread is stuck in its batch.
class StuckWire final : public DownlinkBatchWire {
public:
    void sendBatch(std::vector<OutboundDatagram>&) override
    {
        std::unique_lock guard(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(guard, [&] { return released_; });
    }
    bool waitUntilEntered()
    {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, defaultPatience, [&] { return entered_; });
    }
    void release()
    {
        std::lock_guard guard(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

TEST(EngineDownlink, AStopGivesUpOnAnEncodeThreadStuckInTheWireNamesItAndTheThreadFinishesLater)
{
    std::mutex linesMutex;
    std::vector<std::string> errors;
    ScopedLogSink sink([&](const LogRecord& record) {
        std::lock_guard guard(linesMutex);
        if (record.level == LogLevel::error)
            errors.push_back(record.message);
    });
    auto wire = std::make_shared<StuckWire>();
    std::weak_ptr<UDPMediaServer> engine;
    {
        UDPMediaServerOptions options;
        options.downlinkWire = wire;
        TalkSession session(std::move(options));
        engine = session.engine->server;
        session.anna->sendUserState(Parts{.talkMask = 1, .configEpoch = 0});
        ASSERT_TRUE(session.engine->events.waitFor<ServerEvent::TalkChanged>());
        session.talk(5, true);
        ASSERT_TRUE(wire->waitUntilEntered());

        // stop() runs on a thread of its own, so a stop that never returns
        // fails the test instead of hanging it.
        std::promise<std::chrono::steady_clock::duration> stopped;
        std::thread stopper([&] {
            const auto began = std::chrono::steady_clock::now();
            session.engine->server->stop();
            stopped.set_value(std::chrono::steady_clock::now() - began);
        });
        auto took = stopped.get_future();
        const bool returned = took.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!returned)
            wire->release();
        stopper.join();
        ASSERT_TRUE(returned) << "stop() waited for the stuck encode thread";
        // It gives up after 2 s; the rest of the margin is a loaded machine's.
        EXPECT_LT(took.get(), std::chrono::seconds(5));
        std::lock_guard guard(linesMutex);
        EXPECT_NE(std::find(errors.begin(), errors.end(),
                            "ENGINE stop gave up waiting for rudodivo.mix.encode after 2 s; left running"),
                  errors.end());
    }
    // The owner let go; the stuck batch holds the engine until it ends.
    EXPECT_FALSE(engine.expired());
    wire->release();
    EXPECT_TRUE(eventually([&] { return engine.expired(); }));
}

}  // namespace
}  // namespace rudodivo::testing
