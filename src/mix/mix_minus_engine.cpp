/*
 * Builds one shared sum of the talkers and derives each listener's output from a copy of it, so
 * the cost of summing does not grow with the number of listeners. The vectors returned are
 * independent of the inputs.
 */
#include "mix/mix_minus_engine.h"

#include <stdexcept>

#include "mix/dsp_constants.h"
#include "mix/mix_kernels.h"

namespace rudodivo {

std::unordered_map<std::string, std::vector<float>>
MixMinusEngine::mix(const std::vector<MixInput>& inputs, const std::vector<std::string>& forListeners) const
{
    constexpr auto frame = static_cast<std::size_t>(DSPConstants::samplesPerFrame);
    for (const MixInput& input : inputs) {
        if (input.samples.size() != frame) {
            throw std::invalid_argument("mix input of " + input.userID + " does not hold one 960-sample frame");
        }
    }
    std::vector<float> bus(frame, 0.0f);
    for (const MixInput& input : inputs) {
        if (!input.isSilent) {
            mixkernels::accumulate(bus.data(), input.samples.data());
        }
    }
    std::unordered_map<std::string, std::vector<float>> result;
    result.reserve(forListeners.size());
    for (const std::string& listener : forListeners) {
        std::vector<float> out(bus);
        for (const MixInput& input : inputs) {
            // A silent frame was never added, so it must not be subtracted either.
            if (!input.isSilent && input.userID == listener) {
                mixkernels::subtract(out.data(), input.samples.data());
                break;
            }
        }
        // Limiting comes after the subtraction: with talkers at 0.6 and 0.5 the sum is 1.1, and
        // the first must hear 0.5, not 0.89 - 0.6.
        mixkernels::hardLimit(out.data());
        result[listener] = std::move(out);
    }
    return result;
}

}  // namespace rudodivo
