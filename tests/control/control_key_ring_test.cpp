/*
 * Pins down how a ControlKeyRing ages, orders and evicts the keys it mints. The tests pass in each
 * time point, so lifetimes are checked without waiting. mint adds a key and drops those too old or
 * past a limit, while candidates reads back the usable ones, newest mint first. Strangers and
 * known hosts fill separate limits, 64 and 32, and in a full one the host holding most loses its
 * oldest key.
 */
#include "control/control_key_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace rudodivo {
namespace {

using namespace std::chrono_literals;
using TimePoint = ControlKeyRing::TimePoint;

// An arbitrary wall-clock instant: 2026-12-14 12:00:00 UTC.
const TimePoint noon = TimePoint(1'797'249'600s);

// Reduces keys to their public halves in the same order, so one comparison checks both which keys
// came back and their sequence.
std::vector<X25519PrivateKey::PublicKey> publicKeys(const std::vector<ControlKeyRing::Key>& keys)
{
    std::vector<X25519PrivateKey::PublicKey> result;
    for (const auto& key : keys) {
        result.push_back(key->publicKey());
    }
    return result;
}

TEST(ControlKeyRing, BeforeAnyPingThereIsNoCandidate)
{
    ControlKeyRing ring;
    EXPECT_TRUE(ring.candidates(noon).empty());
}

TEST(ControlKeyRing, AKeyIsACandidateUntilItIs180SecondsOld)
{
    ControlKeyRing ring;
    const auto key = ring.mint(noon);
    // One millisecond short of the limit the key still counts; at exactly 180 seconds it does not.
    EXPECT_EQ(publicKeys(ring.candidates(noon + 179'999ms)), std::vector{key->publicKey()});
    EXPECT_TRUE(ring.candidates(noon + 180s).empty());
    // Still held until the next mint, which drops it.
    EXPECT_EQ(ring.size(), 1u);
    const auto next = ring.mint(noon + 180s);
    EXPECT_EQ(ring.size(), 1u);
    EXPECT_EQ(publicKeys(ring.candidates(noon + 180s)), std::vector{next->publicKey()});
}

TEST(ControlKeyRing, CandidatesAreNewestFirstAndAskingTwiceChangesNothing)
{
    ControlKeyRing ring;
    // The mints lie one second apart, so at noon + 180.5s their ages are 180.5, 179.5 and 178.5
    // seconds and just the first has expired.
    const auto first = ring.mint(noon);
    const auto second = ring.mint(noon + 1s);
    const auto third = ring.mint(noon + 2s);
    const auto expected = std::vector{third->publicKey(), second->publicKey(), first->publicKey()};
    EXPECT_EQ(publicKeys(ring.candidates(noon + 3s)), expected);
    EXPECT_EQ(publicKeys(ring.candidates(noon + 3s)), expected);
    // Only the young ones at a later time, still newest first.
    EXPECT_EQ(publicKeys(ring.candidates(noon + 180'500ms)), (std::vector{third->publicKey(), second->publicKey()}));
}

TEST(ControlKeyRing, The65thMintDropsTheOldestAndKeepsTheOther64)
{
    ControlKeyRing ring;
    std::vector<X25519PrivateKey::PublicKey> minted;
    for (int i = 0; i < 65; ++i) {
        minted.push_back(ring.mint(noon + std::chrono::milliseconds(i))->publicKey());
    }
    EXPECT_EQ(ring.size(), 64u);
    const auto candidates = publicKeys(ring.candidates(noon + 1s));
    ASSERT_EQ(candidates.size(), 64u);
    // Reading 64 of the 65 from the back reverses mint order and leaves out index 0, the first
    // mint.
    const std::vector<X25519PrivateKey::PublicKey> newest64(minted.rbegin(), minted.rbegin() + 64);
    EXPECT_EQ(candidates, newest64);
    EXPECT_EQ(std::find(candidates.begin(), candidates.end(), minted.front()), candidates.end());
}

TEST(ControlKeyRing, AHostThatPingsWithoutEndPushesOutOnlyItsOwnKeys)
{
    ControlKeyRing ring;
    const auto quiet = ring.mint(noon, "192.0.2.7");
    const auto other = ring.mint(noon, "198.51.100.1");
    const auto otherAgain = ring.mint(noon + 1ms, "198.51.100.1");
    std::vector<X25519PrivateKey::PublicKey> flood;
    // The keys span 2ms to 501ms after noon, so none expires before noon + 1s and only the limit
    // can remove any. At the first overflow this host holds 62 keys against two and one, so the
    // loss falls on its own oldest.
    for (int i = 0; i < 500; ++i) {
        flood.push_back(ring.mint(noon + 2ms + std::chrono::milliseconds(i), "203.0.113.9")->publicKey());
    }
    EXPECT_EQ(ring.size(), 64u);
    const auto candidates = publicKeys(ring.candidates(noon + 1s));
    ASSERT_EQ(candidates.size(), 64u);
    // The flooding host's 61 newest keys, then the other hosts' three.
    std::vector<X25519PrivateKey::PublicKey> expected(flood.rbegin(), flood.rbegin() + 61);
    // other and quiet were minted at the same instant, so their order here follows the order of
    // the mints.
    expected.insert(expected.end(), {otherAgain->publicKey(), other->publicKey(), quiet->publicKey()});
    EXPECT_EQ(candidates, expected);
}

TEST(ControlKeyRing, AmongHostsHoldingEquallyManyTheOldestKeyGoes)
{
    ControlKeyRing ring;
    std::vector<X25519PrivateKey::PublicKey> minted;
    for (int i = 0; i < 65; ++i) {
        // Each host holds one key, so the count singles out none and age decides: the 65th mint
        // removes the key of 192.0.2.0.
        minted.push_back(ring.mint(noon + std::chrono::milliseconds(i), "192.0.2." + std::to_string(i))->publicKey());
    }
    const auto candidates = publicKeys(ring.candidates(noon + 1s));
    EXPECT_EQ(candidates, std::vector(minted.rbegin(), minted.rbegin() + 64));
}

// Strangers pinging once each from a hundred addresses push out the oldest
// strangers' keys, never a known host's; known hosts share their own 32 by
// the same rule.
TEST(ControlKeyRing, StrangersPushOutNoKnownHostsKeyAndKnownHostsShareTheirOwn32)
{
    ControlKeyRing ring;
    using Standing = ControlKeyRing::Standing;
    const auto quietKnown = ring.mint(noon, "192.0.2.7", Standing::known)->publicKey();
    std::vector<X25519PrivateKey::PublicKey> strangers;
    for (int i = 0; i < 100; ++i) {
        strangers.push_back(
            ring.mint(noon + std::chrono::milliseconds(1 + i), "198.51.100." + std::to_string(i))->publicKey());
    }
    // Of the 100 strangers' keys 64 remain, indexes 36 to 99, and the known host's key makes 65.
    EXPECT_EQ(ring.size(), 65u);
    auto candidates = publicKeys(ring.candidates(noon + 1s));
    EXPECT_NE(std::find(candidates.begin(), candidates.end(), quietKnown), candidates.end());
    EXPECT_EQ(std::find(candidates.begin(), candidates.end(), strangers[35]), candidates.end());
    EXPECT_NE(std::find(candidates.begin(), candidates.end(), strangers[36]), candidates.end());

    // A known host pinging without end pushes out only its own.
    std::vector<X25519PrivateKey::PublicKey> busy;
    for (int i = 0; i < 40; ++i) {
        busy.push_back(
            ring.mint(noon + 1s + std::chrono::milliseconds(i), "203.0.113.9", Standing::known)->publicKey());
    }
    // The known hosts' 32 are quietKnown and the last 31 of the 40 busy keys, indexes 9 to 39;
    // with the strangers' 64 that makes 96.
    EXPECT_EQ(ring.size(), 96u);
    candidates = publicKeys(ring.candidates(noon + 2s));
    EXPECT_NE(std::find(candidates.begin(), candidates.end(), quietKnown), candidates.end());
    EXPECT_EQ(std::find(candidates.begin(), candidates.end(), busy[8]), candidates.end());
    EXPECT_NE(std::find(candidates.begin(), candidates.end(), busy[9]), candidates.end());
}

TEST(ControlKeyRing, AClockSetBackKeepsItsKeysUntilTheirLifetimeHasPassed)
{
    ControlKeyRing ring;
    const auto key = ring.mint(noon);
    const TimePoint setBack = noon - 1h;
    // Negative age: still a candidate, and a mint at the earlier time keeps it.
    EXPECT_EQ(publicKeys(ring.candidates(setBack)), std::vector{key->publicKey()});
    const auto later = ring.mint(setBack);
    // later carries the earlier time yet comes first: the order follows the mints, not their
    // times.
    EXPECT_EQ(publicKeys(ring.candidates(setBack)), (std::vector{later->publicKey(), key->publicKey()}));
    // By now later is over an hour old and gone, while key has one second left.
    EXPECT_EQ(publicKeys(ring.candidates(noon + 179s)), std::vector{key->publicKey()});
    EXPECT_TRUE(ring.candidates(noon + 180s).empty());
}

TEST(ControlKeyRing, EveryMintIsAFreshKey)
{
    ControlKeyRing ring;
    // Both mints get the same instant, so the time cannot be what makes the keys differ.
    EXPECT_NE(ring.mint(noon)->publicKey(), ring.mint(noon)->publicKey());
}

}  // namespace
}  // namespace rudodivo
