/*
 * Checks a pair of sessions built from fixed keys against each other, against known sealed bytes
 * and against independently derived keys. A packet goes from seal on one side to open on the
 * other, both given the same stream class, stream id, sequence and associated data, which open
 * needs to rebuild the nonce. Opening also records the sequence in a replay window held for each
 * stream, so the order of opens within a test matters. The later tests cover a separate sealer
 * that borrows a session's keys, and what copying or moving a session does to its counters,
 * windows and keys.
 */
#include "crypto/session_crypto.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "crypto/hkdf.h"
#include "crypto/session_sealer.h"
#include "support/hex.h"

namespace rudodivo {
namespace {

using testing::fromHex;
using testing::toHex;
using Bytes = std::vector<uint8_t>;

// RFC 7748 key pair: the client is "Alice", the server "Bob".
class SessionCryptoTest : public ::testing::Test {
protected:
    // Fixed private keys make the agreement, and so each sealed byte, repeatable; the known
    // answers below hold for this pair only. The keys must stay declared above the sessions, whose
    // initializers read them.
    X25519PrivateKey clientKey = X25519PrivateKey::fromRawRepresentation(
        fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    X25519PrivateKey serverKey = X25519PrivateKey::fromRawRepresentation(
        fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
    // The last argument picks the side: false sends client to server, true the other way. Two
    // sessions with the same value would both seal and open in the same directions and could not
    // talk to each other.
    SessionCrypto client{clientKey, serverKey.publicKey(), false};
    SessionCrypto server{serverKey, clientKey.publicKey(), true};
    // One test flips byte 31, so this must keep at least 32 bytes.
    const Bytes aad = Bytes(32, 0x42);
    const Bytes payload = {'h', 'e', 'l', 'l', 'o'};
};

// Turns the exception of open into a value that can be compared: nullopt means the packet opened.
// A success is not free of effect, since it marks the sequence as seen, and a second call with the
// same packet gives replayed. Exceptions of other types pass through and fail the test.
std::optional<CryptoError::Kind> openError(SessionCrypto& crypto, const Bytes& sealed, CryptoStreamClass cls,
                                           uint8_t id, uint64_t sequence, const Bytes& aad)
{
    try {
        crypto.open(sealed, cls, id, sequence, aad);
    } catch (const CryptoError& error) {
        return error.kind();
    }
    return std::nullopt;
}

TEST_F(SessionCryptoTest, DerivesDirectionalKeysFromTheAgreement)
{
    // The X25519 result for the two fixed keys, written out so that the expected keys come from
    // hkdfSha256 alone and not from the session under test.
    const Bytes shared = fromHex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    const Bytes salt = {'W', 'M', 'P', 'X', '-', 'r', '8'};
    const Bytes c2s = hkdfSha256(shared, salt, Bytes{'c', '2', 's'}, 32);
    const Bytes s2c = hkdfSha256(shared, salt, Bytes{'s', '2', 'c'}, 32);
    EXPECT_EQ(toHex(client.sendKey().span()), toHex(c2s));
    EXPECT_EQ(toHex(client.receiveKey().span()), toHex(s2c));
    // The keys must match crosswise: what one side sends with, the other receives with.
    EXPECT_TRUE(client.sendKey() == server.receiveKey());
    EXPECT_TRUE(server.sendKey() == client.receiveKey());
    EXPECT_EQ(client.sendDirection(), SessionCrypto::Direction::clientToServer);
    EXPECT_EQ(server.sendDirection(), SessionCrypto::Direction::serverToClient);
}

TEST_F(SessionCryptoTest, BothSidesOpenWhatTheOtherSeals)
{
    // The sequences rise because the three rounds share one window per side and stream. The step
    // from 1 to 77 is also wider than the 64 sequences a window keeps.
    for (uint64_t sequence : {uint64_t{0}, uint64_t{1}, uint64_t{77}}) {
        const Bytes up = client.seal(payload, CryptoStreamClass::audio, 3, sequence, aad);
        // The output is the ciphertext, as long as the payload, plus the 16-byte GCM tag: 5 + 16 =
        // 21 bytes. The nonce is not sent along, so the receiver builds it from the arguments.
        EXPECT_EQ(up.size(), payload.size() + 16);
        EXPECT_EQ(server.open(up, CryptoStreamClass::audio, 3, sequence, aad), payload);
        const Bytes down = server.seal(payload, CryptoStreamClass::control, 0, sequence, aad);
        EXPECT_EQ(client.open(down, CryptoStreamClass::control, 0, sequence, aad), payload);
        // A side cannot open its own packets: the nonce carries the direction.
        EXPECT_EQ(openError(client, up, CryptoStreamClass::audio, 3, sequence, aad), CryptoError::Kind::openFailed);
    }
}

// Known answers computed apart from this code (python3 cryptography: X25519,
// HKDF-SHA256, AES-256-GCM) for the RFC 7748 pair: the client seals audio
// stream 3, sequence 77, under nonce 00 00 03 00 00..4d; the server seals
// control stream 0, sequence 77, under nonce 01 01 00 00 00..4d. A seal with
// the other direction byte gives other bytes, even if both sides agree.
TEST_F(SessionCryptoTest, SealsUnderTheDirectionOfItsSideKnownAnswers)
{
    // Ten hex digits of ciphertext come first, then 32 of tag. Any change to key derivation, nonce
    // layout or use of the associated data shows up here, even one made alike on both sides.
    const Bytes up = client.seal(payload, CryptoStreamClass::audio, 3, 77, aad);
    EXPECT_EQ(toHex(up), "79c0c381100dffc2e434f40c38bb89f442f6497799");
    const Bytes down = server.seal(payload, CryptoStreamClass::control, 0, 77, aad);
    EXPECT_EQ(toHex(down), "85d5f7b1afd0f2ff42875ead73d9c129de711e07ce");
    // Opens the written-out bytes instead of the sealed result, so opening is pinned separately
    // from sealing. Sequence 77 is new to both receiving windows at this point; an earlier open of
    // it would turn this into a replay.
    EXPECT_EQ(server.open(fromHex("79c0c381100dffc2e434f40c38bb89f442f6497799"), CryptoStreamClass::audio, 3, 77, aad),
              payload);
    EXPECT_EQ(
        client.open(fromHex("85d5f7b1afd0f2ff42875ead73d9c129de711e07ce"), CryptoStreamClass::control, 0, 77, aad),
        payload);
}

// The twelve bytes are direction, class, stream id, a zero byte, then the sequence as eight
// big-endian bytes. For client to server, feed, stream 0xAB this gives 00 02 ab 00, followed by 01
// to 08. Two packets under one key need different nonces, so no field may spill into another.
TEST(SessionCryptoNonceTest, LaysOutDirectionClassStreamAndSequence)
{
    using Direction = SessionCrypto::Direction;
    struct Case {
        Direction direction;
        CryptoStreamClass streamClass;
        uint8_t streamID;
        uint64_t sequence;
        const char* hex;
    };
    // The rows also pin the class numbers that go into byte 1: audio 0, control 1, feed 2. Both
    // ends must agree on them.
    const Case cases[] = {
        {Direction::serverToClient, CryptoStreamClass::audio, 0, 5, "010000000000000000000005"},
        {Direction::clientToServer, CryptoStreamClass::feed, 0xAB, 0x0102030405060708ull, "0002ab000102030405060708"},
        // Every bit of the sequence set: none reaches the zero byte.
        {Direction::serverToClient, CryptoStreamClass::control, 0xFF, 0xFFFFFFFFFFFFFFFFull,
         "0101ff00ffffffffffffffff"},
        // The halves of the sequence each in their place.
        {Direction::clientToServer, CryptoStreamClass::audio, 0x01, 0xF1E2D3C4B5A69788ull, "00000100f1e2d3c4b5a69788"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toHex(SessionCrypto::nonce(c.direction, c.streamClass, c.streamID, c.sequence)), c.hex) << c.hex;
    }
}

TEST_F(SessionCryptoTest, OpensTheShortestBodyAndRefusesShorter)
{
    // Fifteen bytes cannot hold the 16-byte tag, so the length has to be refused before the tag is
    // looked for.
    EXPECT_EQ(openError(server, Bytes(15), CryptoStreamClass::audio, 0, 0, aad), CryptoError::Kind::openFailed);
    const Bytes empty = client.seal({}, CryptoStreamClass::audio, 0, 9, aad);
    // An empty payload is valid and leaves just the tag. The check stops the test here if the
    // length is wrong.
    ASSERT_EQ(empty.size(), 16u);
    EXPECT_TRUE(server.open(empty, CryptoStreamClass::audio, 0, 9, aad).empty());
}

TEST_F(SessionCryptoTest, AnyChangeFailsToOpenAndLeavesTheWindowAlone)
{
    const uint64_t sequence = 100;
    const Bytes sealed = client.seal(payload, CryptoStreamClass::audio, 0, sequence, aad);
    // Opening sequence 90 first gives audio stream 0 a window. Without it the comparisons below
    // would only compare one missing window with another.
    ASSERT_EQ(
        server.open(client.seal(payload, CryptoStreamClass::audio, 0, 90, aad), CryptoStreamClass::audio, 0, 90, aad),
        payload);
    // This is a copy by value, so later opens cannot change it.
    const std::optional<ReplayWindow> before = server.replayWindow(CryptoStreamClass::audio, 0);

    Bytes flippedAAD = aad;
    flippedAAD[31] ^= 0x01;
    Bytes flippedBody = sealed;
    flippedBody[0] ^= 0x80;
    Bytes flippedTag = sealed;
    flippedTag.back() ^= 0x01;
    struct Case {
        const char* name;
        Bytes body, aad;
        CryptoStreamClass cls;
        uint8_t id;
        uint64_t sequence;
    };
    // The first row changes the associated data, the next three change one part of the nonce, and
    // the last two change the sealed bytes. Sequence 101, for instance, alters only the last nonce
    // byte, yet the tag no longer matches.
    const std::vector<Case> cases = {
        {"aad", sealed, flippedAAD, CryptoStreamClass::audio, 0, sequence},
        {"class", sealed, aad, CryptoStreamClass::control, 0, sequence},
        {"stream id", sealed, aad, CryptoStreamClass::audio, 1, sequence},
        {"sequence", sealed, aad, CryptoStreamClass::audio, 0, sequence + 1},
        {"body", flippedBody, aad, CryptoStreamClass::audio, 0, sequence},
        {"tag", flippedTag, aad, CryptoStreamClass::audio, 0, sequence},
    };
    for (const Case& c : cases) {
        // The sequence row would move the highest from 90 to 101 if the window were updated before
        // the tag is verified. Authentication has to come first, or a bad packet could push good
        // ones out of the window.
        EXPECT_EQ(openError(server, c.body, c.cls, c.id, c.sequence, c.aad), CryptoError::Kind::openFailed) << c.name;
        EXPECT_EQ(server.replayWindow(CryptoStreamClass::audio, 0), before) << c.name;
    }
    // A forged packet on a stream never seen creates no window either.
    EXPECT_FALSE(server.replayWindow(CryptoStreamClass::control, 0).has_value());
    // The class and stream id rows above tried control 0 and audio 1, so both streams have seen a
    // failed open by now.
    EXPECT_FALSE(server.replayWindow(CryptoStreamClass::audio, 1).has_value());
    // The untouched packet still opens.
    EXPECT_EQ(server.open(sealed, CryptoStreamClass::audio, 0, sequence, aad), payload);
}

// The window keeps the highest sequence and the 63 below it. A sequence is accepted once if it is
// above the highest or still inside and unseen; a duplicate or one 64 or more below is refused.
TEST(ReplayWindowTest, FollowsTheWindowTable)
{
    struct Step {
        uint64_t sequence;
        bool accepted;
    };
    // With 1000 as highest, 937 is 63 below and fits, while 936 is 64 below and does not.
    // Accepting 1064 shifts by the full 64, so all earlier marks go: 1000 is then too old and 1001
    // is the oldest that fits. After 1200 the same edge lies between 1136 and 1137.
    const std::vector<Step> steps = {
        {1000, true}, {1000, false}, {999, true},   {999, false},  {937, true},  {937, false},
        {936, false}, {5, false},    {1064, true},  {1000, false}, {1001, true}, {1001, false},
        {1063, true}, {1200, true},  {1136, false}, {1137, true},  {1199, true},
    };
    ReplayWindow window;
    for (const Step& step : steps) {
        const ReplayWindow before = window;
        EXPECT_EQ(window.accept(step.sequence), step.accepted) << step.sequence;
        if (!step.accepted) {
            EXPECT_EQ(window, before) << "a rejection changed the window at " << step.sequence;
        }
    }
    EXPECT_EQ(window.highest, 1200u);

    // A fresh window must tell "nothing seen" from "zero seen": sequence 0 is accepted the first
    // time and refused the second.
    ReplayWindow fromZero;
    EXPECT_TRUE(fromZero.accept(0));
    EXPECT_FALSE(fromZero.accept(0));
    EXPECT_TRUE(fromZero.accept(63));
    EXPECT_TRUE(fromZero.accept(1));    // 62 below the highest: still inside
    EXPECT_TRUE(fromZero.accept(126));  // shifts 0 out; 63 is now the oldest kept
    // Bit n stands for the highest minus n. With 126 as highest, bit 0 is 126 and bit 63 is 63;
    // sequence 1 would be bit 125 and is gone.
    EXPECT_EQ(fromZero.bitmap, (uint64_t{1} << 0) | (uint64_t{1} << 63));
    // The two refusals differ in reason: 63 is still marked as seen, while 62 is 64 below the
    // highest. Sequence 64 is inside and was never seen, so it is accepted.
    EXPECT_FALSE(fromZero.accept(63));
    EXPECT_FALSE(fromZero.accept(62));
    EXPECT_TRUE(fromZero.accept(64));
}

TEST_F(SessionCryptoTest, ReplayedPacketsAreRefusedThroughOpen)
{
    // Seals afresh with an explicit sequence, so repeats and steps backwards are possible on the
    // sending side. The result therefore shows the decision of the server's window alone.
    auto deliver = [&](uint64_t sequence) {
        return openError(server, client.seal(payload, CryptoStreamClass::audio, 0, sequence, aad),
                         CryptoStreamClass::audio, 0, sequence, aad);
    };
    EXPECT_EQ(deliver(1000), std::nullopt);
    EXPECT_EQ(deliver(1000), CryptoError::Kind::replayed);
    EXPECT_EQ(deliver(937), std::nullopt);
    EXPECT_EQ(deliver(936), CryptoError::Kind::replayed);
    const auto window = server.replayWindow(CryptoStreamClass::audio, 0);
    EXPECT_EQ(deliver(5), CryptoError::Kind::replayed);
    EXPECT_EQ(server.replayWindow(CryptoStreamClass::audio, 0), window);
}

TEST_F(SessionCryptoTest, StreamsKeepTheirOwnSequencesAndWindows)
{
    // Each call returns the current number and moves the counter on, starting from zero. Calls for
    // control 0 and audio 1 in between must not disturb the count of audio 0, which goes on at 3.
    EXPECT_EQ(client.nextSendSequence(CryptoStreamClass::audio, 0), 0u);
    EXPECT_EQ(client.nextSendSequence(CryptoStreamClass::audio, 0), 1u);
    EXPECT_EQ(client.nextSendSequence(CryptoStreamClass::audio, 0), 2u);
    EXPECT_EQ(client.nextSendSequence(CryptoStreamClass::control, 0), 0u);
    EXPECT_EQ(client.nextSendSequence(CryptoStreamClass::audio, 1), 0u);
    EXPECT_EQ(client.nextSendSequence(CryptoStreamClass::audio, 0), 3u);

    // Sequence 7 is used on stream id 0 of three classes. A window shared between classes would
    // refuse the second class as a replay.
    for (CryptoStreamClass cls : {CryptoStreamClass::audio, CryptoStreamClass::control, CryptoStreamClass::feed}) {
        const Bytes sealed = client.seal(payload, cls, 0, 7, aad);
        EXPECT_EQ(openError(server, sealed, cls, 0, 7, aad), std::nullopt);
        EXPECT_EQ(openError(server, sealed, cls, 0, 7, aad), CryptoError::Kind::replayed);
    }
    // The class sits above the low byte and the stream id in it: feed is 2, so 2 * 256 + 0x11 =
    // 0x0211. Distinct pairs thus give distinct keys.
    EXPECT_EQ(SessionCrypto::streamKey(CryptoStreamClass::feed, 0x11), 0x0211u);
}

TEST_F(SessionCryptoTest, RefusesUnusablePeerKeys)
{
    // The first three are of the wrong length; the last has the right length and must be refused
    // all the same.
    for (const Bytes& peer : {Bytes(31, 9), Bytes(33, 9), Bytes{}, Bytes(32, 0)}) {
        try {
            SessionCrypto session(clientKey, peer, false);
            // Without this line a constructor that throws nothing would let the test pass.
            ADD_FAILURE() << "accepted a peer key of " << peer.size() << " bytes";
        } catch (const CryptoError& error) {
            EXPECT_EQ(error.kind(), CryptoError::Kind::badPeerKey);
        }
    }
}

TEST_F(SessionCryptoTest, CopiesAreExplicitAndIndependent)
{
    // A silent copy would hand out the same sequences under the same key, and GCM must not see a
    // nonce twice. Copying therefore goes through clone, which is visible at the call.
    static_assert(!std::is_copy_constructible_v<SessionCrypto>);
    static_assert(!std::is_copy_assignable_v<SessionCrypto>);
    static_assert(std::is_nothrow_move_constructible_v<SessionCrypto>);

    const Bytes first = client.seal(payload, CryptoStreamClass::audio, 0, 1, aad);
    ASSERT_EQ(server.open(first, CryptoStreamClass::audio, 0, 1, aad), payload);
    // Moves the counter to 1 before cloning, so that a copied counter can be told from a fresh
    // one.
    EXPECT_EQ(client.nextSendSequence(CryptoStreamClass::audio, 0), 0u);

    SessionCrypto serverCopy = server.clone();
    SessionCrypto clientCopy = client.clone();
    EXPECT_EQ(clientCopy.nextSendSequence(CryptoStreamClass::audio, 0), 1u);  // copied counter
    // The clone carries the window too: sequence 1 was opened by the original before the copy was
    // made.
    EXPECT_EQ(openError(serverCopy, first, CryptoStreamClass::audio, 0, 1, aad), CryptoError::Kind::replayed);
    const Bytes second = client.seal(payload, CryptoStreamClass::audio, 0, 2, aad);
    EXPECT_EQ(serverCopy.open(second, CryptoStreamClass::audio, 0, 2, aad), payload);
    EXPECT_EQ(server.open(second, CryptoStreamClass::audio, 0, 2, aad), payload);  // the copy moved only itself

    // The counter is still 1 here, since the call on the clone moved only the clone's counter.
    SessionCrypto moved = std::move(client);
    EXPECT_EQ(moved.nextSendSequence(CryptoStreamClass::audio, 0), 1u);
    // Larger than the 21 bytes needed, so the failure below cannot come from a short buffer.
    Bytes out(64);
    // A moved-from session refuses to work instead of crashing.
    EXPECT_EQ(
        client.trySeal(payload, CryptoStreamClass::audio, 0, 5, aad, out).error(),  // NOLINT(bugprone-use-after-move)
        CryptoError::Kind::sealFailed);
}

TEST_F(SessionCryptoTest, SealsIntoACallerBufferThatMustBeLargeEnough)
{
    // Exactly payload plus tag, the smallest size that works. The opened buffer below needs the
    // payload's 5 bytes only.
    Bytes out(payload.size() + 16);
    const CryptoResult sealed = client.trySeal(payload, CryptoStreamClass::audio, 0, 4, aad, out);
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(sealed.byteCount(), out.size());
    Bytes opened(payload.size());
    EXPECT_EQ(server.tryOpen(out, CryptoStreamClass::audio, 0, 4, aad, opened).byteCount(), payload.size());
    EXPECT_EQ(opened, payload);
    // One byte short, 20 instead of 21: the call must report the error and not write past the end.
    Bytes small(payload.size() + 15);
    EXPECT_EQ(client.trySeal(payload, CryptoStreamClass::audio, 0, 5, aad, small).error(),
              CryptoError::Kind::sealFailed);
}

// A sealer seals with its session's keys through a context of its own.
using SessionSealerTest = SessionCryptoTest;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
// the buffer is still returned, and the caller's comparison fails as well.
Bytes sealThrough(SessionSealer& sealer, const Bytes& payload, CryptoStreamClass cls, uint8_t id, uint64_t sequence,
                  const Bytes& aad)
{
    Bytes out(payload.size() + 16);
    const CryptoResult sealed = sealer.trySeal(payload, cls, id, sequence, aad, out);
    EXPECT_TRUE(sealed.ok());
    EXPECT_EQ(sealed.byteCount(), out.size());
    return out;
}

// The same known answers as the session's own seals (python3 cryptography),
// each twice in a row and the two sides by turns, so that a reused context
// and the first seal (which sets it up) must both give them.
TEST_F(SessionSealerTest, SealsTheSessionsKnownAnswersWithAContextOfItsOwn)
{
    struct Case {
        bool fromServer;
        CryptoStreamClass cls;
        uint8_t streamID;
        uint64_t sequence;
        const char* sealed;
    };
    const Case cases[] = {
        {false, CryptoStreamClass::audio, 3, 77, "79c0c381100dffc2e434f40c38bb89f442f6497799"},
        {true, CryptoStreamClass::control, 0, 77, "85d5f7b1afd0f2ff42875ead73d9c129de711e07ce"},
        {false, CryptoStreamClass::audio, 3, 77, "79c0c381100dffc2e434f40c38bb89f442f6497799"},
        {true, CryptoStreamClass::control, 0, 77, "85d5f7b1afd0f2ff42875ead73d9c129de711e07ce"},
    };
    SessionSealer clientSealer(client);
    SessionSealer serverSealer(server);
    for (const Case& c : cases) {
        // Names the row for failures reported inside sealThrough, which does not know which case
        // it serves.
        SCOPED_TRACE(c.sealed);
        SessionSealer& sealer = c.fromServer ? serverSealer : clientSealer;
        EXPECT_EQ(toHex(sealThrough(sealer, payload, c.cls, c.streamID, c.sequence, aad)), c.sealed);
    }
}

TEST_F(SessionSealerTest, SealsForItsSessionUntilTheKeysChange)
{
    // A sealer belongs to the very key objects of its session, not to equal bytes. A seal-only
    // share holds those same keys and matches; a clone has its own and does not.
    SessionSealer sealer(server);
    const SessionCrypto share = server.sealOnlyShare();
    const SessionCrypto copy = server.clone();
    // A new peer key gives another agreement and so other keys, as after a rekey.
    SessionCrypto rekeyed{serverKey, X25519PrivateKey::generate().publicKey(), true};
    EXPECT_TRUE(sealer.sealsFor(server));
    EXPECT_TRUE(sealer.sealsFor(share));
    EXPECT_FALSE(sealer.sealsFor(copy));  // same key bytes, keys of its own
    EXPECT_FALSE(sealer.sealsFor(rekeyed));
    EXPECT_FALSE(sealer.sealsFor(client));
}

TEST_F(SessionSealerTest, RefusesWhatItCannotSealInsteadOfCrashing)
{
    Bytes out(payload.size() + 16);
    Bytes small(payload.size() + 15);
    SessionSealer sealer(server);
    // The refused attempt must leave the sealer usable: the same sequence seals right after it
    // into a buffer of the proper size.
    EXPECT_EQ(sealer.trySeal(payload, CryptoStreamClass::audio, 0, 5, aad, small).error(),
              CryptoError::Kind::sealFailed);
    EXPECT_TRUE(sealer.trySeal(payload, CryptoStreamClass::audio, 0, 5, aad, out).ok());

    // Takes the keys out of the client. Building a sealer from it must still work, with the lack
    // of keys reported only when sealing is tried.
    SessionCrypto moved = std::move(client);
    SessionSealer keyless(client);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(keyless.trySeal(payload, CryptoStreamClass::audio, 0, 5, aad, out).error(),
              CryptoError::Kind::sealFailed);
    keyless.prefetchContext();  // nothing to bring in, no fault
}

}  // namespace
}  // namespace rudodivo
