// A sender's frame flagged silent is left unwritten: whatever an earlier tick
// wrote there must not reach any mix, feed or echo.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mix/routing_matrix.h"
#include "mix_test_support.h"

namespace rudodivo {
namespace {

using namespace mixtest;

struct SilentFrameCase {
    const char* name;
    bool echo;  // anna hears herself rather than bert hearing her
};

class SilentFrameTest : public ::testing::TestWithParam<SilentFrameCase> {
protected:
    PartyLine line;
    std::vector<std::string> names{"anna", "bert"};
    RoutingMatrix matrix{snapshotWithFeeds(), false};

    RoutingSnapshot snapshotWithFeeds() const
    {
        RoutingSnapshot s = line.snapshot(names);
        s.hostedFeeds[2] = RoutingSnapshot::HostedFeedSpec(HostedSource("anna", line.a), 1.0f);
        s.hostedFeeds[3] = RoutingSnapshot::HostedFeedSpec(HostedSource("anna", line.a), 0.5f);
        return s;
    }

    // One tick with anna keyed on A: her frame written with `value`, or
    // flagged silent when `value` is negative.
    void tick(float value)
    {
        const int anna = matrix.userSlot("anna");
        const int bert = matrix.userSlot("bert");
        matrix.beginTickInput();
        if (value < 0.0f) {
            matrix.setSilentFrame(anna);
        } else {
            std::fill_n(matrix.senderFrame(anna), 960, value);
        }
        matrix.setSilentFrame(bert);
        matrix.setKeyed(anna);
        matrix.mixTick();
    }

    // Sample 480 of the listener's mix, -1 without one.
    float heard(const std::string& listener) const
    {
        const int slot = *matrix.findUserSlot(listener);
        for (const auto& mix : matrix.listenerMixes()) {
            if (mix.userSlot == slot) {
                return mix.samples[480];
            }
        }
        return -1.0f;
    }
};

const SilentFrameCase silentFrameCases[] = {
    {"listener", false},
    {"echo", true},
};

TEST_P(SilentFrameTest, AFrameWrittenBeforeIsNotHeardOnceSilent)
{
    for (const std::string& name : names) {
        matrix.userJoined(name);
    }
    matrix.setTalkSlots("anna", slotA);
    const std::string listener = GetParam().echo ? "anna" : "bert";
    if (GetParam().echo) {
        matrix.setListenSlots("anna", 0);
        matrix.setEchoBack("anna", true);
    }
    tick(0.25f);
    EXPECT_EQ(heard(listener), 0.25f);
    EXPECT_EQ(matrix.hostedFeedFrames().at(2)[480], 0.25f);
    EXPECT_EQ(matrix.hostedFeedFrames().at(3)[480], 0.125f);

    tick(-1.0f);
    EXPECT_EQ(heard(listener), 0.0f);
    const auto feeds = matrix.hostedFeedFrames();
    EXPECT_EQ(std::count(feeds.at(2).begin(), feeds.at(2).end(), 0.0f), 960);
    EXPECT_EQ(std::count(feeds.at(3).begin(), feeds.at(3).end(), 0.0f), 960);
}

INSTANTIATE_TEST_SUITE_P(Readers, SilentFrameTest, ::testing::ValuesIn(silentFrameCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rudodivo
