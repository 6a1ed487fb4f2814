/*
 * Computes one controller step without keeping state: the caller feeds the returned ratio and
 * integral back into the next call.
 */
#include "playout/asrc_control_policy.h"

#include <cmath>

namespace rudodivo::KorvelASRCControlPolicy {

namespace {
constexpr double perMillion = 1'000'000.0;

double clampSymmetric(double value, double limit)
{
    if (value <= -limit)
        return -limit;
    if (value > limit)
        return limit;
    return value;
}
}  // namespace

Output update(double slowErrorBlocks, double previousRatio, double integralPpm, const Gains& gains)
{
    const double e = slowErrorBlocks;
    const double integral = clampSymmetric(integralPpm + gains.integralPpmPerBlockTick * e, gains.maxPpm);
    // The whole error counts once it exceeds the deadband, so the term jumps at the edge; an error
    // exactly on it adds nothing.
    const double proportional = std::fabs(e) > gains.deadbandBlocks ? gains.proportionalPpmPerBlock * e : 0.0;
    const double desired = clampSymmetric(integral + proportional, gains.maxPpm);
    const double previous = (previousRatio - 1.0) * perMillion;
    const double step = desired - previous;
    const double applied = clampSymmetric(previous + clampSymmetric(step, gains.maxPpmStepPerTick), gains.maxPpm);
    const bool limited = std::fabs(applied) >= gains.maxPpm || std::fabs(step) > gains.maxPpmStepPerTick;
    // The old integral is kept only when its change has the sign of the step; one pulling the
    // other way is still stored, so the output can leave its limit.
    const bool windingFurther = limited && (integral - integralPpm) * step > 0;
    return {1.0 + applied / perMillion, windingFurther ? integralPpm : integral};
}

}  // namespace rudodivo::KorvelASRCControlPolicy
