/*
 * Puts FlatSessionTable through insertion, erasure and retainIf and compares what is left with an
 * expected map. Hand-picked identifiers force collisions and a run that wraps round the end, while
 * a long repeatable sequence checked against std::map covers growth. The collision cases read the
 * table both by walking it and by find, because a careless erase could leave a session stored yet
 * out of reach of a lookup.
 */
#include "server/flat_session_table.h"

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
    // A session visited twice would collapse into one map entry, which is why the callers that
    // need it compare size() as well.
    std::map<uint64_t, uint64_t> contents;
    table.forEach([&](uint64_t id, const uint64_t& value) { contents[id] = value; });
    return contents;
}

// The first table has 64 slots: 62, 126 and 190 share slot 62, 63 and 127
// slot 63, so their run wraps round past the end to slots 0 to 2.
TEST(FlatSessionTable, RunsThatWrapRoundKeepEverySessionFoundAfterErasures)
{
    struct Case {
        const char* what;
        std::vector<uint64_t> inserted;  // each with the value id * 10
        std::vector<uint64_t> erased;
        std::map<uint64_t, uint64_t> left;
    };
    // Slots follow from the identifier modulo 64: 133 falls on slot 5 like 5 and 69, so erasing it
    // has to pass both and remove neither. 0x100000003 and 3 agree in their low 32 bits and must
    // still count as different sessions. Identifier 0 is an ordinary key.
    const Case cases[] = {
        {"no collision", {1, 2, 3}, {2}, {{1, 10}, {3, 30}}},
        {"erasing the head of a run", {62, 126, 190}, {62}, {{126, 1260}, {190, 1900}}},
        {"erasing the middle of a run", {62, 126, 190}, {126}, {{62, 620}, {190, 1900}}},
        {"a run wrapping past the end", {62, 126, 190, 63, 127}, {62, 63},
         {{126, 1260}, {190, 1900}, {127, 1270}}},
        {"a session at home behind a wrapped run", {62, 126, 190, 63, 127, 0, 1}, {126},
         {{62, 620}, {190, 1900}, {63, 630}, {127, 1270}, {0, 0}, {1, 10}}},
        {"erasing all of a wrapped run", {62, 126, 190, 63, 127, 1}, {62, 126, 190, 63, 127}, {{1, 10}}},
        {"erasing a session never there", {5, 69}, {133}, {{5, 50}, {69, 690}}},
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
            // This has to be an ASSERT, since the next line dereferences the pointer.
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
    for (const uint64_t id : {62, 126, 190, 63, 127, 0, 1, 40})
        table[id] = id;
    // The predicate says what to keep, so the even identifiers go. They share runs with 63 and
    // 127, and a walk that missed an entry after an erasure would leave an even one behind.
    table.retainIf([](uint64_t id, const uint64_t&) { return id % 2 == 1; });
    EXPECT_EQ(contentsOf(table), (std::map<uint64_t, uint64_t>{{63, 63}, {127, 127}, {1, 1}}));
    EXPECT_EQ(table.find(126), nullptr);
}

TEST(FlatSessionTable, AgreesWithAnOrderedMapOverGrowthAndChurn)
{
    // Sessions come in sequence and leave out of order, as logins do; the
    // table doubles from 64 slots on the way.
    Table table;
    std::map<uint64_t, uint64_t> oracle;
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    uint64_t state = 12345;
    uint64_t next = 1;
    for (int step = 0; step < 5000; ++step) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The upper bits are used because the low bits of such a generator repeat after short
        // periods.
        const uint64_t pick = state >> 33;
        // About two steps in three insert. An empty oracle forces an insertion, which also keeps
        // the modulo below from dividing by zero.
        if (pick % 3 != 0 || oracle.empty()) {
            table[next] = pick;
            oracle[next] = pick;
            ++next;
        } else {
            auto it = oracle.begin();
            std::advance(it, static_cast<long>(pick % oracle.size()));
            // The table goes first, because erasing from the oracle invalidates the iterator that
            // holds the identifier.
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
