#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

namespace rudodivo {

// Prebuffer bookkeeping of a receiver's playout: prebuffering until the
// configured buffer time has filled, again after every underrun.
struct JitterPrebufferState {
    explicit JitterPrebufferState(double audioBufferMs = 0);

    void noteArrival(int64_t depth, double elapsedFillMs);
    void consumePlayableBlock();
    void noteUnderrun();
    void noteLateFragment();
    void noteDroppedFragment();

    bool operator==(const JitterPrebufferState&) const = default;

    double audioBufferMs;
    bool preBufferActive = true;
    bool firstPacketAfterFill = false;
    int64_t jitterDepth = 0;
    int64_t lateFragments = 0;
    int64_t droppedFragments = 0;
    int64_t underruns = 0;
    int64_t overruns = 0;
};

// JSON: one object with the eight fields as keys, all required.
void to_json(nlohmann::json& json, const JitterPrebufferState& state);
void from_json(const nlohmann::json& json, JitterPrebufferState& state);

}  // namespace rudodivo
