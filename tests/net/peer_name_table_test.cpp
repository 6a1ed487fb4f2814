/*
 * Checks how PeerKey is made from a socket address and how PeerNameTable, a hash table in a slot
 * array, keeps names through inserts, renames, erases and growth. insertNamed() gives each insert
 * a Room made for the size the table would grow to. A growth doubles the array and moves the old
 * slots a few at a time, by later inserts and by advanceGrowth(), so for a while keys live in two
 * arrays and look-ups must cover both. HalfMovedTable stops in that state so that tests can
 * change, finish or clear it, with a std::map holding the expected contents.
 */
#include "net/peer_name_table.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace rudodivo {
namespace {

// Senders of one host, told apart by their port (as the consoles behind one
// address are).
PeerKey keyOfPort(uint16_t port)
{
    // The keys differ in the port alone, and the address part is the one that PeerKeyTest below
    // expects for the mapped 127.0.0.1. The port goes in as given, without a change of byte order.
    PeerKey key;
    key.family = AF_INET6;
    key.port = port;
    key.b = 0x0100007FFFFF0000ull;
    return key;
}

// Takes the name by value because insert() may put another string in its place. The room is made
// first, from what the table says this insert would grow to, so the space for a growth is ready
// before insert() needs it.
void insertNamed(PeerNameTable& table, const PeerKey& key, std::string name)
{
    PeerNameTable::Room room(table.grownSlotCount());
    table.insert(key, name, 1, room);
}

TEST(PeerKeyTest, KeysASenderByItsBinaryAddressAndPort)
{
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    mapped.sin6_port = htons(5000);
    ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr), 1);
    sockaddr_in plain{};
    plain.sin_family = AF_INET;
    plain.sin_port = htons(5000);
    ASSERT_EQ(inet_pton(AF_INET, "10.0.0.5", &plain.sin_addr), 1);

    struct Case {
        const char* name;
        sockaddr_storage address;
        PeerKey expected;
    };
    std::vector<Case> cases(2);
    cases[0].name = "IPv4-mapped IPv6";
    std::memcpy(&cases[0].address, &mapped, sizeof mapped);
    // Family 10 is AF_INET6 on Linux. Port 5000 is 0x1388 and sits in network order, which a
    // little-endian machine reads as 0x8813. The first eight address bytes are zero; the last
    // eight, 00 00 FF FF 7F 00 00 01, read as one little-endian number give 0x0100007FFFFF0000.
    cases[0].expected = PeerKey{10, 0x8813, 0, 0x0100007FFFFF0000ull};
    cases[1].name = "IPv4";
    std::memcpy(&cases[1].address, &plain, sizeof plain);
    cases[1].expected = PeerKey{2, 0x8813, 0x0500000Aull, 0};
    for (const Case& c : cases) {
        EXPECT_EQ(PeerKey::of(c.address), c.expected) << c.name;
    }
}

TEST(PeerNameTableTest, GrowsToKeepTwiceItsEntriesInSlots)
{
    struct Case {
        std::size_t initialSlots;
        uint16_t inserted;
        std::size_t slotsAfter;
    };
    // The slot count is a power of two and at least twice the entries. 3 keys need 6 slots, so 4
    // becomes 8; 100 keys need 200, so it ends at 256; 2048 keys just fit 4096 and one more gives
    // 8192. An initial 3000 is rounded up to 4096, and 0 slots become 2 with the first key.
    const Case cases[] = {
        {0, 1, 2}, {4, 2, 4}, {4, 3, 8}, {4, 100, 256}, {4096, 2048, 4096}, {4096, 2049, 8192}, {3000, 1, 4096},
    };
    for (const Case& c : cases) {
        PeerNameTable table(c.initialSlots);
        for (uint16_t port = 1; port <= c.inserted; ++port) {
            insertNamed(table, keyOfPort(port), "peer " + std::to_string(port));
        }
        EXPECT_EQ(table.slotCount(), c.slotsAfter) << c.initialSlots << " slots, " << c.inserted << " inserted";
        EXPECT_EQ(table.size(), c.inserted);
        for (uint16_t port = 1; port <= c.inserted; ++port) {
            const PeerNameTable::Entry* found = table.find(keyOfPort(port));
            ASSERT_NE(found, nullptr) << port;
            EXPECT_EQ(found->name, "peer " + std::to_string(port));
        }
    }
}

