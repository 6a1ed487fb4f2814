/*
 * Converts decibels to amplitude factors: -20 gives 0.1, 0 gives 1.
 */
#include "mix/dsp_constants.h"

#include <cmath>

namespace rudodivo {

float DSPConstants::linear(float fromDBFS)
{
    return std::pow(10.0f, fromDBFS / 20.0f);
}

}  // namespace rudodivo
