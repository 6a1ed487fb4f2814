#pragma once

#include <optional>

namespace rudodivo {

// Second-order delay-locked loop over the arrival times of a stream with a
// fixed period; estimates the sender's period and so its sample rate.
struct ClockDLL {
    ClockDLL(int samplesPerPeriod, double sampleRate, double bandwidthHz);

    void reset(double time);
    void reconfigure(int samplesPerPeriod, double sampleRate, std::optional<double> bandwidthHz, double time);
    // Returns the measured sample rate.
    double update(double time);

    double measuredSampleRate() const;
    double driftPpm() const;
    double nominalSampleRate() const { return nominalSampleRate_; }
    double lastTimeSeconds() const { return t0; }
    double periodSeconds() const { return e2; }
    double samplesPerPeriod() const { return samplesPerPeriod_; }
    double bandwidthHz() const { return bandwidthHz_; }
    bool seeded() const { return seeded_; }

    // Rate and drift a loop of this shape reports for a given period estimate.
    static double rateForPeriod(double samplesPerPeriod, double nominalSampleRate, double period);
    static double driftPpmForRate(double measuredRate, double nominalSampleRate);

private:
    void setCoefficients();
    double nominalPeriod() const { return samplesPerPeriod_ / nominalSampleRate_; }

    double samplesPerPeriod_;
    double bandwidthHz_;
    double nominalSampleRate_;
    double b = 0;
    double c = 0;
    double e2 = 0;
    double t1 = 0;
    double t0 = 0;
    bool seeded_ = false;
};

}  // namespace rudodivo
