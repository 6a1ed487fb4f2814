#pragma once

// A scripted console talking into the server's inbound path: PCM is encoded
// with the console kit (real Opus with in-band FEC, real group parity), sent
// over a simulated network (delay, jitter, loss, duplicates; fixed seed) and
// handed as lane work to the real inbound lanes, which decode into the
// talker's playout; every 20 ms the server mix loop runs and the listener's
// mix is recorded. Time is simulated in 10 ms steps: each step delivers what
// has arrived, waits for the lanes, runs the 10 ms flush, and every second
// step ticks the mix. Deterministic for a seed.
//
// The route from a sent packet to lane work is the test's: straight to the
// registry (default), or through the media dispatcher as sealed datagrams.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "console_kit/console_voice.h"
#include "inbound/inbound_media_session.h"
#include "inbound/inbound_media_work.h"
#include "inbound/inbound_session_registry.h"
#include "mix/server_mix_loop.h"

namespace rudodivo::testing {

struct UplinkNetwork {
    double baseDelaySeconds = 0.005;
    double jitterSeconds = 0;  // extra delay, uniform in [0, jitterSeconds]
    double lossProbability = 0;
    bool duplicateAudio = false;  // every audio packet arrives twice
    std::uint64_t seed = 1;
};

// One packet as the console sent it.
struct SentPacket {
    bool parity = false;
    std::uint64_t frameNumber = 0;  // for parity: the frame that completed its group
    std::vector<std::uint8_t> payload;
    bool keyed = false;
    double arrivalSeconds = 0;
};

struct UplinkRun {
    std::vector<float> heard;  // the first listener's mixes, one frame per tick
    std::map<std::string, std::vector<float>> heardBy;
    std::vector<int> concealedPerTick;
    int sentAudio = 0;
    int lostAudio = 0;
    int sentParity = 0;
    int lostParity = 0;
};

class UplinkSimulation {
public:
    static constexpr int frameSamples = 960;
    static constexpr double stepSeconds = 0.01;
    using Route = std::function<std::vector<InboundMediaWork>(const SentPacket&, std::uint64_t sessionID)>;

    // `talker` sends; every listener's mix is recorded. Without a routing
    // snapshot the mix loop runs in auto-grant mode and the talker talks.
    explicit UplinkSimulation(std::string talker = "anna", std::vector<std::string> listeners = {"bert"},
                              std::optional<RoutingSnapshot> routing = std::nullopt, std::uint64_t talkerSessionID = 1)
        : talker_(std::move(talker)),
          listeners_(std::move(listeners)),
          mixLoop_(routing ? std::make_unique<ServerMixLoop>(std::move(*routing), false)
                           : std::make_unique<ServerMixLoop>())
    {
        talkerSession_ = addSession(talker_, talkerSessionID);
        std::uint64_t id = talkerSessionID;
        for (const std::string& listener : listeners_) {
            addSession(listener, ++id);
        }
        mix().setTalk(talker_, true);
    }

    ServerMixLoop& mix() { return *mixLoop_; }

    std::shared_ptr<InboundMediaSession> addSession(const std::string& user, std::uint64_t sessionID)
    {
        auto session = InboundMediaSession::start(user, sessionID);
        registry.insert(session);
        mix().attach(user, session->sharedStream());
        return session;
    }

    // Sends `pcm` (whole frames) and then `silentFrames` of silence, as a
    // console streams on, with the key down for frames where `keyed` says
    // so; then keeps ticking for `tailFrames` more.
    UplinkRun run(
        std::span<const float> pcm, const UplinkNetwork& network, int silentFrames = 30, int tailFrames = 10,
        const std::function<bool(std::uint64_t)>& keyed = [](std::uint64_t) { return true; })
    {
        UplinkRun result;
        std::vector<float> sent(pcm.begin(), pcm.end());
        sent.resize(sent.size() / frameSamples * frameSamples + static_cast<std::size_t>(silentFrames) * frameSamples);
        std::vector<SentPacket> packets = encodeAndSchedule(sent, network, keyed, result);
        const int frames = static_cast<int>(sent.size() / frameSamples);
        const int steps = 2 * (frames + tailFrames);
        std::size_t next = 0;
        std::int64_t concealedBefore = 0;
        for (int step = 0; step < steps; ++step) {
            const double now = step * stepSeconds;
            std::vector<InboundLaneExecutor::Job> jobs;
            while (next < packets.size() && packets[next].arrivalSeconds <= now) {
                for (auto& work : route(packets[next], talkerSession_->sessionID())) {
                    jobs.push_back({talkerSession_->sessionID(), 0, std::move(work)});
                }
                ++next;
            }
            lanes.submit(std::move(jobs));
            lanes.waitUntilIdle();
            flushExpiredUplinks(registry, lanes, now);
            lanes.waitUntilIdle();
            if (step % 2 == 1) {
                if (beforeTick) {
                    beforeTick(step / 2);
                }
                tickInto(result, concealedBefore);
            }
        }
        result.heard = result.heardBy[listeners_.front()];
        return result;
    }

    InboundMediaSession& talkerSession() { return *talkerSession_; }

