/*
 * Checks the hash index from identifiers to pointers through its public calls alone:
 * insertOrAssign, find, erase, size and slotCount. The first test fixes how the slot array grows,
 * the second erases and refills small indexes against a std::map holding the expected content, and
 * the last two cover overwriting an entry and identifier 0. The index stores the addresses it is
 * given, so the tests compare pointers and never the integers behind them.
 */
#include "base/id_pointer_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace rudodivo {
namespace {

// The slot count is a power of two and at least twice the number of entries. With 4 slots, 2
// entries still fit, and the third doubles the array to 8. 100 entries need 200 slots, so doubling
// from 4 stops at 256.
TEST(IdPointerIndexTest, GrowsToKeepTwiceItsEntriesInSlots)
{
    struct Case {
        std::size_t initialSlots;
        uint64_t inserted;  // identifiers 1 to this
        std::size_t slotsAfter;
    };
    // An initial size of 1000 is rounded up to 1024, and an initial size of 0 must still take an
    // entry. 1024 entries fill exactly half of 2048 slots, so only the 1025th makes the index
    // grow.
    const Case cases[] = {
        {0, 1, 2}, {4, 2, 4}, {4, 3, 8}, {4, 100, 256}, {2048, 1024, 2048}, {2048, 1025, 4096}, {1000, 1, 1024},
    };
    // Indexed by identifier, so it must be longer than the largest one inserted, 1025.
    std::vector<int> values(1100);
    for (const Case& c : cases) {
        IdPointerIndex<int> index(c.initialSlots);
        for (uint64_t id = 1; id <= c.inserted; ++id) {
            index.insertOrAssign(id, &values[id]);
        }
        EXPECT_EQ(index.slotCount(), c.slotsAfter) << c.initialSlots << " slots, " << c.inserted << " inserted";
        EXPECT_EQ(index.size(), c.inserted);
        for (uint64_t id = 1; id <= c.inserted; ++id) {
            EXPECT_EQ(index.find(id), &values[id]) << id;
        }
        EXPECT_EQ(index.find(c.inserted + 1), nullptr);
    }
}

// Erasing moves later slots of a run back, across the end of the array too:
// what is left must still be found, what was erased not, and freed slots
// must take new entries.
TEST(IdPointerIndexTest, ErasingKeepsEveryOtherEntryFoundInSmallIndexes)
{
    struct Case {
        std::size_t slots;
        int entries;
        int eraseEvery;  // erase the entries whose index is a multiple of this
    };
    // Entries are exactly half the slots, the fullest an index gets without growing, which makes
    // long runs likely. The step 1 erases everything.
    const Case cases[] = {{8, 4, 1}, {8, 4, 2}, {16, 8, 3}, {16, 8, 2}, {64, 32, 5}};
    // The fixed seed gives the same identifiers on every run, so a failure can be repeated.
    std::mt19937_64 random(13);
    int values[32] = {};
    for (const Case& c : cases) {
        for (int round = 0; round < 200; ++round) {
            IdPointerIndex<int> index(c.slots);
            std::map<uint64_t, int*> expected;
            std::vector<uint64_t> ids;
            // Drawn identifiers can repeat. Only one that is new to the map goes into the index
            // and the list, which keeps all three in step and gives exactly c.entries distinct
            // identifiers.
            while (static_cast<int>(ids.size()) < c.entries) {
                // Adding 1 keeps identifier 0 out, which has its own test below.
                const uint64_t id = 1 + random() % 1'000'000;
                if (expected.emplace(id, &values[ids.size()]).second) {
                    index.insertOrAssign(id, &values[ids.size()]);
                    ids.push_back(id);
                }
            }
            for (int i = 0; i < c.entries; i += c.eraseEvery) {
                EXPECT_TRUE(index.erase(ids[i]));
                // A second erase finds nothing and must say so, without disturbing a neighbour.
                EXPECT_FALSE(index.erase(ids[i]));
                expected.erase(ids[i]);
            }
            ASSERT_EQ(index.size(), expected.size());
            for (int i = 0; i < c.entries; ++i) {
                const auto want = expected.find(ids[i]);
                EXPECT_EQ(index.find(ids[i]), want == expected.end() ? nullptr : want->second) << ids[i];
            }
            for (int i = 0; i < c.entries; i += c.eraseEvery) {
                // No erased entry pointed to values[31] before: the one index with 32 entries
                // erases 0, 5, up to 30. A stale pointer would therefore show.
                index.insertOrAssign(ids[i], &values[31]);
                EXPECT_EQ(index.find(ids[i]), &values[31]);
            }
            EXPECT_EQ(index.size(), static_cast<std::size_t>(c.entries));
            // Refilling returns to half full, so an unchanged slot count shows that the erased
            // slots were used again.
            EXPECT_EQ(index.slotCount(), c.slots);
        }
    }
}

TEST(IdPointerIndexTest, AssigningAKnownIdentifierReplacesItsPointer)
{
    int first = 0;
    int second = 0;
    IdPointerIndex<int> index(8);
    index.insertOrAssign(0x1122334455667788ull, &first);
    index.insertOrAssign(0x1122334455667788ull, &second);
    EXPECT_EQ(index.find(0x1122334455667788ull), &second);
    EXPECT_EQ(index.size(), 1u);
}

TEST(IdPointerIndexTest, IdentifierZeroIsKeptApartFromTheEmptySlots)
{
    int zero = 0;
    int other = 0;
    IdPointerIndex<int> index(4);
    // Looking up or erasing 0 in a new index must not match an empty slot.
    EXPECT_EQ(index.find(0), nullptr);
    EXPECT_FALSE(index.erase(0));
    index.insertOrAssign(0, &zero);
    index.insertOrAssign(9, &other);
    EXPECT_EQ(index.size(), 2u);
    EXPECT_EQ(index.find(0), &zero);
    EXPECT_TRUE(index.erase(0));
    EXPECT_EQ(index.find(0), nullptr);
    EXPECT_EQ(index.find(9), &other);
    EXPECT_EQ(index.size(), 1u);
}

}  // namespace
}  // namespace rudodivo