// Erasing moves later slots of a run back, across the end of the array
// too: every key left must still be found, every key erased not, and freed
// slots must take new keys.
TEST(PeerNameTableTest, ErasingKeepsEveryOtherKeyFoundInSmallTables)
{
    struct Case {
        std::size_t slots;
        int keys;
        int eraseEvery;  // erase the keys whose index is a multiple of this
    };
    // Keys are half the slots in each case, the most a table takes without growing, which makes
    // long runs of filled slots likely.
    const Case cases[] = {{8, 4, 1}, {8, 4, 2}, {16, 8, 3}, {16, 8, 2}, {64, 32, 5}};
    std::mt19937 random(11);
    for (const Case& c : cases) {
        for (int round = 0; round < 200; ++round) {
            PeerNameTable table(c.slots);
            std::map<uint16_t, std::string> expected;
            std::vector<uint16_t> ports;
            while (static_cast<int>(ports.size()) < c.keys) {
                const auto port = static_cast<uint16_t>(1 + random() % 60'000);
                if (expected.emplace(port, "p" + std::to_string(port)).second) {
                    ports.push_back(port);
                    insertNamed(table, keyOfPort(port), "p" + std::to_string(port));
                }
            }
            // For 16 slots, 8 keys and every third, indexes 0, 3 and 6 go and 5 keys stay. The
            // second erase of a key must report false.
            for (int i = 0; i < c.keys; i += c.eraseEvery) {
                EXPECT_TRUE(table.erase(keyOfPort(ports[i])));
                EXPECT_FALSE(table.erase(keyOfPort(ports[i])));
                expected.erase(ports[i]);
            }
            ASSERT_EQ(table.size(), expected.size());
            for (int i = 0; i < c.keys; ++i) {
                const PeerNameTable::Entry* found = table.find(keyOfPort(ports[i]));
                const auto want = expected.find(ports[i]);
                if (want == expected.end()) {
                    EXPECT_EQ(found, nullptr) << "erased port " << ports[i];
                } else {
                    ASSERT_NE(found, nullptr) << "kept port " << ports[i];
                    EXPECT_EQ(found->name, want->second);
                }
            }
            // The freed slots are used again, without growing.
            for (int i = 0; i < c.keys; i += c.eraseEvery) {
                insertNamed(table, keyOfPort(ports[i]), "again");
                ASSERT_NE(table.find(keyOfPort(ports[i])), nullptr);
                EXPECT_EQ(table.find(keyOfPort(ports[i]))->name, "again");
            }
            // Back at half full with the slot count unchanged: an erased slot that still counted
            // as used would have forced a growth here.
            EXPECT_EQ(table.size(), static_cast<std::size_t>(c.keys));
            EXPECT_EQ(table.slotCount(), c.slots);
        }
    }
}

TEST(PeerNameTableTest, RenamesAKnownKeyAndHandsTheOldNameBack)
{
    PeerNameTable table(8);
    insertNamed(table, keyOfPort(7), "first");
    std::string name = "second";
    // An empty room is enough, since a known key takes no new slot and the table cannot grow.
    PeerNameTable::Room room;
    table.insert(keyOfPort(7), name, 5, room);
    // insert() exchanges the strings, so the caller leaves with the old name, while the table has
    // the new name and the new confirmation time 5.
    EXPECT_EQ(name, "first");
    ASSERT_NE(table.find(keyOfPort(7)), nullptr);
    EXPECT_EQ(table.find(keyOfPort(7))->name, "second");
    EXPECT_EQ(table.find(keyOfPort(7))->confirmedAt, 5u);
    EXPECT_EQ(table.size(), 1u);
}

TEST(PeerNameTableTest, AKeyWithoutFamilyIsNeverTakenNorFound)
{
    PeerNameTable table(8);
    std::string name = "nobody";
    PeerNameTable::Room room;
    table.insert(PeerKey{}, name, 1, room);
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.find(PeerKey{}), nullptr);
    EXPECT_FALSE(table.erase(PeerKey{}));
}

TEST(PeerNameTableTest, ClearForgetsEveryKeyAndKeepsTheSlots)
{
    PeerNameTable table(4);
    for (uint16_t port = 1; port <= 10; ++port) {
        insertNamed(table, keyOfPort(port), "x");
    }
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    // 10 keys need at least 20 slots, so the table had grown from 4 to 32 before it was cleared.
    EXPECT_EQ(table.slotCount(), 32u);
    for (uint16_t port = 1; port <= 10; ++port) {
        EXPECT_EQ(table.find(keyOfPort(port)), nullptr);
    }
}

// MARK: - Growing a slice at a time

