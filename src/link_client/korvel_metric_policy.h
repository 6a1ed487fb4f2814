#pragma once

#include <cstdint>
#include <optional>

namespace rudodivo::link::KorvelMetricPolicy {

// How a connection's jitter reads on screen, best first.
enum class Grade : int {
    good = 0,
    fair = 1,
    poor = 2,
    bad = 3
};

// Lower edges of fair, poor and bad, ms.
inline constexpr double jitterFairThresholdMs = 10;
inline constexpr double jitterPoorThresholdMs = 20;
inline constexpr double jitterBadThresholdMs = 30;

// Raw values 0 … 3; none otherwise.
std::optional<Grade> gradeFromRawValue(int raw) noexcept;
// Below 10 ms (and negative or NaN) good, below 20 fair, below 30 poor, else
// bad. Pure; any thread.
Grade jitterGrade(double jitterMs) noexcept;
// Lost share of total in percent, 0 when total < 1; not limited to 100.
double lossPercent(int64_t lostPackets, int64_t totalPackets) noexcept;

}  // namespace rudodivo::link::KorvelMetricPolicy
