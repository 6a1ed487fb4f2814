// The downlink's sealers kept by session: a session keeps its sealer
// wherever it is booked, gets a new one for new keys, and loses it in a
// tick it is not booked.
#include "server/session_sealer_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fresh_sessions.h"

namespace rudodivo {
namespace {

// Books session i + 1 (sessions[i]) in place p for each p, i = order[p];
// the booked sessions' sealers, by session (none for the others), taken
// once the tick is booked.
std::vector<const SessionSealer*> bookInOrder(SessionSealerTable& table, const std::vector<SessionCrypto>& sessions,
                                              const std::vector<size_t>& order,
                                              std::vector<SessionSealerTable::Entry>& hints)
{
    std::vector<SessionSealerTable::Entry> entries(sessions.size(), SessionSealerTable::noEntry);
    table.beginTick();
    for (size_t p = 0; p < order.size(); ++p) {
        const size_t i = order[p];
        entries[i] = table.book(i + 1, sessions[i], hints[p]);
    }
    std::vector<const SessionSealer*> bySession(sessions.size());
    for (size_t i = 0; i < sessions.size(); ++i) {
        if (entries[i] != SessionSealerTable::noEntry)
            bySession[i] = &table.sealer(entries[i]);
    }
    return bySession;
}

TEST(SessionSealerTableTest, ListenersThatChangePlacesKeepTheirSealers)
{
    const auto sessions = testing::freshServerSessions(5);
    SessionSealerTable table;
    std::vector<SessionSealerTable::Entry> hints(5, SessionSealerTable::noEntry);
    const auto first = bookInOrder(table, sessions, {0, 1, 2, 3, 4}, hints);
    table.release();
    const auto regrouped = bookInOrder(table, sessions, {3, 0, 4, 2, 1}, hints);
    table.release();
    EXPECT_EQ(regrouped, first);
    EXPECT_EQ(table.size(), 5u);
}

TEST(SessionSealerTableTest, ARekeyedSessionGetsASealerForItsNewKeysAndTheOthersKeepTheirs)
{
    auto sessions = testing::freshServerSessions(3);
    SessionSealerTable table;
    std::vector<SessionSealerTable::Entry> hints(3, SessionSealerTable::noEntry);
    const auto before = bookInOrder(table, sessions, {0, 1, 2}, hints);
    table.release();
    sessions[1] = std::move(testing::freshServerSessions(1).front());
    const auto after = bookInOrder(table, sessions, {2, 1, 0}, hints);
    table.release();
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[2], before[2]);
    EXPECT_TRUE(after[1]->sealsFor(sessions[1]));
    EXPECT_EQ(table.size(), 3u);
}

TEST(SessionSealerTableTest, SessionsNotBookedInATickLoseTheirSealersAndGetNewOnesOnReturn)
{
    auto sessions = testing::freshServerSessions(4);
    SessionSealerTable table;
    std::vector<SessionSealerTable::Entry> hints(4, SessionSealerTable::noEntry);
    bookInOrder(table, sessions, {0, 1, 2, 3}, hints);
    table.release();
    bookInOrder(table, sessions, {0, 2}, hints);
    table.release();
    EXPECT_EQ(table.size(), 2u);
    // Session 2 (sessions[1]) returns with new keys, in a place whose hint
    // names an entry released since.
    sessions[1] = std::move(testing::freshServerSessions(1).front());
    const auto returned = bookInOrder(table, sessions, {3, 1, 0, 2}, hints);
    table.release();
    EXPECT_EQ(table.size(), 4u);
    for (size_t i = 0; i < sessions.size(); ++i)
        EXPECT_TRUE(returned[i]->sealsFor(sessions[i])) << i;
}

}  // namespace
}  // namespace rudodivo