// The first ports, from `from` up, whose key a table of `slots` slots first
// looks for in `slot` (where it lands when alone).
std::vector<uint16_t> portsHomedAt(std::size_t slots, std::size_t slot, std::size_t count, uint16_t from = 1)
{
    std::vector<uint16_t> ports;
    for (uint16_t port = from; ports.size() < count; ++port) {
        // A fresh table for each port, so the key meets no other one and its slot is the first one
        // looked at. One key does not make these tables grow, so the slot number refers to the
        // size asked for.
        PeerNameTable alone(slots);
        insertNamed(alone, keyOfPort(port), "alone");
        if (alone.placeOf(*alone.find(keyOfPort(port))).slot == slot) {
            ports.push_back(port);
        }
    }
    return ports;
}

// A table of 16 slots, moving 2 old slots a step, filled with the 8 keys it
// holds without growing, then given a 9th: it doubles, and the growth's first
// step moves old slots 0 and 1, leaving the others' entries to come.
struct HalfMovedTable {
    static constexpr uint16_t firstPort = 100;
    // One more than the 8 keys that 16 slots hold, so the last insert of the constructor starts
    // the growth and nothing moves it on afterwards.
    static constexpr uint16_t keyCount = 9;
    PeerNameTable table{16, 2};
    std::map<uint16_t, std::string> expected;

    HalfMovedTable()
    {
        for (uint16_t port = firstPort; port < firstPort + keyCount; ++port) {
            expected[port] = "peer " + std::to_string(port);
            insertNamed(table, keyOfPort(port), expected[port]);
        }
    }

    // Gives the ports in ascending order whose entry lies in the array asked for. It dereferences
    // find(), so each expected key must be in the table when this is called.
    std::vector<uint16_t> portsWhere(bool inOldArray)
    {
        std::vector<uint16_t> ports;
        for (const auto& [port, name] : expected) {
            if (table.placeOf(*table.find(keyOfPort(port))).inOldArray == inOldArray) {
                ports.push_back(port);
            }
        }
        return ports;
    }

    // Every key expected is found with its name, no other one among those
    // ever inserted, and the size agrees.
    void expectMatches(const std::string& when)
    {
        EXPECT_EQ(table.size(), expected.size()) << when;
        // Covers ports 100 to 117: the nine inserted ones and nine more that should be absent
        // unless a test added them, as the insert test does with 109.
        for (uint16_t port = firstPort; port < firstPort + 2 * keyCount; ++port) {
            const PeerNameTable::Entry* found = table.find(keyOfPort(port));
            const auto want = expected.find(port);
            if (want == expected.end()) {
                EXPECT_EQ(found, nullptr) << when << ": port " << port;
            } else {
                ASSERT_NE(found, nullptr) << when << ": port " << port;
                EXPECT_EQ(found->name, want->second) << when << ": port " << port;
            }
        }
    }

    // Takes steps until the move ends; returns how many it took.
    int finishMove()
    {
        int steps = 0;
        while (table.growing()) {
            PeerNameTable::Room room;
            table.advanceGrowth(room);
            ++steps;
        }
        return steps;
    }
};

TEST(PeerNameTableGrowthTest, AGrowthMovesItsOldSlotsAStepAtATimeAndHandsTheOldArrayBack)
{
    HalfMovedTable half;
    ASSERT_TRUE(half.table.growing());
    EXPECT_EQ(half.table.slotCount(), 32u);
    EXPECT_EQ(half.table.size(), 9u);
    // Both groups must have a member, or the checks made while moving would cover one array only.
    EXPECT_FALSE(half.portsWhere(true).empty());
    EXPECT_FALSE(half.portsWhere(false).empty());
    half.expectMatches("moving");
    // 16 old slots, 2 a step, one step taken by the insert that grew it: 7
    // more, the last of which lets go of the old array.
    for (int step = 1; step <= 7; ++step) {
        ASSERT_TRUE(half.table.growing()) << "step " << step;
        PeerNameTable::Room room;
        half.table.advanceGrowth(room);
        EXPECT_EQ(room.releasedSlotCount(), step == 7 ? 16u : 0u) << "step " << step;
    }
    EXPECT_FALSE(half.table.growing());
    EXPECT_TRUE(half.portsWhere(true).empty());
    half.expectMatches("moved");
    // Nothing left to move: a step does nothing.
    PeerNameTable::Room room;
    half.table.advanceGrowth(room);
    EXPECT_EQ(room.releasedSlotCount(), 0u);
    EXPECT_EQ(half.table.slotCount(), 32u);
}

