/*
 * Smooths jittery period timestamps with a second-order loop, from which the measured sample rate
 * and drift are derived. The first update() only seeds the loop; later ones compare the time with
 * the prediction t1, then correct both t1 and the period estimate e2.
 */
#include "playout/clock_dll.h"

#include <algorithm>

namespace rudodivo {

namespace {
constexpr double twoPi = 6.283185307179586;
constexpr double sqrt2 = 1.4142135623731;
constexpr double minBandwidthHz = 0.0001;
}  // namespace

ClockDLL::ClockDLL(int samplesPerPeriod, double sampleRate, double bandwidthHz)
    : samplesPerPeriod_(std::max(static_cast<double>(samplesPerPeriod), 1.0)),
      bandwidthHz_(std::max(bandwidthHz, minBandwidthHz)),
      nominalSampleRate_(std::max(sampleRate, 1.0))
{
    setCoefficients();
    e2 = nominalPeriod();
}

void ClockDLL::setCoefficients()
{
    // At 1 Hz with 480 samples at 48000 Hz, omega is about 0.0628, giving b about 0.089 and c
    // about 0.0039.
    const double omega = twoPi * bandwidthHz_ * samplesPerPeriod_ / nominalSampleRate_;
    b = sqrt2 * omega;
    c = omega * omega;
}

void ClockDLL::reset(double time)
{
    e2 = nominalPeriod();
    t0 = time;
    t1 = time + e2;
    seeded_ = true;
}

void ClockDLL::reconfigure(int samplesPerPeriod, double sampleRate, std::optional<double> bandwidthHz, double time)
{
    samplesPerPeriod_ = std::max(static_cast<double>(samplesPerPeriod), 1.0);
    nominalSampleRate_ = std::max(sampleRate, 1.0);
    // Without a new bandwidth the current one stays, but the learned period is still discarded by
    // reset().
    if (bandwidthHz)
        bandwidthHz_ = std::max(*bandwidthHz, minBandwidthHz);
    setCoefficients();
    reset(time);
}

double ClockDLL::update(double time)
{
    if (!seeded_) {
        reset(time);
    } else {
        const double error = time - t1;
        t0 = t1;
        // Uses e2 before its own correction below, so this order matters.
        t1 = t1 + b * error + e2;
        e2 = e2 + c * error;
        // A very early timestamp can push the period to zero or below; the estimate then restarts
        // from nominal.
        if (e2 <= 0)
            e2 = nominalPeriod();
    }
    return measuredSampleRate();
}

double ClockDLL::rateForPeriod(double samplesPerPeriod, double nominalSampleRate, double period)
{
    return period > 0 ? samplesPerPeriod / period : nominalSampleRate;
}

double ClockDLL::driftPpmForRate(double measuredRate, double nominalSampleRate)
{
    // For example, 48004.8 measured against 48000 gives 100 ppm.
    return nominalSampleRate > 0 ? (measuredRate - nominalSampleRate) / nominalSampleRate * 1'000'000.0 : 0.0;
}

double ClockDLL::measuredSampleRate() const
{
    return rateForPeriod(samplesPerPeriod_, nominalSampleRate_, e2);
}

double ClockDLL::driftPpm() const
{
    return driftPpmForRate(measuredSampleRate(), nominalSampleRate_);
}

}  // namespace rudodivo
