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

TEST(ListenerGroupingTest, HashIsFnv1aOfTheSampleBytes)
{
    const auto silence = frameOf(0.0f);
    EXPECT_EQ(ListenerGrouping::hashMix(silence.data()), 0xdfb0bc639e24b783ULL);
}

TEST(ListenerGroupingTest, EqualSignaturesShareAGroupWithoutComparingSamples)
{
    const auto a = frameOf(0.1f);
    const auto b = frameOf(0.2f);
    const auto c = frameOf(0.3f);
    const std::vector<Listener> listeners{{a.data(), true, 42}, {c.data(), true, 7}, {b.data(), true, 42}};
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
    const std::vector<Listener> listeners{{a.data(), true, 42}, {aCopy.data(), true, 42}, {b.data(), true, 42}};
    ListenerGrouping grouping;
    const auto result = grouping.group(listeners, true);
    EXPECT_EQ(membersOf(result), (std::vector<std::vector<size_t>>{{0, 1, 2}}));
    EXPECT_EQ(result.signatureMismatches, 1);
    EXPECT_EQ(result.firstMismatch, 2u);
    EXPECT_EQ(result.firstMismatchRepresentative, 0u);
}

TEST(ListenerGroupingTest, WithoutSignatureOnlyIdenticalSamplesShareAGroup)
{
    const auto a = frameOf(0.1f);
    const auto aCopy = frameOf(0.1f);
    auto almost = frameOf(0.1f);
    almost[959] = 0.1000001f;
    const std::vector<Listener> listeners{{a.data()}, {nullptr}, {almost.data()}, {aCopy.data()}};
    ListenerGrouping grouping;
    const auto result = grouping.group(listeners, false);
    EXPECT_EQ(membersOf(result), (std::vector<std::vector<size_t>>{{0, 3}, {2}}));
}

TEST(ListenerGroupingTest, AKeyTakenByADifferentMixMovesOnToTheNextKey)
{
    const auto a = frameOf(0.1f);
    const auto b = frameOf(0.2f);
    const auto bCopy = frameOf(0.2f);
    // Listener 0's signature equals the hash of b: b's listeners collide
    // with a group whose samples differ and use the next key.
    const uint64_t key = ListenerGrouping::hashMix(b.data());
    const std::vector<Listener> listeners{{a.data(), true, key}, {b.data()}, {bCopy.data()}, {a.data(), true, key + 1}};
    ListenerGrouping grouping;
    const auto result = grouping.group(listeners, false);
    // The last listener's signature is the key b took: it joins b's group.
    EXPECT_EQ(membersOf(result), (std::vector<std::vector<size_t>>{{0}, {1, 2, 3}}));
}

TEST(ListenerGroupingTest, RegroupingReusesItsStorage)
{
    const auto a = frameOf(0.1f);
    const auto b = frameOf(0.2f);
    const std::vector<Listener> listeners{{a.data()}, {b.data()}, {a.data()}};
    ListenerGrouping grouping;
    for (int tick = 0; tick < 3; ++tick) {
        const auto result = grouping.group(listeners, false);
        EXPECT_EQ(membersOf(result), (std::vector<std::vector<size_t>>{{0, 2}, {1}}));
    }
}

}  // namespace
}  // namespace rudodivo
