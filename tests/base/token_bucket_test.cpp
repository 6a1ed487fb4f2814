#include "base/token_bucket.h"

#include <gtest/gtest.h>

namespace rudodivo {
namespace {

// How many of `asks` requests, `step` seconds apart from 0 on, a new bucket
// of `perSecond` and `depth` admits. The steps are binary fractions, so the
// sums are exact.
int admitted(double perSecond, double depth, int asks, double step)
{
    TokenBucket bucket;
    int taken = 0;
    for (int i = 0; i < asks; ++i)
        taken += bucket.tryTake(i * step, perSecond, depth) ? 1 : 0;
    return taken;
}

struct BucketCase {
    const char* name;
    double perSecond;
    double depth;
    int asks;
    double step;
    int admitted;
};

const BucketCase bucketCases[] = {
    // A new bucket is full: its depth at once, nothing more.
    {"ANewBucketAdmitsItsDepthAtOnce", 16, 10, 50, 0, 10},
    // 641 asks 1/64 s apart span 10 s: the depth, then 16 a second.
    {"ThenItsRate", 16, 10, 641, 1.0 / 64, 170},
    // Asks every 1/4 s over 2 s at half a token a second: the first, then
    // one at 2 s.
    {"ARateBelowOneAdmitsAfterItsInterval", 0.5, 1, 9, 0.25, 2},
    {"AZeroRateNeverRefills", 0, 3, 100, 1, 3},
};

class TokenBucketCases : public ::testing::TestWithParam<BucketCase> {};

TEST_P(TokenBucketCases, Admit)
{
    const BucketCase& c = GetParam();
    EXPECT_EQ(admitted(c.perSecond, c.depth, c.asks, c.step), c.admitted);
}

INSTANTIATE_TEST_SUITE_P(Cases, TokenBucketCases, ::testing::ValuesIn(bucketCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TokenBucket, ARateLoweredMidwayFillsAtTheNewRate)
{
    TokenBucket bucket;
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(bucket.tryTake(0, 100, 4));
    EXPECT_FALSE(bucket.hasToken(0, 100, 4));
    // Half a second at 2 a second: one token.
    EXPECT_TRUE(bucket.tryTake(0.5, 2, 4));
    EXPECT_FALSE(bucket.hasToken(0.5, 2, 4));
}

TEST(TokenBucket, AClockThatStepsBackAddsNothing)
{
    TokenBucket bucket;
    EXPECT_TRUE(bucket.tryTake(10, 1, 1));
    EXPECT_FALSE(bucket.hasToken(5, 1, 1));
    EXPECT_FALSE(bucket.hasToken(10.5, 1, 1));
    EXPECT_TRUE(bucket.hasToken(11, 1, 1));
}

TEST(TokenBucket, IsFullOnlyAtItsDepth)
{
    TokenBucket bucket;
    EXPECT_TRUE(bucket.isFull(0, 1, 2));
    bucket.tryTake(0, 1, 2);
    EXPECT_FALSE(bucket.isFull(0.5, 1, 2));
    EXPECT_TRUE(bucket.isFull(1, 1, 2));
}

TEST(TokenBucket, ABucketMadeHoldingAFractionFillsFromThere)
{
    // A quarter of a token at 10 s, filling at half a token a second: one
    // whole token at 11.5 s, not before.
    TokenBucket bucket = TokenBucket::holding(0.25, 10);
    EXPECT_FALSE(bucket.hasToken(11.25, 0.5, 4));
    EXPECT_TRUE(bucket.tryTake(11.5, 0.5, 4));
    EXPECT_DOUBLE_EQ(bucket.tokens(11.5, 0.5, 4), 0);
}

}  // namespace
}  // namespace rudodivo
