#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace rudodivo {

// Streaming quantile estimate with five markers (P-square algorithm), in
// constant memory after the first five observations.
struct PSquareQuantileEstimator {
    explicit PSquareQuantileEstimator(double quantile);

    void observe(double x);
    double estimate() const;
    void reset();

    double targetQuantile;
    std::array<double, 5> heights{};
    std::array<double, 5> positions{};
    std::array<double, 5> desiredPositions{};
    std::array<double, 5> increments{};
    std::vector<double> initBuffer;
    bool initialized = false;
    int64_t sampleCount = 0;

private:
    void resetMarkers();
};

}  // namespace rudodivo
