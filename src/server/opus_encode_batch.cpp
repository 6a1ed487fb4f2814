#include "server/opus_encode_batch.h"

#include <algorithm>
#include <exception>
#include <string>

namespace rudodivo {

namespace {

constexpr int generationShift = 32;
constexpr uint64_t jobMask = (uint64_t{1} << generationShift) - 1;

}  // namespace

OpusEncodeBatch::OpusEncodeBatch(int workerCount) : laneCount_(std::clamp(workerCount, 1, maxLanes))
{
    for (int lane = 1; lane < laneCount_; ++lane) {
        workers_.emplace_back("rudodivo.mix.encode." + std::to_string(lane), [this] { workerBody(); });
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
    if (laneCount_ == 1 || jobCount == 1) {
        for (size_t job = 0; job < jobCount; ++job)
            encodeJob(job, frame);
        return;
    }
    Round round;
    {
        std::lock_guard guard(mutex_);
        round = Round{round_.generation + 1, jobCount, &frame};
        round_ = round;
        completed_.store(0, std::memory_order_relaxed);
        claim_.store(uint64_t{round.generation} << generationShift, std::memory_order_relaxed);
    }
    wake_.notify_all();
    runLane(round);
    std::unique_lock guard(mutex_);
    done_.wait(guard, [&] { return completed_.load(std::memory_order_acquire) == jobCount; });
    round_.frame = nullptr;
}

std::optional<size_t> OpusEncodeBatch::claimJob(const Round& round)
{
    uint64_t seen = claim_.load(std::memory_order_relaxed);
    for (;;) {
        const size_t job = static_cast<size_t>(seen & jobMask);
        if (static_cast<uint32_t>(seen >> generationShift) != round.generation || job >= round.jobCount)
            return std::nullopt;
        if (claim_.compare_exchange_weak(seen, seen + 1, std::memory_order_relaxed))
            return job;
    }
}

void OpusEncodeBatch::runLane(const Round& round)
{
    while (const std::optional<size_t> job = claimJob(round)) {
        encodeJob(*job, *round.frame);
        // The last job's lane wakes the caller; the caller's own lane needs
        // no wake-up, as it looks before it waits.
        if (completed_.fetch_add(1, std::memory_order_acq_rel) + 1 == round.jobCount) {
            std::lock_guard guard(mutex_);
            done_.notify_one();
        }
    }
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

void OpusEncodeBatch::workerBody()
{
    uint32_t seen = 0;
    for (;;) {
        Round round;
        {
            std::unique_lock guard(mutex_);
            wake_.wait(guard, [&] { return stopping_ || round_.generation != seen; });
            if (stopping_)
                return;
            round = round_;
            seen = round.generation;
        }
        // A round that ended before this lane woke has nothing left for it.
        if (round.frame != nullptr)
            runLane(round);
    }
}

}  // namespace rudodivo