    // Called before tick n (from 0), e.g. to post changes to the mix loop.
    std::function<void(int)> beforeTick;
    InboundSessionRegistry registry;
    // Never stale: simulated time runs far faster than the real clock.
    InboundLaneExecutor lanes{2, 1 << 16, std::numeric_limits<std::uint64_t>::max(), InboundLaneExecutor::performing()};
    Route route = [this](const SentPacket& packet, std::uint64_t sessionID) {
        std::vector<InboundMediaWork> work;
        auto item = packet.parity ? registry.parityWork(sessionID, talker_, packet.payload, packet.arrivalSeconds)
                                  : registry.audioWork(sessionID, talker_, packet.payload,
                                                       static_cast<std::int64_t>(packet.frameNumber) * frameSamples,
                                                       packet.arrivalSeconds, packet.keyed);
        if (item) {
            work.push_back(std::move(*item));
        }
        return work;
    };

private:
    std::vector<SentPacket> encodeAndSchedule(std::span<const float> pcm, const UplinkNetwork& network,
                                              const std::function<bool(std::uint64_t)>& keyed, UplinkRun& result)
    {
        std::mt19937_64 random(network.seed);
        std::uniform_real_distribution<double> unit(0, 1);
        ConsoleVoice voice;
        std::vector<SentPacket> packets;
        const auto send = [&](SentPacket packet, double sentAt, int copies) {
            int& sent = packet.parity ? result.sentParity : result.sentAudio;
            int& lost = packet.parity ? result.lostParity : result.lostAudio;
            sent += 1;
            if (unit(random) < network.lossProbability) {
                lost += 1;
                return;
            }
            packet.arrivalSeconds = sentAt + network.baseDelaySeconds + network.jitterSeconds * unit(random);
            for (int i = 0; i < copies; ++i) {
                packets.push_back(packet);
            }
        };
        for (std::size_t at = 0; at + frameSamples <= pcm.size(); at += frameSamples) {
            const std::uint64_t number = voice.nextFrameNumber();
            const ConsoleVoice::Frame frame = voice.encode(pcm.subspan(at, frameSamples), keyed(number));
            const double sentAt = static_cast<double>(number) * 0.02;
            send(SentPacket{false, number, frame.opus, frame.keyed, 0}, sentAt, network.duplicateAudio ? 2 : 1);
            for (const auto& parity : frame.parity) {
                send(SentPacket{true, number, parity, frame.keyed, 0}, sentAt, 1);
            }
        }
        std::stable_sort(packets.begin(), packets.end(),
                         [](const SentPacket& a, const SentPacket& b) { return a.arrivalSeconds < b.arrivalSeconds; });
        return packets;
    }

    void tickInto(UplinkRun& result, std::int64_t& concealedBefore)
    {
        const auto mixes = mix().tick(ServerMixLoop::ChannelFrameMap{}, ServerMixLoop::ChannelFrameMap{});
        for (const std::string& listener : listeners_) {
            std::vector<float>& heard = result.heardBy[listener];
            const auto it = mixes.find(listener);
            if (it == mixes.end()) {
                heard.insert(heard.end(), frameSamples, 0.0f);
            } else {
                heard.insert(heard.end(), it->second.begin(), it->second.end());
            }
        }
        const auto metrics = mix().metricsSnapshot();
        const auto concealed = metrics.concealedSamples.find(talker_);
        const std::int64_t total = concealed == metrics.concealedSamples.end() ? 0 : concealed->second;
        result.concealedPerTick.push_back(static_cast<int>(total - concealedBefore));
        concealedBefore = total;
    }

    std::string talker_;
    std::vector<std::string> listeners_;
    std::unique_ptr<ServerMixLoop> mixLoop_;
    std::shared_ptr<InboundMediaSession> talkerSession_;
};

// Where the audible part of `samples` begins and ends (first and last sample
// above `floor`); none when nothing is.
struct AudibleSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t length() const { return end - begin; }
};
inline std::optional<AudibleSpan> audibleSpan(std::span<const float> samples, float floor = 0.01f)
{
    const auto loud = [floor](float v) { return std::fabs(v) > floor; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end()) {
        return std::nullopt;
    }
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    return AudibleSpan{static_cast<std::size_t>(first - samples.begin()),
                       static_cast<std::size_t>(samples.rend() - last)};
}

// Level of a sine in dB against full scale, from its RMS (peak = RMS x sqrt 2).
inline double sineLevelDBFS(std::span<const float> samples)
{
    double sum = 0;
    for (float v : samples) {
        sum += static_cast<double>(v) * v;
    }
    const double rms = std::sqrt(sum / static_cast<double>(std::max<std::size_t>(samples.size(), 1)));
    return 20 * std::log10(rms * std::sqrt(2.0));
}

// Frequency of a steady tone from its upward zero crossings (linearly
// interpolated), at 48 kHz; none without two crossings.
inline std::optional<double> crossingFrequencyHz(std::span<const float> samples)
{
    std::optional<double> first;
    double last = 0;
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            const double at =
                static_cast<double>(i - 1) + samples[i - 1] / static_cast<double>(samples[i - 1] - samples[i]);
            if (!first) {
                first = at;
            } else {
                ++crossings;
            }
            last = at;
        }
    }
    if (!first || crossings == 0) {
        return std::nullopt;
    }
    return crossings * 48000.0 / (last - *first);
}

// The median of the frame-by-frame frequencies of a tone, so that a
// concealed frame here and there does not move it; 0 when no frame has one.
inline double toneFrequencyHz(std::span<const float> samples, std::size_t frameLength = 960)
{
    std::vector<double> perFrame;
    for (std::size_t at = 0; at + frameLength <= samples.size(); at += frameLength) {
        if (const auto hz = crossingFrequencyHz(samples.subspan(at, frameLength))) {
            perFrame.push_back(*hz);
        }
    }
    if (perFrame.empty()) {
        return 0;
    }
    std::nth_element(perFrame.begin(), perFrame.begin() + static_cast<std::ptrdiff_t>(perFrame.size() / 2),
                     perFrame.end());
    return perFrame[perFrame.size() / 2];
}

}  // namespace rudodivo::testing