TEST(PeerNameTableGrowthTest, EveryChangeWhileAGrowthMovesKeepsEveryKeyFound)
{
    enum class Change {
        insertNew,
        renameInOld,
        renameMoved,
        eraseInOld,
        eraseMoved,
        eraseAbsent
    };
    struct Case {
        const char* name;
        Change change;
        std::size_t sizeAfter;
    };
    // Sizes start from the 9 keys of the half-moved table: a new key gives 10, a rename leaves 9,
    // a successful erase gives 8.
    const Case cases[] = {
        {"insert of a new key", Change::insertNew, 10},
        {"insert of a key still in the old array", Change::renameInOld, 9},
        {"insert of a key already moved", Change::renameMoved, 9},
        {"erase of an entry still in the old array", Change::eraseInOld, 8},
        {"erase of an entry already moved", Change::eraseMoved, 8},
        {"erase of a key not there", Change::eraseAbsent, 9},
    };
    for (const Case& c : cases) {
        HalfMovedTable half;
        const uint16_t inOld = half.portsWhere(true).back();
        const uint16_t moved = half.portsWhere(false).front();
        constexpr uint16_t absent = HalfMovedTable::firstPort + HalfMovedTable::keyCount;
        std::string name = "renamed";
        // Empty, because no change below makes the table grow: even 10 keys stay under the 16 that
        // 32 slots allow.
        PeerNameTable::Room room;
        switch (c.change) {
        case Change::insertNew:
            half.table.insert(keyOfPort(absent), name, 1, room);
            half.expected[absent] = "renamed";
            EXPECT_EQ(name, "") << c.name;
            break;
        case Change::renameInOld:
        case Change::renameMoved: {
            const uint16_t port = c.change == Change::renameInOld ? inOld : moved;
            half.table.insert(keyOfPort(port), name, 1, room);
            EXPECT_EQ(name, half.expected[port]) << c.name;
            half.expected[port] = "renamed";
            break;
        }
        case Change::eraseInOld:
        case Change::eraseMoved: {
            const uint16_t port = c.change == Change::eraseInOld ? inOld : moved;
            EXPECT_TRUE(half.table.erase(keyOfPort(port))) << c.name;
            // A second erase that succeeded would mean a copy of the entry was left in the other
            // array.
            EXPECT_FALSE(half.table.erase(keyOfPort(port))) << c.name;
            half.expected.erase(port);
            break;
        }
        case Change::eraseAbsent:
            EXPECT_FALSE(half.table.erase(keyOfPort(absent))) << c.name;
            break;
        }
        EXPECT_EQ(half.table.size(), c.sizeAfter) << c.name;
        half.expectMatches(std::string(c.name) + ", moving");
        // Finishing the move and checking again catches a change that held in the old array but
        // was undone or doubled when its slot was moved.
        half.finishMove();
        half.expectMatches(std::string(c.name) + ", moved");
        EXPECT_EQ(half.table.size(), c.sizeAfter) << c.name;
        EXPECT_EQ(half.table.slotCount(), 32u) << c.name;
    }
}

