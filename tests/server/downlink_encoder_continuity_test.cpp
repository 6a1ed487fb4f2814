#include "server/downlink_encoder_continuity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace rudodivo {
namespace {

using Groups = std::vector<std::vector<uint64_t>>;

// Runs resolve as the encode thread does, treats every branch as encoded and
// its first packet as sealed, and records how each stream came to be.
class ContinuityDriver {
public:
    struct Outcome {
        int branches = 0;
        int fresh = 0;
        int forks = 0;
        // Per session: the stream serving it and whether its packet starts
        // a stream.
        std::map<uint64_t, const DownlinkEncoderStream*> stream;
        std::map<uint64_t, bool> startsStream;
    };

    Outcome tick(uint64_t tick, const Groups& groups)
    {
        std::vector<std::span<const uint64_t>> spans(groups.begin(), groups.end());
        Outcome outcome;
        const auto branches = continuity.resolve(
            spans, tick,
            [&]() -> std::optional<OpusEncoder> {
                if (failMake)
                    return std::nullopt;
                ++outcome.fresh;
                return makeDownlinkEncoder();
            },
            [&](const OpusEncoder& encoder) -> std::optional<OpusEncoder> {
                ++outcome.forks;
                return encoder.copyState();
            });
        outcome.branches = static_cast<int>(branches.size());
        for (const auto& branch : branches) {
            for (size_t i = 0; i < branch.sessions.size(); ++i) {
                const uint64_t session = branch.sessions[i];
                outcome.stream[session] = branch.stream.get();
                outcome.startsStream[session] = branch.stream->startsStream || i >= branch.firstJoiner;
            }
            continuity.encoded(branch, tick);
            branch.stream->startsStream = false;  // its first packet was sealed
        }
        return outcome;
    }

