#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fec/fec_group_assembler.h"
#include "fec/fec_group_encoder.h"
#include "fec/fec_profile.h"
#include "fec_shape_print.h"
#include "support/sanitized_build.h"

namespace rudodivo {

namespace {

constexpr bool sanitized = testing::sanitizedBuild;

// Under the sanitizers the same simulation runs on fewer groups.
constexpr int groupsPerProfile = sanitized ? 8000 : 40000;

using Bytes = std::vector<uint8_t>;

// One packet on its way: a data member or a parity payload of a group.
struct Arrival {
    bool isParity = false;
    size_t index = 0;
};

// Sends a stream of groups through the encoder, loses packets at random
// (independent losses plus occasional bursts), delivers the rest of each group
// in a shuffled order, and checks the receiving window after every group:
// each group that lost no more than m of its k + m packets is complete and
// byte-exact, and nothing in the window ever differs from what was sent.
class LossSimulationTest : public ::testing::TestWithParam<FECProfile::Shape> {};

TEST_P(LossSimulationTest, EveryGroupWithAtMostMLossesIsRestored)
{
    const auto [k, m] = GetParam();
    auto encoder = FECGroupEncoder::make(PacketType::audioFrame, k, m);
    ASSERT_TRUE(encoder);
    FECGroupAssembler assembler(PacketType::audioFrame);
    std::mt19937 random(static_cast<uint32_t>(1000 * k + m));
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(1, 160);
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    const auto n = static_cast<size_t>(k + m);
    std::vector<Bytes> sent(static_cast<size_t>(k));
    std::vector<Arrival> arrivals;
    int restorable = 0;
    int restored = 0;
    int beyondRepair = 0;
    int repaired = 0;
    uint64_t sequence = 0;
    bool burst = false;
    for (int group = 0; group < groupsPerProfile; ++group) {
        const uint64_t base = sequence;
        std::vector<FECParityPayload> parity;
        for (int i = 0; i < k; ++i) {
            Bytes& payload = sent[static_cast<size_t>(i)];
            payload.resize(static_cast<size_t>(length(random)));
            for (uint8_t& b : payload)
                b = static_cast<uint8_t>(byte(random));
            parity = encoder->absorb(sequence++, payload, i % 2 == 0);
        }
        ASSERT_EQ(parity.size(), static_cast<size_t>(m));

        arrivals.clear();
        size_t lost = 0;
        for (size_t i = 0; i < n; ++i) {
            // Gilbert-style channel: 8 % loss, with bursts entered 1 % of the time.
            burst = burst ? unit(random) < 0.6 : unit(random) < 0.01;
            if (burst || unit(random) < 0.08) {
                ++lost;
                continue;
            }
            arrivals.push_back({i >= static_cast<size_t>(k), i >= static_cast<size_t>(k) ? i - k : i});
        }
        std::shuffle(arrivals.begin(), arrivals.end(), random);
        for (const Arrival& a : arrivals) {
            if (a.isParity) {
                assembler.ingest(parity[a.index]);
            } else {
                assembler.noteReceived(base + a.index, sent[a.index], a.index % 2 == 0, false);
            }
        }

        bool complete = true;
        for (size_t i = 0; i < static_cast<size_t>(k); ++i) {
            const auto held = assembler.payloadInWindow(base + i);
            if (!held) {
                complete = false;
                continue;
            }
            ASSERT_TRUE(std::equal(held->begin(), held->end(), sent[i].begin(), sent[i].end()))
                << "group " << group << " member " << i;
            ASSERT_EQ(assembler.entryInWindow(base + i)->keyed, i % 2 == 0);
        }
        if (lost <= static_cast<size_t>(m)) {
            ++restorable;
            ASSERT_TRUE(complete) << "group " << group << " lost " << lost;
            ++restored;
            if (lost > 0)
                ++repaired;
        } else {
            ++beyondRepair;
        }
    }
    EXPECT_EQ(restored, restorable);
    // The channel must actually have exercised repair and overload.
    EXPECT_GT(beyondRepair, 0);
    EXPECT_GT(repaired, groupsPerProfile / 5);
    EXPECT_GT(restorable, groupsPerProfile / 2);
}

INSTANTIATE_TEST_SUITE_P(Profiles, LossSimulationTest,
                         ::testing::Values(FECProfile::voice, FECProfile::voiceDownlink, FECProfile::feed),
                         [](const auto& info) {
                             return "k" + std::to_string(info.param.k) + "m" + std::to_string(info.param.m);
                         });

}  // namespace
}  // namespace rudodivo
