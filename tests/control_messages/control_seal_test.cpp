/*
 * Exercises both ends of the sealed control exchange: a client session seals a request, a server
 * session opens it and seals numbered reply frames, and the client opens those in order. The
 * server session is built from its own private key and the client's public key, so the client
 * session has to exist first. Both sides must supply the same associated data and keep their reply
 * counters in step, since a mismatch shows up as a failed open. Further tests rebuild the exchange
 * on SessionCrypto to fix the exact stream and sequence numbers, and check which keys are refused.
 */
#include "control_messages/control_seal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crypto/crypto_error.h"
#include "crypto/session_crypto.h"
#include "crypto/x25519_key.h"

namespace rudodivo {
namespace {

using Bytes = std::vector<uint8_t>;
using ControlSeal::ClientSession;
using ControlSeal::ServerSession;

Bytes bytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// Runs the call and reports the kind of CryptoError it threw; other exceptions pass through to the
// test framework. If nothing is thrown, it records a failure and still has to return something, so
// it returns a kind that no test here expects.
CryptoError::Kind failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const CryptoError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "expected a CryptoError";
    return CryptoError::Kind::unknownSuite;
}

// The framework builds a new fixture for each test, so keys are fresh and the client's counters
// start at zero.
class ControlSealTest : public ::testing::Test {
protected:
    X25519PrivateKey serverKey = X25519PrivateKey::generate();
    // Initialised from serverKey, so it must stay declared after it: members are constructed in
    // declaration order.
    ClientSession client{serverKey.publicKey()};
    const Bytes aad = bytes("POST /v1/bootstrap");
};

TEST_F(ControlSealTest, RequestAndThreeReplyFramesInteroperate)
{
    const Bytes request = bytes(R"({"username":"anna"})");
    const Bytes sealed = client.seal(request, aad);
    // Sealing adds just the 16-byte tag, so this 19-byte request becomes 35 bytes. No key or
    // sequence number travels inside; the receiver has to know them already.
    EXPECT_EQ(sealed.size(), request.size() + 16);

    ServerSession server(serverKey, client.publicKey());
    EXPECT_EQ(server.open(sealed, aad), request);

    for (int frame = 0; frame < 3; ++frame) {
        const Bytes reply = bytes("reply frame " + std::to_string(frame));
        const Bytes sealedReply = server.seal(reply, aad);
        EXPECT_EQ(client.open(sealedReply, aad), reply) << "frame " << frame;
    }
    // Frames used sequences 0, 1 and 2, so both counters now hold 3, the number for the next
    // frame.
    EXPECT_EQ(server.sendSequence(), 3u);
    EXPECT_EQ(client.openSequence(), 3u);
}

TEST_F(ControlSealTest, ReplyFramesOutOfOrderFailAndEveryLaterFrameFailsToo)
{
    ServerSession server(serverKey, client.publicKey());
    // Elements of a braced list are evaluated left to right, so the frames reliably get sequences
    // 0, 1 and 2.
    const std::vector<Bytes> frames = {server.seal(bytes("zero"), aad), server.seal(bytes("one"), aad),
                                       server.seal(bytes("two"), aad)};

    EXPECT_EQ(failureOf([&] { client.open(frames[1], aad); }), CryptoError::Kind::openFailed);
    // The failed frame used up a sequence: from now on every frame, taken in
    // the order sealed, is one behind.
    for (const Bytes& frame : frames) {
        // The counter stands at 1 after the first failure, so frames 0, 1 and 2 are tried with
        // sequences 1, 2 and 3. The client does not resynchronise within a session.
        EXPECT_EQ(failureOf([&] { client.open(frame, aad); }), CryptoError::Kind::openFailed);
    }
}

TEST_F(ControlSealTest, SameRequestOpensOncePerServerSession)
{
    const Bytes sealed = client.seal(bytes("body"), aad);
    ServerSession server(serverKey, client.publicKey());
    EXPECT_EQ(server.open(sealed, aad), bytes("body"));
    // A repeat has its own error kind, which lets a caller tell it from a wrong key or altered
    // data.
    EXPECT_EQ(failureOf([&] { server.open(sealed, aad); }), CryptoError::Kind::replayed);

    // The record of opened requests belongs to one ServerSession. A second session with the same
    // keys knows nothing of it and opens the same bytes.
    ServerSession another(serverKey, client.publicKey());
    EXPECT_EQ(another.open(sealed, aad), bytes("body"));
}

TEST_F(ControlSealTest, RequestFailsToOpenWithOtherAADOtherControlKeyOrTooFewBytes)
{
    const Bytes sealed = client.seal(bytes("body"), aad);

    ServerSession server(serverKey, client.publicKey());
    EXPECT_EQ(failureOf([&] { server.open(sealed, bytes("POST /v1/probe")); }), CryptoError::Kind::openFailed);
    // A failed open records nothing: the right associated data still opens.
    EXPECT_EQ(server.open(sealed, aad), bytes("body"));

    const X25519PrivateKey otherKey = X25519PrivateKey::generate();
    ServerSession wrongKey(otherKey, client.publicKey());
    EXPECT_EQ(failureOf([&] { wrongKey.open(sealed, aad); }), CryptoError::Kind::openFailed);

    ServerSession fresh(serverKey, client.publicKey());
    // Fifteen bytes cannot even hold the tag. This is reported like any other failed open, so
    // callers need no separate length check.
    EXPECT_EQ(failureOf([&] { fresh.open(Bytes(15, 0), aad); }), CryptoError::Kind::openFailed);
}

TEST_F(ControlSealTest, ReplyFrameIsNotAcceptedAsARequestNorTheRequestAsAReply)
{
    ServerSession server(serverKey, client.publicKey());
    const Bytes reply = server.seal(bytes("reply"), aad);
    ServerSession other(serverKey, client.publicKey());
    // Keys, associated data and sequence 0 all match here, so what keeps the two apart is the
    // direction and the stream number.
    EXPECT_EQ(failureOf([&] { other.open(reply, aad); }), CryptoError::Kind::openFailed);

    const Bytes request = client.seal(bytes("request"), aad);
    EXPECT_EQ(failureOf([&] { client.open(request, aad); }), CryptoError::Kind::openFailed);
}

// Request: client to server, control class, stream 0, sequence 0. Reply frame
// k: server to client, control class, stream 1, sequence k.
TEST_F(ControlSealTest, NonceParametersAreThoseOfTheControlStreams)
{
    const Bytes request = client.seal(bytes("request"), aad);
    SessionCrypto serverSide(serverKey, client.publicKey(), /*isServer=*/true);
    EXPECT_EQ(serverSide.open(request, CryptoStreamClass::control, 0, 0, aad), bytes("request"));

    // SessionCrypto needs the private key of the client side, so this part makes its own key pair
    // instead of using the fixture's client.
    const X25519PrivateKey consoleKey = X25519PrivateKey::generate();
    ServerSession server(serverKey, consoleKey.publicKey());
    SessionCrypto consoleSide(consoleKey, serverKey.publicKey(), /*isServer=*/false);
    for (uint64_t k = 0; k < 3; ++k) {
        const Bytes reply = server.seal(bytes("frame"), aad);
        // The sequence is passed explicitly, so a server that started at another number or skipped
        // one would fail here even if both session classes agreed with each other.
        EXPECT_EQ(consoleSide.open(reply, CryptoStreamClass::control, 1, k, aad), bytes("frame")) << k;
    }
}

TEST_F(ControlSealTest, EmptyBodySealsToTheTagAlone)
{
    const Bytes sealed = client.seal({}, {});
    EXPECT_EQ(sealed.size(), 16u);
    ServerSession server(serverKey, client.publicKey());
    EXPECT_TRUE(server.open(sealed, {}).empty());
}

TEST(ControlSealKeyTest, UnusableKeysAreRefusedWithBadPeerKey)
{
    // An X25519 public key is 32 bytes long. One byte too few, and one too many below, are refused
    // in the constructor, before anything can be sealed.
    EXPECT_EQ(failureOf([] { ClientSession client(Bytes(31, 7)); }), CryptoError::Kind::badPeerKey);
    // The all-zero point has low order: no usable agreement.
    EXPECT_EQ(failureOf([] { ClientSession client(Bytes(32, 0)); }), CryptoError::Kind::badPeerKey);
    const X25519PrivateKey serverKey = X25519PrivateKey::generate();
    EXPECT_EQ(failureOf([&] { ServerSession server(serverKey, Bytes(33, 7)); }), CryptoError::Kind::badPeerKey);
}

TEST(ControlSealKeyTest, EachClientSessionHasAFreshKey)
{
    const X25519PrivateKey serverKey = X25519PrivateKey::generate();
    const ClientSession first(serverKey.publicKey());
    const ClientSession second(serverKey.publicKey());
    // Request sequences start at 0 in each session, so two sessions sharing a key would seal
    // different requests under the same key and nonce.
    EXPECT_NE(first.publicKey(), second.publicKey());
}

}  // namespace
}  // namespace rudodivo
