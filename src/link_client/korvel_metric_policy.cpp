/*
 * Grades jitter in four steps and turns packet counts into a loss percentage, without keeping
 * state.
 */
#include "link_client/korvel_metric_policy.h"

#include <algorithm>
#include <cmath>

namespace rudodivo::link::KorvelMetricPolicy {

std::optional<Grade> gradeFromRawValue(int raw) noexcept
{
    // Checked before the cast so that only named grades come out.
    if (raw < 0 || raw > 3)
        return std::nullopt;
    return static_cast<Grade>(raw);
}

Grade jitterGrade(double jitterMs) noexcept
{
    if (std::isnan(jitterMs) || jitterMs < jitterFairThresholdMs)
        return Grade::good;
    if (jitterMs < jitterPoorThresholdMs)
        return Grade::fair;
    if (jitterMs < jitterBadThresholdMs)
        return Grade::poor;
    return Grade::bad;
}

double lossPercent(int64_t lostPackets, int64_t totalPackets) noexcept
{
    if (totalPackets < 1)
        return 0;
    // Converted before dividing, as whole numbers would turn 5 of 200 into 0 instead of 2.5
    // percent.
    return static_cast<double>(std::max<int64_t>(lostPackets, 0)) / static_cast<double>(totalPackets) * 100.0;
}

}  // namespace rudodivo::link::KorvelMetricPolicy
