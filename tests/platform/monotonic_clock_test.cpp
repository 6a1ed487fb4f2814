/*
 * Reads the clock 10000 times in a row and requires that no reading is below the one before; equal
 * readings pass.
 */
#include "platform/monotonic_clock.h"

#include <gtest/gtest.h>

namespace rudodivo {
namespace {

TEST(MonotonicClock, NeverGoesBackwards)
{
    uint64_t last = monotonicNanoseconds();
    for (int i = 0; i < 10000; ++i) {
        const uint64_t now = monotonicNanoseconds();
        ASSERT_GE(now, last);
        last = now;
    }
}

}  // namespace
}  // namespace rudodivo
