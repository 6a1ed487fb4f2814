/*
 * Checks a record that notes ticks by position in a session list and later folds them into a map
 * keyed by session id. restart() ties positions to a list and its version, stamp() writes a tick
 * at a position, and foldInto() carries the stamps over to the map. Positions have meaning only
 * together with the list of the latest restart.
 */
#include "server/downlink_tick_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace rudodivo {
namespace downlink_tick_record_test_cases {

using TickBySession = DownlinkTickRecord::TickBySession;

std::vector<Session> sessionsOf(const std::vector<uint64_t>& ids)
{
    std::vector<Session> sessions;
    for (const uint64_t id : ids)
        sessions.push_back(Session{id, "user-" + std::to_string(id), UserRole::guest, ""});
    return sessions;
}

TEST(DownlinkTickRecord, StampsReachTheMapByIndexOfTheSessionList)
{
    struct Stamp {
        size_t index;
        uint64_t tick;
    };
    struct Case {
        const char* what;
        std::vector<Stamp> stamps;
        TickBySession before;
        TickBySession after;
    };
    const Case cases[] = {
        {"nothing stamped", {}, {}, {}},
        {"each session once", {{0, 40}, {1, 41}, {2, 42}}, {}, {{901, 40}, {17, 41}, {5, 42}}},
        {"the newest stamp of a session", {{1, 40}, {1, 41}}, {}, {{17, 41}}},
        {"over older ticks in the map", {{2, 50}}, {{5, 30}, {901, 30}}, {{5, 50}, {901, 30}}},
        {"other sessions in the map kept", {{0, 60}}, {{77, 12}}, {{901, 60}, {77, 12}}},
    };
    // Fixes the positions: 0 is 901, 1 is 17 and 2 is 5. The stamp {2, 50} thus moves session 5
    // from 30 to 50 and leaves 901 at 30.
    const std::vector<Session> sessions = sessionsOf({901, 17, 5});
    for (const Case& c : cases) {
        DownlinkTickRecord record;
        TickBySession map = c.before;
        record.restart(3, sessions, map);
        for (const Stamp& stamp : c.stamps)
            record.stamp(stamp.index, stamp.tick);

        record.foldInto(map);
        EXPECT_EQ(map, c.after) << c.what;
        record.foldInto(map);
        EXPECT_EQ(map, c.after) << c.what << ", folded twice";
    }
}

TEST(DownlinkTickRecord, ANewSessionListKeepsTheStampsOfTheOldOne)
{
    DownlinkTickRecord record;
    TickBySession map;
    record.restart(1, sessionsOf({901, 17}), map);
    EXPECT_EQ(record.version(), std::optional<uint64_t>(1));
    record.stamp(0, 20);
    record.stamp(1, 21);

    // 17 leaves, 33 comes; the same index now stands for another session.
    record.restart(2, sessionsOf({901, 33}), map);
    EXPECT_EQ(record.version(), std::optional<uint64_t>(2));
    // restart() has already folded the old stamps under the old ids. Otherwise position 1 would
    // later hand session 17's tick 21 to session 33.
    EXPECT_EQ(map, (TickBySession{{901, 20}, {17, 21}}));
    record.stamp(1, 22);
    record.foldInto(map);
    EXPECT_EQ(map, (TickBySession{{901, 20}, {17, 21}, {33, 22}}));
}

TEST(DownlinkTickRecord, ClearedItFollowsNoListAndFoldsNothing)
{
    DownlinkTickRecord record;
    TickBySession map;
    record.restart(4, sessionsOf({901}), map);
    record.stamp(0, 9);
    // Unlike restart(), clear() is given no map, so the stamp of tick 9 is dropped, not folded.
    record.clear();
    EXPECT_EQ(record.version(), std::nullopt);
    record.foldInto(map);
    EXPECT_TRUE(map.empty());
}

}  // namespace downlink_tick_record_test_cases
}  // namespace rudodivo
