#include "base/flat_session_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <vector>

namespace rudodivo {
namespace flat_session_table_test_cases {

using Table = FlatSessionTable<uint64_t>;

std::map<uint64_t, uint64_t> contentsOf(const Table& table)
{
    std::map<uint64_t, uint64_t> contents;
    table.forEach([&](uint64_t id, const uint64_t& value) { contents[id] = value; });
    return contents;
}

// The first table has 64 slots: 21, 76 and 110 share slot 62, 55 and 144
// slot 63, so their run wraps round past the end to slots 0 to 2; 0 has
// slot 0 and 68 slot 1 for a home; 5, 60 and 149 share slot 5.
TEST(FlatSessionTable, RunsThatWrapRoundKeepEverySessionFoundAfterErasures)
{
    struct Case {
        const char* what;
        std::vector<uint64_t> inserted;  // each with the value id * 10
        std::vector<uint64_t> erased;
        std::map<uint64_t, uint64_t> left;
    };
    const Case cases[] = {
        {"no collision", {1, 2, 3}, {2}, {{1, 10}, {3, 30}}},
        {"erasing the head of a run", {21, 76, 110}, {21}, {{76, 760}, {110, 1100}}},
        {"erasing the middle of a run", {21, 76, 110}, {76}, {{21, 210}, {110, 1100}}},
        {"a run wrapping past the end", {21, 76, 110, 55, 144}, {21, 55}, {{76, 760}, {110, 1100}, {144, 1440}}},
        {"a session at home behind a wrapped run",
         {21, 76, 110, 55, 144, 0, 68},
         {76},
         {{21, 210}, {110, 1100}, {55, 550}, {144, 1440}, {0, 0}, {68, 680}}},
        {"erasing all of a wrapped run", {21, 76, 110, 55, 144, 68}, {21, 76, 110, 55, 144}, {{68, 680}}},
        {"erasing a session never there", {5, 60}, {149}, {{5, 50}, {60, 600}}},
        {"the high half of an identifier", {0x100000003ULL, 3}, {3}, {{0x100000003ULL, 0x100000003ULL * 10}}},
    };
    for (const Case& c : cases) {
        Table table;
        for (const uint64_t id : c.inserted)
            table[id] = id * 10;
        for (const uint64_t id : c.erased)
            table.erase(id);

        EXPECT_EQ(contentsOf(table), c.left) << c.what;
        EXPECT_EQ(table.size(), c.left.size()) << c.what;
        for (const auto& [id, value] : c.left) {
            const uint64_t* found = table.find(id);
            ASSERT_NE(found, nullptr) << c.what << ": " << id;
            EXPECT_EQ(*found, value) << c.what << ": " << id;
        }
        for (const uint64_t id : c.erased)
            EXPECT_EQ(table.find(id), nullptr) << c.what << ": " << id;
    }
}

TEST(FlatSessionTable, RetainIfErasesWhatItIsToldWhileWalkingTheTable)
{
    Table table;
    // 21, 76 and 110 share slot 62, 55 and 199 slot 63, 0 has slot 0 and
    // 123 slot 1 for a home.
    for (const uint64_t id : {21, 76, 110, 55, 199, 0, 123, 40})
        table[id] = id;
    table.retainIf([](uint64_t id, const uint64_t&) { return id % 2 == 1; });
    EXPECT_EQ(contentsOf(table), (std::map<uint64_t, uint64_t>{{21, 21}, {55, 55}, {199, 199}, {123, 123}}));
    EXPECT_EQ(table.find(76), nullptr);
}

TEST(FlatSessionTable, AgreesWithAnOrderedMapOverGrowthAndChurn)
{
    // Sessions come in sequence and leave out of order, as logins do; the
    // table doubles from 64 slots on the way.
    Table table;
    std::map<uint64_t, uint64_t> oracle;
    uint64_t state = 12345;
    uint64_t next = 1;
    for (int step = 0; step < 5000; ++step) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const uint64_t pick = state >> 33;
        if (pick % 3 != 0 || oracle.empty()) {
            table[next] = pick;
            oracle[next] = pick;
            ++next;
        } else {
            auto it = oracle.begin();
            std::advance(it, static_cast<long>(pick % oracle.size()));
            EXPECT_TRUE(table.erase(it->first));
            oracle.erase(it);
        }
    }
    EXPECT_EQ(contentsOf(table), oracle);
    EXPECT_EQ(table.size(), oracle.size());
    EXPECT_GT(oracle.size(), 32u);
}

}  // namespace flat_session_table_test_cases
}  // namespace rudodivo
