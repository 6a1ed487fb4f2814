#pragma once

// Encode jobs for tests of the downlink: one 20 ms frame (960 samples at
// 48 kHz) of a 440 Hz tone at 0.3 that goes on from tick to tick, heard by
// `members`, or one such job per group of members.

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "server/encode_job.h"

namespace rudodivo::testing {

inline EncodeJobBatch toneJobs(std::vector<std::vector<uint64_t>> groups, int tick)
{
    EncodeJobBatch batch;
    for (auto& members : groups) {
        EncodeJob& job = batch.add();
        job.members = std::move(members);
        for (int i = 0; i < 960; ++i)
            job.pcm.push_back(static_cast<float>(0.3 * std::sin(2.0 * M_PI * 440.0 * (tick * 960 + i) / 48000.0)));
    }
    return batch;
}

inline EncodeJobBatch toneJob(std::vector<uint64_t> members, int tick)
{
    return toneJobs({std::move(members)}, tick);
}

}  // namespace rudodivo::testing
