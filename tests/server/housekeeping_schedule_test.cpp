#include "server/housekeeping_schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace rudodivo {
namespace housekeeping_schedule_test_cases {

using Tasks = HousekeepingSchedule::Tasks;

TEST(HousekeepingSchedule, SweepsEveryFifthPassAndReapsEveryTwentyFifth)
{
    struct Case {
        uint64_t pass;
        Tasks tasks;
    };
    const Case cases[] = {
        {1, {true, false, false}},  {4, {true, false, false}},  {5, {true, true, false}},
        {10, {true, true, false}},  {24, {true, false, false}}, {25, {true, true, true}},
        {26, {true, false, false}}, {50, {true, true, true}},   {55, {true, true, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HousekeepingSchedule::tasksOf(c.pass), c.tasks) << "pass " << c.pass;
}

TEST(HousekeepingSchedule, SavesTheKnownHostsEveryFifteenSecondsAndNotesLiveHostsEveryFiveMinutes)
{
    struct Case {
        uint64_t pass;
        Tasks tasks;
    };
    const Case cases[] = {
        {74, {true, false, false, false, false}}, {75, {true, true, true, false, true}},
        {150, {true, true, true, false, true}},   {1499, {true, false, false, false, false}},
        {1500, {true, true, true, true, true}},   {3000, {true, true, true, true, true}},
        {3075, {true, true, true, false, true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HousekeepingSchedule::tasksOf(c.pass), c.tasks) << "pass " << c.pass;
}

TEST(HousekeepingSchedule, AKeepaliveIsDueFromTenTicksWithoutDownlinkAudio)
{
    struct Case {
        const char* what;
        std::optional<uint64_t> lastDownlink;
        uint64_t lastPublished;
        bool due;
    };
    const Case cases[] = {
        {"never given audio", std::nullopt, 500, true},
        {"audio on the newest tick", 500, 500, false},
        {"9 ticks behind", 491, 500, false},
        {"10 ticks behind", 490, 500, true},
        {"ahead of the published tick (the tick runs ahead)", 501, 500, true},
    };
    for (const Case& c : cases) {
        std::unordered_map<uint64_t, uint64_t> last;
        if (c.lastDownlink)
            last[7] = *c.lastDownlink;
        const std::vector<uint64_t> ids{7};
        std::vector<uint64_t> due;
        HousekeepingSchedule::keepalivesDue(ids, last, c.lastPublished, due);
        EXPECT_EQ(due, c.due ? std::vector<uint64_t>{7} : std::vector<uint64_t>{}) << c.what;
    }
}

TEST(HousekeepingSchedule, EntriesOfEndedSessionsAreDroppedWhateverTheOrderOfTheSessions)
{
    struct Case {
        const char* what;
        std::vector<uint64_t> ids;
    };
    const Case cases[] = {
        {"ascending, as the dispatcher lists them", {1, 2, 4}},
        {"in another order", {4, 1, 2}},
        {"with a repeat", {2, 4, 1, 4}},
    };
    for (const Case& c : cases) {
        std::unordered_map<uint64_t, uint64_t> last{{1, 100}, {2, 95}, {3, 100}};
        // The list is cleared first: what it held before does not stay.
        std::vector<uint64_t> due{8};
        HousekeepingSchedule::keepalivesDue(c.ids, last, 105, due);
        EXPECT_EQ(due, (std::vector<uint64_t>{2, 4})) << c.what;
        EXPECT_EQ(last, (std::unordered_map<uint64_t, uint64_t>{{1, 100}, {2, 95}})) << c.what;
    }
}

}  // namespace housekeeping_schedule_test_cases
}  // namespace rudodivo
