/*
 * Tracks whether playout is still filling its buffer, how many blocks wait, and counts of trouble.
 * noteArrival ends the filling phase once enough time has been buffered, consumePlayableBlock
 * takes a block off the depth, and noteUnderrun starts filling again. The JSON functions save and
 * restore the whole state.
 */
#include "playout/jitter_prebuffer_state.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace rudodivo {

JitterPrebufferState::JitterPrebufferState(double audioBufferMs_) : audioBufferMs(std::max(audioBufferMs_, 0.0)) {}

void JitterPrebufferState::noteArrival(int64_t depth, double elapsedFillMs)
{
    jitterDepth = std::max<int64_t>(depth, 0);
    // Reaching the buffer length exactly is enough: 60 ms of fill releases a 60 ms buffer. The
    // flag set here stays up until the next block is consumed, and later arrivals don't raise it
    // again unless an underrun has restarted the filling.
    if (preBufferActive && audioBufferMs <= elapsedFillMs) {
        preBufferActive = false;
        firstPacketAfterFill = true;
    }
}

void JitterPrebufferState::consumePlayableBlock()
{
    firstPacketAfterFill = false;
    // Consuming with nothing queued leaves the depth at 0 rather than making it negative.
    if (jitterDepth >= 1)
        jitterDepth -= 1;
}

void JitterPrebufferState::noteUnderrun()
{
    underruns += 1;
    preBufferActive = true;
}

void JitterPrebufferState::noteLateFragment()
{
    lateFragments += 1;
}

void JitterPrebufferState::noteDroppedFragment()
{
    droppedFragments += 1;
}

// from_json requires each of these keys under the same name, so a field added or renamed here has
// to change there as well.
void to_json(nlohmann::json& json, const JitterPrebufferState& s)
{
    json = nlohmann::json{{"audioBufferMs", s.audioBufferMs},
                          {"preBufferActive", s.preBufferActive},
                          {"firstPacketAfterFill", s.firstPacketAfterFill},
                          {"jitterDepth", s.jitterDepth},
                          {"lateFragments", s.lateFragments},
                          {"droppedFragments", s.droppedFragments},
                          {"underruns", s.underruns},
                          {"overruns", s.overruns}};
}

void from_json(const nlohmann::json& json, JitterPrebufferState& s)
{
    // at() throws for a missing key and get<>() for a mistyped value; a
    // fractional number is not accepted where a count is expected.
    auto count = [&](const char* key) {
        const auto& value = json.at(key);
        // The test looks at the JSON type, not the value, so 3.0 is refused although it is whole.
        // Without it, get would quietly convert a fraction such as 2.7 to 2.
        if (!value.is_number_integer()) {
            throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be an integer", &value);
        }
        return value.get<int64_t>();
    };
    auto flag = [&](const char* key) {
        const auto& value = json.at(key);
        if (!value.is_boolean()) {
            throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be a boolean", &value);
        }
        return value.get<bool>();
    };
    const auto& ms = json.at("audioBufferMs");
    if (!ms.is_number())
        throw nlohmann::json::type_error::create(302, "\"audioBufferMs\" must be a number", &ms);
    // Decoding goes into a local object and is copied out only at the end, so an exception from a
    // missing or mistyped key leaves s as it was.
    JitterPrebufferState decoded(0);
    decoded.audioBufferMs = ms.get<double>();
    decoded.preBufferActive = flag("preBufferActive");
    decoded.firstPacketAfterFill = flag("firstPacketAfterFill");
    decoded.jitterDepth = count("jitterDepth");
    decoded.lateFragments = count("lateFragments");
    decoded.droppedFragments = count("droppedFragments");
    decoded.underruns = count("underruns");
    decoded.overruns = count("overruns");
    s = decoded;
}

}  // namespace rudodivo