    DownlinkEncoderContinuity continuity;
    bool failMake = false;
};

// The continuity rules as a table: the mixes listeners heard on earlier
// ticks, the mixes of this tick, and how this tick's branches came to be.
struct ContinuityCase {
    const char* name;
    std::vector<std::pair<uint64_t, Groups>> before;  // (tick, groups) in order
    uint64_t tick;
    Groups groups;
    int branches;
    int fresh;
    int forks;
    // Sessions served by the very stream that served them last.
    std::vector<uint64_t> sameStream;
    // Sessions whose packet this tick carries the stream-start flag.
    std::vector<uint64_t> startsStream;
};

std::ostream& operator<<(std::ostream& out, const ContinuityCase& c)
{
    return out << c.name;
}

class DownlinkEncoderContinuityTable : public ::testing::TestWithParam<ContinuityCase> {};

TEST_P(DownlinkEncoderContinuityTable, BranchesComeFromTheRightStreams)
{
    const ContinuityCase& c = GetParam();
    ContinuityDriver driver;
    std::map<uint64_t, const DownlinkEncoderStream*> last;
    for (const auto& [tick, groups] : c.before) {
        for (const auto& [session, stream] : driver.tick(tick, groups).stream)
            last[session] = stream;
    }
    const auto now = driver.tick(c.tick, c.groups);
    EXPECT_EQ(now.branches, c.branches);
    EXPECT_EQ(now.fresh, c.fresh);
    EXPECT_EQ(now.forks, c.forks);
    for (const auto& [session, stream] : now.stream) {
        const bool expectedSame = std::find(c.sameStream.begin(), c.sameStream.end(), session) != c.sameStream.end();
        EXPECT_EQ(last.contains(session) && last.at(session) == stream, expectedSame) << "session " << session;
        const bool expectedStart =
            std::find(c.startsStream.begin(), c.startsStream.end(), session) != c.startsStream.end();
        EXPECT_EQ(now.startsStream.at(session), expectedStart) << "session " << session;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DownlinkEncoderContinuityTable,
                         ::testing::Values(
                             // Three listeners of one mix: one branch, one encode, the same stream.
                             ContinuityCase{"steady", {{1, {{1, 2, 3}}}}, 2, {{1, 2, 3}}, 1, 0, 0, {1, 2, 3}, {}},
                             // A stream whose listeners split into two mixes is forked by
                             // copyState for both; neither branch keeps the old stream object.
                             ContinuityCase{"fork", {{1, {{1, 2}}}}, 2, {{1}, {2}}, 2, 0, 2, {}, {}},
                             // Two listeners fed by different streams start hearing one mix: two
                             // branches, each on its own stream, no stream-start flag.
                             ContinuityCase{"merge", {{1, {{1}, {2}}}}, 2, {{1, 2}}, 2, 0, 0, {1, 2}, {}},
                             // Back after 10 ticks without a packet: the same stream resumes.
                             ContinuityCase{"resume after 10", {{100, {{7}}}}, 110, {{7}}, 1, 0, 0, {7}, {}},
                             // Back after 11: a fresh encoder, flagged as a stream start.
                             ContinuityCase{"fresh after 11", {{100, {{7}}}}, 111, {{7}}, 1, 1, 0, {}, {7}},
                             // A newcomer beside a steady listener joins its stream, flagged.
                             ContinuityCase{"newcomer", {{1, {{1}}}}, 2, {{1, 9}}, 1, 0, 0, {1}, {9}},
                             // Back after 12 beside a steady listener: joins the listener's stream
                             // instead of a fresh encoder, flagged as a stream start.
                             ContinuityCase{
                                 "rejoin after 12", {{100, {{1, 7}}}, {105, {{1}}}}, 112, {{1, 7}}, 1, 0, 0, {1}, {7}},
                             // A newcomer whose mix nobody continues: a fresh, flagged stream.
                             ContinuityCase{"newcomer alone", {{1, {{1}}}}, 2, {{1}, {9}}, 2, 1, 0, {1}, {9}}),
                         [](const ::testing::TestParamInfo<ContinuityCase>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST(DownlinkEncoderContinuityTest, ThreeListenersOfOneMixKeepOneStreamAndOneEncode)
{
    ContinuityDriver driver;
    const auto first = driver.tick(1, {{1, 2, 3}});
    EXPECT_EQ(first.branches, 1);
    EXPECT_EQ(first.fresh, 1);
    EXPECT_TRUE(first.startsStream.at(1));

    const auto second = driver.tick(2, {{1, 2, 3}});
    EXPECT_EQ(second.branches, 1);
    EXPECT_EQ(second.fresh + second.forks, 0);
    EXPECT_EQ(second.stream.at(1), first.stream.at(1));
    EXPECT_EQ(second.stream.at(3), first.stream.at(1));
    EXPECT_FALSE(second.startsStream.at(2));
}

TEST(DownlinkEncoderContinuityTest, ListenersSigningInOneByOneShareOneEncode)
{
    ContinuityDriver driver;
    Groups groups{{}};
    int fresh = 0;
    for (uint64_t tick = 1; tick <= 6; ++tick) {
        groups[0].push_back(tick);  // listener `tick` signs in on tick `tick`
        const auto outcome = driver.tick(tick, groups);
        EXPECT_EQ(outcome.branches, 1) << "tick " << tick;
        EXPECT_TRUE(outcome.startsStream.at(tick)) << "tick " << tick;
        EXPECT_EQ(outcome.stream.at(tick), outcome.stream.at(1));
        fresh += outcome.fresh;
    }
    EXPECT_EQ(fresh, 1);
    const auto steady = driver.tick(7, groups);
    EXPECT_EQ(steady.branches, 1);
    for (uint64_t session = 1; session <= 6; ++session)
        EXPECT_FALSE(steady.startsStream.at(session)) << "session " << session;
}

TEST(DownlinkEncoderContinuityTest, ListenersFromTwoStreamsMergingIntoOneMixKeepTheirStreams)
{
    ContinuityDriver driver;
    const auto before = driver.tick(1, {{1}, {2}});
    const auto merged = driver.tick(2, {{1, 2}});
    EXPECT_EQ(merged.branches, 2);
    EXPECT_EQ(merged.fresh + merged.forks, 0);
    EXPECT_EQ(merged.stream.at(1), before.stream.at(1));
    EXPECT_EQ(merged.stream.at(2), before.stream.at(2));
    EXPECT_FALSE(merged.startsStream.at(1));
    EXPECT_FALSE(merged.startsStream.at(2));
}

TEST(DownlinkEncoderContinuityTest, AStreamSplitIntoTwoMixesIsForkedForBoth)
{
    ContinuityDriver driver;
    const auto before = driver.tick(1, {{1, 2}});
    const auto split = driver.tick(2, {{1}, {2}});
    EXPECT_EQ(split.branches, 2);
    EXPECT_EQ(split.forks, 2);
    EXPECT_EQ(split.fresh, 0);
    EXPECT_NE(split.stream.at(1), before.stream.at(1));
    EXPECT_NE(split.stream.at(2), before.stream.at(1));
    EXPECT_NE(split.stream.at(1), split.stream.at(2));
    EXPECT_FALSE(split.startsStream.at(1));  // copied from the sealed stream
}

TEST(DownlinkEncoderContinuityTest, AStreamHeldByAnAbsentListenerIsForkedForThePresentOne)
{
    ContinuityDriver driver;
    const auto before = driver.tick(1, {{1, 2}});
    const auto alone = driver.tick(2, {{1}});
    EXPECT_EQ(alone.forks, 1);
    EXPECT_NE(alone.stream.at(1), before.stream.at(1));
    // Listener 2 comes back to the stream it left.
    const auto back = driver.tick(3, {{1}, {2}});
    EXPECT_EQ(back.fresh + back.forks, 0);
    EXPECT_EQ(back.stream.at(2), before.stream.at(2));
    EXPECT_FALSE(back.startsStream.at(2));
}

struct GapCase {
    uint64_t returnTick;
    bool resumes;
};

class DownlinkEncoderGapTest : public ::testing::TestWithParam<GapCase> {};

TEST_P(DownlinkEncoderGapTest, AListenerResumesWithinTenTicksAndStartsAfresh)
{
    ContinuityDriver driver;
    const auto first = driver.tick(100, {{7}});
    const auto back = driver.tick(GetParam().returnTick, {{7}});
    EXPECT_EQ(back.stream.at(7) == first.stream.at(7), GetParam().resumes);
    EXPECT_EQ(back.startsStream.at(7), !GetParam().resumes);
    EXPECT_EQ(back.fresh, GetParam().resumes ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Gaps, DownlinkEncoderGapTest,
                         ::testing::Values(GapCase{101, true}, GapCase{110, true}, GapCase{111, false},
                                           GapCase{400, false}));

TEST(DownlinkEncoderContinuityTest, ReceiptsExpireAfter250Ticks)
{
    ContinuityDriver driver;
    driver.tick(1, {{1}});
    driver.tick(251, {{2}});
    EXPECT_NE(driver.continuity.receipt(1), nullptr);
    driver.tick(252, {{2}});
    EXPECT_EQ(driver.continuity.receipt(1), nullptr);
}

// Receipts of different ages each expire at their own tick, also after an
// earlier one has gone; a receipt renewed late outlives its first tick.
TEST(DownlinkEncoderContinuityTest, EachReceiptExpiresAt250TicksAfterItsLastPacket)
{
    ContinuityDriver driver;
    driver.tick(1, {{1, 4}});
    driver.tick(100, {{2}});
    driver.tick(200, {{3}});
    driver.tick(240, {{4}});
    struct Step {
        uint64_t tick;
        std::vector<uint64_t> kept;
        std::vector<uint64_t> dropped;
    };
    const std::vector<Step> steps = {
        {251, {1, 2, 3, 4}, {}}, {252, {2, 3, 4}, {1}}, {350, {2, 3, 4}, {1}}, {351, {3, 4}, {1, 2}},
        {450, {3, 4}, {1, 2}},   {451, {4}, {1, 2, 3}}, {490, {4}, {1, 2, 3}}, {491, {}, {1, 2, 3, 4}},
    };
    for (const Step& step : steps) {
        driver.tick(step.tick, {{9}});
        for (const uint64_t session : step.kept)
            EXPECT_NE(driver.continuity.receipt(session), nullptr) << "tick " << step.tick << " session " << session;
        for (const uint64_t session : step.dropped)
            EXPECT_EQ(driver.continuity.receipt(session), nullptr) << "tick " << step.tick << " session " << session;
    }
}

TEST(DownlinkEncoderContinuityTest, AFailedEncoderYieldsNoBranchAndTheNextTickStartsFresh)
{
    ContinuityDriver driver;
    driver.failMake = true;
    const auto failed = driver.tick(1, {{1, 2}});
    EXPECT_EQ(failed.branches, 0);
    EXPECT_EQ(driver.continuity.receipt(1), nullptr);
    driver.failMake = false;
    const auto next = driver.tick(2, {{1, 2}});
    EXPECT_EQ(next.branches, 1);
    EXPECT_TRUE(next.startsStream.at(1));
}

TEST(DownlinkEncoderContinuityTest, AForgottenSessionStartsAFreshStream)
{
    ContinuityDriver driver;
    const auto first = driver.tick(1, {{1}});
    driver.continuity.forget(1);
    const auto next = driver.tick(2, {{1}});
    EXPECT_EQ(next.fresh, 1);
    EXPECT_TRUE(next.startsStream.at(1));
    EXPECT_NE(next.stream.at(1), first.stream.at(1));
}

TEST(DownlinkEncoderContinuityTest, ForksContinueFromTheSameEncoderState)
{
    ContinuityDriver driver;
    driver.tick(1, {{1, 2}});
    const auto split = driver.tick(2, {{1}, {2}});
    std::vector<float> tone(960);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.25f * static_cast<float>((i % 48) < 24 ? 1 : -1);
    std::vector<uint8_t> a(1500), b(1500);
    auto* streamA = const_cast<DownlinkEncoderStream*>(split.stream.at(1));
    auto* streamB = const_cast<DownlinkEncoderStream*>(split.stream.at(2));
    const int na = streamA->encoder.encode(tone.data(), 960, a.data(), 1500);
    const int nb = streamB->encoder.encode(tone.data(), 960, b.data(), 1500);
    a.resize(static_cast<size_t>(na));
    b.resize(static_cast<size_t>(nb));
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace rudodivo
