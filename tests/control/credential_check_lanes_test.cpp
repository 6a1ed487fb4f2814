#include "control/credential_check_lanes.h"

#include <gtest/gtest.h>

#include <string>

namespace rudodivo {
namespace {

TEST(CredentialCheckLanes, KnownHostsChecksAreTakenFirstEachLaneInTheOrderItCame)
{
    CredentialCheckLanes lanes;
    std::string ran;
    const auto check = [&](char name) { return [&ran, name] { ran += name; }; };
    lanes.put(false, check('a'));
    lanes.put(false, check('b'));
    lanes.put(true, check('K'));
    lanes.put(false, check('c'));
    lanes.put(true, check('L'));
    while (const auto next = lanes.take()) {
        next();
    }
    EXPECT_EQ(ran, "KLabc");
}

TEST(CredentialCheckLanes, AStrangersCheckIsTakenWhenNoKnownHostsWaitsAndNothingWhenNoneWaits)
{
    CredentialCheckLanes lanes;
    EXPECT_FALSE(lanes.take());
    std::string ran;
    lanes.put(false, [&] { ran += 's'; });
    const auto first = lanes.take();
    ASSERT_TRUE(first);
    first();
    lanes.put(true, [&] { ran += 'K'; });
    const auto second = lanes.take();
    ASSERT_TRUE(second);
    second();
    EXPECT_EQ(ran, "sK");
    EXPECT_FALSE(lanes.take());
}

}  // namespace
}  // namespace rudodivo