// Runs that wrap past the array's end, in either array while a growth
// moves: an erase must leave the rest of the run found.
TEST(PeerNameTableGrowthTest, ErasingFromARunAcrossTheArraysEndKeepsTheRestFound)
{
    struct Case {
        const char* name;
        bool inOldArray;     // the run in the old array (16 slots), else the new (32)
        std::size_t erased;  // which key of the run (of 3) to erase
    };
    const Case cases[] = {
        {"old array, first of the run", true, 0},     {"old array, last before the end", true, 1},
        {"old array, first after the end", true, 2},  {"new array, first of the run", false, 0},
        {"new array, last before the end", false, 1}, {"new array, first after the end", false, 2},
    };
    for (const Case& c : cases) {
        PeerNameTable table(16, 2);
        std::map<uint16_t, std::string> expected;
        const auto add = [&](uint16_t port) {
            expected[port] = "p" + std::to_string(port);
            insertNamed(table, keyOfPort(port), expected[port]);
        };
        // Three keys first looked for in the second-to-last slot: two fill
        // the array's last slots, the third wraps to its first.
        std::vector<uint16_t> run;
        if (c.inOldArray) {
            // Slot 14 is the second-to-last of 16. The run goes in before the other keys, so its
            // three keys take slots 14, 15 and 0 with none in between.
            run = portsHomedAt(16, 14, 3);
            for (uint16_t port : run) {
                add(port);
            }
            for (uint16_t port = 1; table.size() < 9; ++port) {
                if (expected.count(port) == 0 && std::count(run.begin(), run.end(), port) == 0) {
                    add(port);
                }
            }
            // The growth's first step moved old slots 0 and 1: the run's
            // wrapped key, the two others still wait in slots 14 and 15.
            ASSERT_TRUE(table.growing()) << c.name;
            EXPECT_EQ(table.placeOf(*table.find(keyOfPort(run[0]))), (PeerNameTable::Place{true, 14})) << c.name;
            EXPECT_EQ(table.placeOf(*table.find(keyOfPort(run[1]))), (PeerNameTable::Place{true, 15})) << c.name;
            EXPECT_FALSE(table.placeOf(*table.find(keyOfPort(run[2]))).inOldArray) << c.name;
        } else {
            for (uint16_t port = 1; table.size() < 9; ++port) {
                add(port);
            }
            ASSERT_TRUE(table.growing()) << c.name;
            // Searching from 1000 keeps the run apart from ports 1 to 9. Slot 30 is the
            // second-to-last of 32, so the third key wraps to slot 0.
            run = portsHomedAt(32, 30, 3, 1000);
            for (uint16_t port : run) {
                add(port);
            }
            // Each insert of a new key moves 2 old slots: the 9th to the 12th have moved 8 of 16,
            // so the move is still going on.
            ASSERT_TRUE(table.growing()) << c.name;
            EXPECT_EQ(table.placeOf(*table.find(keyOfPort(run[0]))), (PeerNameTable::Place{false, 30})) << c.name;
            EXPECT_EQ(table.placeOf(*table.find(keyOfPort(run[2]))), (PeerNameTable::Place{false, 0})) << c.name;
        }
        EXPECT_TRUE(table.erase(keyOfPort(run[c.erased]))) << c.name;
        expected.erase(run[c.erased]);
        // The first pass looks while the growth is moving and then ends the move; the second looks
        // at the settled table.
        for (bool moving : {true, false}) {
            EXPECT_EQ(table.size(), expected.size()) << c.name;
            for (uint16_t port : run) {
                const PeerNameTable::Entry* found = table.find(keyOfPort(port));
                if (expected.count(port) == 0) {
                    EXPECT_EQ(found, nullptr) << c.name << ", erased port " << port;
                } else {
                    ASSERT_NE(found, nullptr) << c.name << ", kept port " << port << (moving ? " moving" : " moved");
                    EXPECT_EQ(found->name, expected[port]) << c.name;
                }
            }
            while (table.growing()) {
                PeerNameTable::Room room;
                table.advanceGrowth(room);
            }
        }
    }
}

// Two old slots a step, as few as will do: each growth's move ends with
// the insert just before the next growth, which starts at once.
TEST(PeerNameTableGrowthTest, AMoveEndsBeforeTheNextGrowthStarts)
{
    struct Case {
        uint16_t inserted;
        std::size_t slotsAfter;
        bool growingAfter;
    };
    // A table of 4 slots grows at the 3rd, 5th, 9th, ... 65th and 129th keys.
    const Case cases[] = {
        {2, 4, false},    {3, 8, true},      {4, 8, false},    {65, 256, true},
        {100, 256, true}, {128, 256, false}, {129, 512, true},
    };
    for (const Case& c : cases) {
        PeerNameTable table(4, 2);
        for (uint16_t port = 1; port <= c.inserted; ++port) {
            // grownSlotCount() is 0 when the next insert needs no growth. When it does need one,
            // the previous move must be over, since a growth begun during a move would leave two
            // old arrays to empty.
            ASSERT_TRUE(table.grownSlotCount() == 0 || !table.growing()) << "port " << port;
            insertNamed(table, keyOfPort(port), "peer " + std::to_string(port));
            // Every key so far is looked up after every insert, so a key that is missing for one
            // step only is caught too.
            for (uint16_t known = 1; known <= port; ++known) {
                const PeerNameTable::Entry* found = table.find(keyOfPort(known));
                ASSERT_NE(found, nullptr) << "port " << known << " after " << port;
                ASSERT_EQ(found->name, "peer " + std::to_string(known));
            }
        }
        EXPECT_EQ(table.slotCount(), c.slotsAfter) << c.inserted << " inserted";
        EXPECT_EQ(table.growing(), c.growingAfter) << c.inserted << " inserted";
        EXPECT_EQ(table.size(), c.inserted);
    }
}

