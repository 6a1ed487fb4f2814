#pragma once

// Encodes the distinct mixes of one tick with Opus, spread over up to eight
// lanes: lane 0 runs on the calling thread, the others on worker threads the
// batch keeps for its whole life. Each lane takes the next job nobody has
// taken yet until none is left, so each job is encoded by exactly one lane
// and a lane held up (preempted on a busy core) holds up only the job it is
// in: the others take the rest. A worker lane not yet woken when the
// calling lane has taken the last job is not waited for.
//
// Thread: encode() is called by one thread at a time (the encode thread);
// while it runs, the frame callback is called on the lanes' threads, once
// per job. After warm-up an encode allocates nothing: each job's payload
// buffer keeps its 1500 bytes from tick to tick.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "codec/opus_encoder.h"
#include "platform/named_thread.h"

namespace rudodivo {

class OpusEncodeBatch final {
public:
    // One 20 ms frame at 48 kHz.
    static constexpr int32_t frameSamples = 960;
    // Larger than any Opus packet of one frame; also the datagram budget.
    static constexpr int32_t maxEncodedBytes = 1500;
    // More lanes than this gain nothing against the cost of waking them.
    static constexpr int maxLanes = 8;
    // The class of every lane, the calling encode thread (lane 0) included:
    // the worker lanes do its own work, so they run at its class. That is
    // the class of the wire's reader and writer threads and of the inbound
    // lanes, not above it: a tick's frames are only heard once a writer has
    // sent them and only mixed once an inbound lane has opened them, and an
    // encode ranked above those threads could fill the writer queues
    // faster than they drained them, and sealed frames were dropped there.
    static constexpr ThreadQoS laneQoS = ThreadQoS::userInitiated;

    struct Frame {
        OpusEncoder* encoder = nullptr;
        std::span<const float> samples;
    };
    using FrameFor = std::function<Frame(size_t job)>;

    // min(max(workerCount, 1), 8) lanes.
    explicit OpusEncodeBatch(int workerCount);
    ~OpusEncodeBatch();
    OpusEncodeBatch(const OpusEncodeBatch&) = delete;
    OpusEncodeBatch& operator=(const OpusEncodeBatch&) = delete;

    // Encodes every job; afterwards payload(job) holds its packet, or is
    // empty when the encode failed, gave no byte, or the frame was not 960
    // samples.
    void encode(size_t jobCount, const FrameFor& frame);

    size_t jobCount() const { return jobCount_; }
    std::span<const uint8_t> payload(size_t job) const { return {payloads_[job].data(), sizes_[job]}; }
    bool hasPayload(size_t job) const { return sizes_[job] > 0; }
    int laneCount() const { return laneCount_; }

private:
    void runLane(const FrameFor& frameFor);
    void encodeJob(size_t job, const FrameFor& frameFor);
    void workerBody(size_t lane);

    int laneCount_;
    size_t jobCount_ = 0;
    std::vector<std::vector<uint8_t>> payloads_;
    std::vector<size_t> sizes_;
    // The next job a lane may take this round.
    std::atomic<size_t> nextJob_{0};

    // Hand-off to the worker lanes.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    uint64_t generation_ = 0;
    size_t activeLanes_ = 0;
    // Worker lanes that joined this round and are still in it; the round
    // takes no lane once all its jobs are taken (the calling lane's share
    // is done).
    size_t joinedLanes_ = 0;
    bool roundOpen_ = false;
    bool stopping_ = false;
    const FrameFor* frame_ = nullptr;
    std::vector<NamedThread> workers_;
};

}  // namespace rudodivo
