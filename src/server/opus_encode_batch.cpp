#include "server/opus_encode_batch.h"

#include <algorithm>
#include <exception>
#include <string>

namespace rudodivo {

OpusEncodeBatch::OpusEncodeBatch(int workerCount) : laneCount_(std::clamp(workerCount, 1, maxLanes))
{
    for (int lane = 1; lane < laneCount_; ++lane) {
        workers_.emplace_back(
            "rudodivo.mix.encode." + std::to_string(lane), [this, lane] { workerBody(static_cast<size_t>(lane)); },
            laneQoS);
    }
}

OpusEncodeBatch::~OpusEncodeBatch()
{
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (NamedThread& worker : workers_)
        worker.join();
}

void OpusEncodeBatch::encode(size_t jobCount, const FrameFor& frame)
{
    jobCount_ = jobCount;
    if (payloads_.size() < jobCount) {
        payloads_.resize(jobCount);
        sizes_.resize(jobCount);
        for (auto& buffer : payloads_)
            buffer.resize(maxEncodedBytes);
    }
    if (jobCount == 0)
        return;
    const size_t lanes = std::min(static_cast<size_t>(laneCount_), jobCount);
    nextJob_.store(0, std::memory_order_relaxed);
    if (lanes > 1) {
        std::lock_guard guard(mutex_);
        frame_ = &frame;
        activeLanes_ = lanes;
        roundOpen_ = true;
        ++generation_;
    }
    if (lanes > 1)
        wake_.notify_all();
    runLane(frame);
    if (lanes > 1) {
        // Every job is taken: a lane that has not joined yet would find
        // nothing left, so only the lanes still in a job are waited for.
        std::unique_lock guard(mutex_);
        roundOpen_ = false;
        done_.wait(guard, [&] { return joinedLanes_ == 0; });
        frame_ = nullptr;
    }
}

void OpusEncodeBatch::runLane(const FrameFor& frameFor)
{
    // Relaxed: the round's jobs and callback were published under mutex_
    // before any worker lane could see the round.
    for (size_t job = nextJob_.fetch_add(1, std::memory_order_relaxed); job < jobCount_;
         job = nextJob_.fetch_add(1, std::memory_order_relaxed))
        encodeJob(job, frameFor);
}

void OpusEncodeBatch::encodeJob(size_t job, const FrameFor& frameFor)
{
    sizes_[job] = 0;
    const Frame frame = frameFor(job);
    if (frame.encoder == nullptr || frame.samples.size() != static_cast<size_t>(frameSamples))
        return;
    try {
        const int32_t n =
            frame.encoder->encode(frame.samples.data(), frameSamples, payloads_[job].data(), maxEncodedBytes);
        sizes_[job] = static_cast<size_t>(std::clamp(n, 0, maxEncodedBytes));
    } catch (const std::exception&) {
        // A failed encode leaves the job without payload.
    }
}

void OpusEncodeBatch::workerBody(size_t lane)
{
    uint64_t seen = 0;
    for (;;) {
        const FrameFor* frame = nullptr;
        {
            std::unique_lock guard(mutex_);
            wake_.wait(guard, [&] { return stopping_ || generation_ != seen; });
            if (stopping_)
                return;
            seen = generation_;
            // A round already closed (its jobs all taken and done meanwhile)
            // or one that needs fewer lanes goes on without this one.
            if (!roundOpen_ || lane >= activeLanes_)
                continue;
            ++joinedLanes_;
            frame = frame_;
        }
        runLane(*frame);
        std::lock_guard guard(mutex_);
        if (--joinedLanes_ == 0)
            done_.notify_one();
    }
}

}  // namespace rudodivo
