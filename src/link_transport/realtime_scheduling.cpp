/*
 * Turns an audio frame count into a real-time request and applies it to the calling thread, so the
 * worker's timing follows from the frames it handles per cycle.
 */
#include "link_transport/realtime_scheduling.h"

#include <algorithm>

#include "platform/named_thread.h"

namespace rudodivo::link {

namespace {

constexpr uint64_t linkSampleRate = 48'000;
constexpr uint64_t nanosPerSecondForSchedule = 1'000'000'000;

}  // namespace

RealtimeRequest realtimeRequestForFrames(uint32_t frameCount) noexcept
{
    RealtimeRequest request;
    // Multiplying first keeps the fraction: 1 frame gives 20833 ns. Even the largest uint32_t
    // count times 10^9 fits in 64 bits.
    request.periodNanos = std::max<uint64_t>(uint64_t{frameCount} * nanosPerSecondForSchedule / linkSampleRate, 1);
    request.computationNanos = request.periodNanos / 2;
    request.constraintNanos = request.periodNanos * 3 / 4;
    return request;
}

RealtimeOutcome promoteCurrentThreadForFrames(uint32_t frameCount, std::string_view threadLabel)
{
    setCurrentThreadQoS(ThreadQoS::userInteractive);
    return promoteCurrentThreadToRealtime(realtimeRequestForFrames(frameCount), threadLabel, RealtimeChoice::promote,
                                          RealtimeClass::deadline);
}

}  // namespace rudodivo::link