// Inserts, renames, erases and steps in random order against a map, in
// small tables whose moves are under way most of the time.
TEST(PeerNameTableGrowthTest, RandomChangesWhileGrowingAgreeWithAMap)
{
    std::mt19937 random(23);
    for (int round = 0; round < 100; ++round) {
        PeerNameTable table(4, 2);
        std::map<uint16_t, std::string> expected;
        for (int change = 0; change < 400; ++change) {
            // There are 160 possible ports for 400 changes, so many changes meet a key that is
            // already there, and renames and erases find something to do.
            const auto port = static_cast<uint16_t>(1 + random() % 160);
            switch (random() % 4) {
            case 0:
            case 1: {
                expected[port] = "p" + std::to_string(change);
                insertNamed(table, keyOfPort(port), expected[port]);
                break;
            }
            case 2:
                // std::map::erase() returns how many keys it removed, so the table must report
                // true exactly when the map had the port.
                EXPECT_EQ(table.erase(keyOfPort(port)), expected.erase(port) == 1) << "port " << port;
                break;
            default: {
                PeerNameTable::Room room;
                table.advanceGrowth(room);
                break;
            }
            }
            ASSERT_EQ(table.size(), expected.size());
        }
        for (uint16_t port = 1; port <= 160; ++port) {
            const PeerNameTable::Entry* found = table.find(keyOfPort(port));
            const auto want = expected.find(port);
            if (want == expected.end()) {
                EXPECT_EQ(found, nullptr) << "round " << round << ", port " << port;
            } else {
                ASSERT_NE(found, nullptr) << "round " << round << ", port " << port;
                EXPECT_EQ(found->name, want->second);
            }
        }
    }
}

TEST(PeerNameTableGrowthTest, ClearEndsAMoveAndForgetsBothArrays)
{
    HalfMovedTable half;
    ASSERT_TRUE(half.table.growing());
    half.table.clear();
    EXPECT_FALSE(half.table.growing());
    half.expected.clear();
    half.expectMatches("cleared");
    EXPECT_EQ(half.table.slotCount(), 32u);
}

// MARK: - Batch look-up

TEST(PeerNameTableBatchTest, FindsEveryKeyOfABatchInEitherArrayWhileAGrowthMoves)
{
    HalfMovedTable half;
    const std::vector<uint16_t> moved = half.portsWhere(false);
    const std::vector<uint16_t> waiting = half.portsWhere(true);
    ASSERT_FALSE(moved.empty());
    ASSERT_FALSE(waiting.empty());

    struct Case {
        const char* what;
        PeerKey key;
        const char* name;  // null: not found
    };
    // The rows are matched by position: hits 1 to 4 are checked by number after the loop, so a row
    // added among the first five shifts them. Rows 1 and 2 are found but have a null name, because
    // which ports moved is known only at run time.
    const Case cases[] = {
        {"first port", keyOfPort(100), "peer 100"},
        {"moved to the new array", keyOfPort(moved.front()), nullptr},
        {"still in the old array", keyOfPort(waiting.front()), nullptr},
        {"never inserted", keyOfPort(200), nullptr},
        {"no family", PeerKey{}, nullptr},
        {"last port", keyOfPort(108), "peer 108"},
        {"first port again", keyOfPort(100), "peer 100"},
    };
    std::vector<PeerKey> keys;
    for (const Case& c : cases) {
        keys.push_back(c.key);
    }
    std::vector<PeerNameTable::Entry*> hits(keys.size(), nullptr);
    half.table.findBatch(keys, hits);

    for (std::size_t i = 0; i < keys.size(); ++i) {
        const Case& c = cases[i];
        // What a single look-up finds, entry for entry.
        EXPECT_EQ(hits[i], half.table.find(c.key)) << c.what;
        if (c.name != nullptr) {
            ASSERT_NE(hits[i], nullptr) << c.what;
            EXPECT_EQ(hits[i]->name, c.name) << c.what;
        }
    }
    EXPECT_EQ(hits[3], nullptr);
    EXPECT_EQ(hits[4], nullptr);
    ASSERT_NE(hits[1], nullptr);
    EXPECT_EQ(hits[1]->name, "peer " + std::to_string(moved.front()));
    ASSERT_NE(hits[2], nullptr);
    EXPECT_EQ(hits[2]->name, "peer " + std::to_string(waiting.front()));
    // Confirms that this hit came from the array still being emptied, so the batch look-up did
    // search both.
    EXPECT_TRUE(half.table.placeOf(*hits[2]).inOldArray);
}

}  // namespace
}  // namespace rudodivo
