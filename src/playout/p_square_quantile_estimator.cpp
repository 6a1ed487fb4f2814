/*
 * Follows one quantile by moving five marker heights along their ranks instead of keeping the
 * samples. observe collects the first five values and sorts them into the markers; after that it
 * shifts ranks and adjusts the three inner heights. estimate reads the middle marker, or ranks the
 * collected values while there are fewer than five. reset goes back to collecting and keeps the
 * target quantile.
 */
#include "playout/p_square_quantile_estimator.h"

#include <algorithm>
#include <cmath>

namespace rudodivo {

namespace {
constexpr size_t markers = 5;
}  // namespace

PSquareQuantileEstimator::PSquareQuantileEstimator(double quantile) : targetQuantile(std::clamp(quantile, 0.001, 0.999))
{
    const double p = targetQuantile;
    increments = {0, p / 2, p, (1 + p) / 2, 1};
    initBuffer.reserve(markers);
    resetMarkers();
}

void PSquareQuantileEstimator::resetMarkers()
{
    const double p = targetQuantile;
    heights = {0, 0, 0, 0, 0};
    positions = {1, 2, 3, 4, 5};
    // Ideal ranks among five samples: for p = 0.95 they are 1, 2.9, 4.8, 4.9 and 5.
    desiredPositions = {1, 1 + 2 * p, 1 + 4 * p, 3 + 2 * p, 5};
}

void PSquareQuantileEstimator::observe(double x)
{
    sampleCount += 1;
    if (!initialized) {
        initBuffer.push_back(x);
        if (initBuffer.size() == markers) {
            std::sort(initBuffer.begin(), initBuffer.end());
            std::copy(initBuffer.begin(), initBuffer.end(), heights.begin());
            positions = {1, 2, 3, 4, 5};
            initialized = true;
            initBuffer.clear();
        }
        return;
    }
    auto& h = heights;
    auto& n = positions;
    size_t k;
    if (x < h[0]) {
        h[0] = x;
        k = 1;
    } else if (x < h[1]) {
        k = 1;
    } else if (x < h[2]) {
        k = 2;
    } else if (x < h[3]) {
        k = 3;
    } else {
        k = 4;
        if (x > h[4])
            h[4] = x;
    }
    // Markers above the new value gain one rank. k is at least 1, so the lowest stays at rank 1
    // while the top one equals sampleCount.
    for (size_t i = k; i < markers; ++i)
        n[i] += 1;
    for (size_t i = 0; i < markers; ++i)
        desiredPositions[i] += increments[i];

    for (size_t i = 1; i <= 3; ++i) {
        const double d = desiredPositions[i] - n[i];
        // A marker moves only into a gap wider than one rank, which keeps ranks distinct and the
        // divisors below nonzero.
        if ((d >= 1 && n[i + 1] - n[i] > 1) || (d <= -1 && n[i - 1] - n[i] < -1)) {
            const double s = d >= 0 ? 1.0 : -1.0;
            const double q = h[i] + s / (n[i + 1] - n[i - 1]) *
                                        ((n[i] - n[i - 1] + s) * (h[i + 1] - h[i]) / (n[i + 1] - n[i]) +
                                         (n[i + 1] - n[i] - s) * (h[i] - h[i - 1]) / (n[i] - n[i - 1]));
            // The parabolic guess must fall strictly between its neighbours; otherwise a linear
            // step towards one of them keeps the heights ordered.
            if (h[i - 1] < q && q < h[i + 1]) {
                h[i] = q;
            } else {
                const size_t j = s > 0 ? i + 1 : i - 1;
                h[i] = h[i] + s * (h[j] - h[i]) / (n[j] - n[i]);
            }
            n[i] += s;
        }
    }
}

double PSquareQuantileEstimator::estimate() const
{
    if (initialized)
        return heights[2];
    if (initBuffer.empty())
        return 0;
    // At most four values wait here: an insertion sort into a fixed array.
    std::array<double, markers> sorted{};
    const size_t count = std::min(initBuffer.size(), markers);
    for (size_t i = 0; i < count; ++i) {
        size_t j = i;
        for (; j > 0 && sorted[j - 1] > initBuffer[i]; --j)
            sorted[j] = sorted[j - 1];
        sorted[j] = initBuffer[i];
    }
    // With four values and quantile 0.95, 2.85 rounds to index 3, the largest.
    const double wanted = std::round(targetQuantile * static_cast<double>(count - 1));  // halves away from zero
    const size_t index = std::min(count - 1, static_cast<size_t>(std::max(0.0, wanted)));
    return sorted[index];
}

void PSquareQuantileEstimator::reset()
{
    initBuffer.clear();
    initialized = false;
    sampleCount = 0;
    resetMarkers();
}

}  // namespace rudodivo
