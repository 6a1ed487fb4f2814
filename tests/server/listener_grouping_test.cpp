#include "server/listener_grouping.h"

#include <gtest/gtest.h>

#include <vector>

namespace rudodivo {
namespace {

using Listener = ListenerGrouping::Listener;

std::vector<float> frameOf(float value)
{
    return std::vector<float>(960, value);
}

std::vector<std::vector<size_t>> membersOf(const ListenerGrouping::Result& result)
{
    std::vector<std::vector<size_t>> members;
    for (const auto& group : result.groups)
        members.push_back(group.members);
    return members;
}

TEST(ListenerGroupingTest, EqualSignaturesShareAGroupWithoutComparingSamples)
{
    const auto a = frameOf(0.1f);
    const auto b = frameOf(0.2f);
    const auto c = frameOf(0.3f);
    const std::vector<Listener> listeners{{a.data(), 42}, {c.data(), 7}, {b.data(), 42}};
    ListenerGrouping grouping;
    const auto result = grouping.group(listeners, false);
    EXPECT_EQ(membersOf(result), (std::vector<std::vector<size_t>>{{0, 2}, {1}}));
    EXPECT_EQ(result.signatureMismatches, 0);
    EXPECT_EQ(result.groups[0].mix, a.data());
}

TEST(ListenerGroupingTest, WithTelemetryASignatureMismatchIsCounted)
{
    const auto a = frameOf(0.1f);
    const auto b = frameOf(0.2f);
    const auto aCopy = frameOf(0.1f);
    const std::vector<Listener> listeners{{a.data(), 42}, {aCopy.data(), 42}, {b.data(), 42}};
    ListenerGrouping grouping;
    const auto result = grouping.group(listeners, true);
    EXPECT_EQ(membersOf(result), (std::vector<std::vector<size_t>>{{0, 1, 2}}));
    EXPECT_EQ(result.signatureMismatches, 1);
    EXPECT_EQ(result.firstMismatch, 2u);
    EXPECT_EQ(result.firstMismatchRepresentative, 0u);
}

TEST(ListenerGroupingTest, AListenerWithoutAMixThisTickJoinsNoGroup)
{
    const auto a = frameOf(0.1f);
    const std::vector<Listener> listeners{{a.data(), 42}, {nullptr, 42}, {a.data(), 42}};
    ListenerGrouping grouping;
    const auto result = grouping.group(listeners, true);
    EXPECT_EQ(membersOf(result), (std::vector<std::vector<size_t>>{{0, 2}}));
    EXPECT_EQ(result.signatureMismatches, 0);
}

TEST(ListenerGroupingTest, RegroupingReusesItsStorage)
{
    const auto a = frameOf(0.1f);
    const auto b = frameOf(0.2f);
    const std::vector<Listener> listeners{{a.data(), 1}, {b.data(), 2}, {a.data(), 1}};
    ListenerGrouping grouping;
    for (int tick = 0; tick < 3; ++tick) {
        const auto result = grouping.group(listeners, false);
        EXPECT_EQ(membersOf(result), (std::vector<std::vector<size_t>>{{0, 2}, {1}}));
    }
}

}  // namespace
}  // namespace rudodivo
