/*
 * Checks that usableProcessors follows the calling thread's affinity mask at each call, by reading
 * it before, during and after a scope that narrows the mask to one processor.
 */
#include "server/usable_processors.h"

#include <gtest/gtest.h>
#include <sched.h>

namespace rudodivo {
namespace {

// Pins the calling thread to its first allowed processor for the test's
// span and gives the old affinity back.
class PinnedToOneProcessor {
public:
    PinnedToOneProcessor()
    {
        // Cleared first so that before() counts 0 if the mask cannot be read.
        CPU_ZERO(&before_);
        saved_ = sched_getaffinity(0, sizeof before_, &before_) == 0;
        if (!saved_)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &before_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~PinnedToOneProcessor()
    {
        // Without a saved mask there is nothing to give back, and setting an empty one would fail.
        if (saved_)
            sched_setaffinity(0, sizeof before_, &before_);
    }
    bool pinned() const { return pinned_; }
    int before() const { return CPU_COUNT(&before_); }

private:
    cpu_set_t before_;
    bool saved_ = false;
    bool pinned_ = false;
};

TEST(UsableProcessorsTest, CountsTheProcessorsOfTheAffinityNotTheMachines)
{
    // Must be read before pinning, as it is the reference for both later comparisons.
    const int all = usableProcessors();
    EXPECT_GE(all, 1);
    {
        const PinnedToOneProcessor pinned;
        ASSERT_TRUE(pinned.pinned());
        EXPECT_EQ(pinned.before(), all);
        EXPECT_EQ(usableProcessors(), 1);
    }
    // The inner scope has ended, so the destructor has already restored the mask.
    EXPECT_EQ(usableProcessors(), all);
}

}  // namespace
}  // namespace rudodivo
