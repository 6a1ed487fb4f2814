/*
 * Defines four frame grades with fixed values stored in one byte.
 */
#pragma once

#include <cstdint>

namespace rudodivo {

enum class FrameQuality : uint8_t {
    stream = 0,
    recovered = 1,
    rebuilt = 2,
    guess = 3,
};

}  // namespace rudodivo
