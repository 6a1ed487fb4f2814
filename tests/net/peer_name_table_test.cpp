#include "net/peer_name_table.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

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
    PeerKey key;
    key.family = AF_INET6;
    key.port = port;
    key.b = 0x0100007FFFFF0000ull;
    return key;
}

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
    PeerNameTable::Room room;
    table.insert(keyOfPort(7), name, 5, room);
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
    EXPECT_EQ(table.slotCount(), 32u);
    for (uint16_t port = 1; port <= 10; ++port) {
        EXPECT_EQ(table.find(keyOfPort(port)), nullptr);
    }
}

}  // namespace
}  // namespace rudodivo
