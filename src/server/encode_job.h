#pragma once

// One tick's encode work, made by the tick and handed to the encode thread:
// one job per distinct mix, with the sessions that hear exactly that mix.
// The batch keeps its jobs' storage when reused, so a steady tick refills it
// without allocating.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace rudodivo {

struct EncodeJob {
    std::vector<float> pcm;         // the mix, 960 samples for a valid frame
    std::vector<uint64_t> members;  // session identifiers, in session order
};

class EncodeJobBatch final {
public:
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    void clear() { count_ = 0; }
    // The next job, cleared, reusing the storage of an earlier one.
    EncodeJob& add()
    {
        EncodeJob& job = addKeepingPcm();
        job.pcm.clear();
        return job;
    }
    // The next job with its members cleared and its pcm as an earlier tick
    // left it, for a caller that replaces the whole frame (by a swap of
    // storage, which keeps a full frame full without writing it).
    EncodeJob& addKeepingPcm()
    {
        if (count_ == jobs_.size())
            jobs_.emplace_back();
        EncodeJob& job = jobs_[count_++];
        job.members.clear();
        return job;
    }
    std::span<const EncodeJob> jobs() const { return {jobs_.data(), count_}; }

    // When the tick handed the batch to the encode thread (monotonic
    // nanoseconds of the engine's clock).
    uint64_t handedOverAtNanos = 0;

private:
    std::vector<EncodeJob> jobs_;
    size_t count_ = 0;
};

}  // namespace rudodivo
