#include "server/alert_rate_limiter.h"

#include <gtest/gtest.h>

namespace rudodivo {
namespace {

TEST(AlertRateLimiter, OnePairPassesAgainAfterFiveSecondsNotBefore)
{
    AlertRateLimiter limiter;
    EXPECT_TRUE(limiter.allow("anna", "bert", 0.0));
    EXPECT_FALSE(limiter.allow("anna", "bert", 4.9));
    EXPECT_TRUE(limiter.allow("anna", "bert", 5.0));
    // The refused call at 4.9 s did not move the window.
    EXPECT_FALSE(limiter.allow("anna", "bert", 9.9));
    EXPECT_TRUE(limiter.allow("anna", "bert", 10.0));
}

TEST(AlertRateLimiter, PairsAreDirectional)
{
    AlertRateLimiter limiter;
    EXPECT_TRUE(limiter.allow("anna", "bert", 1.0));
    EXPECT_TRUE(limiter.allow("bert", "anna", 1.1));
    EXPECT_TRUE(limiter.allow("anna", "cleo", 1.2));
    EXPECT_FALSE(limiter.allow("anna", "bert", 1.3));
}

TEST(AlertRateLimiter, OldPairsArePrunedOnceThereAreTwo)
{
    AlertRateLimiter limiter;
    limiter.allow("a", "b", 0.0);
    limiter.allow("c", "d", 1.0);
    EXPECT_EQ(limiter.entryCount(), 2u);
    // At 6.0 both entries are 5 s or more old: both go, the new one stays.
    limiter.allow("e", "f", 6.0);
    EXPECT_EQ(limiter.entryCount(), 1u);
}

}  // namespace
}  // namespace rudodivo
