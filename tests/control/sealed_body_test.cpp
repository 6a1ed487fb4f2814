/*
 * Checks how SealedBodyOpener opens a request body that a client sealed to one of the ring's
 * control keys, and how SpentClientKeys stops a client key from being used twice. sealTo() plays
 * the client and open() the server; an opened body brings a session that seals the reply. A client
 * key is claimed before opening is tried, so even a failed attempt uses it up. Time is the
 * fixture's now, which tests move forward by hand.
 */
#include "control/sealed_body.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/base64.h"
#include "crypto/x25519_key.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;
using Bytes = std::vector<uint8_t>;

// 2026-12-14 12:00:00 UTC.
const TimePoint sealNoon = TimePoint(1'797'249'600s);

Bytes sealBytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

const Bytes bootstrapBody = sealBytesOf(R"({"username":"ana","secret":"pw","protocolVersion":3})");

// A console's sealed request: its client key header and the sealed body.
struct SealedRequest {
    HttpRequest request;
    Bytes body;
    // Kept after sealing, because the reply can only be opened with the session that sealed the
    // request.
    ControlSeal::ClientSession client;
};

// The path is both the request's path and the associated data of the seal, so the body opens only
// under that path. Each call makes a session of its own.
SealedRequest sealTo(const ControlKeyRing::Key& controlKey, const Bytes& body, std::string_view path)
{
    ControlSeal::ClientSession client(controlKey->publicKey());
    HttpRequest request;
    request.method = "POST";
    request.path = std::string(path);
    request.headers.emplace("x-client-pk", base64Encode(client.publicKey()));
    Bytes sealed = client.seal(body, SealedBodyOpener::aad(path));
    // The session moves out last, after its public key has been read and the body sealed.
    return SealedRequest{std::move(request), std::move(sealed), std::move(client)};
}

class SealedBodyTest : public ::testing::Test {
protected:
    // Takes the path apart from the request, so that a test can try a body under another route
    // than the one it was sealed for.
    std::optional<OpenedBody> open(const SealedRequest& sealed, std::string_view path)
    {
        return opener.openSealed(sealed.request, sealed.body, SealedBodyOpener::aad(path));
    }

    TimePoint now = sealNoon;
    ControlKeyRing ring;
    SpentClientKeys spent;
    // Declared last, so that the ring and the table exist before it and outlive it. The clock
    // reads now at each call, so advancing now is enough to age the keys.
    SealedBodyOpener opener{ring, spent, [this] { return now; }};
};

TEST_F(SealedBodyTest, OpensABodySealedToTheNewestKeyAndSealsTheReplyOnStreamOneFromSequenceZero)
{
    const auto key = ring.mint(now);
    auto sealed = sealTo(key, bootstrapBody, "/v1/bootstrap");
    auto opened = open(sealed, "/v1/bootstrap");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->plaintext, bootstrapBody);
    // Read before the reply is sealed, so this is the number the reply itself goes out with.
    EXPECT_EQ(opened->session.sendSequence(), 0u);
    const Bytes reply = opened->session.seal(sealBytesOf("{\"ok\":true}"), SealedBodyOpener::aad("/v1/bootstrap"));
    EXPECT_EQ(sealed.client.open(reply, SealedBodyOpener::aad("/v1/bootstrap")), sealBytesOf("{\"ok\":true}"));
}

TEST_F(SealedBodyTest, TheSecondNewestAndThe64thNewestKeysStillOpenAndADroppedKeyDoesNot)
{
    std::vector<ControlKeyRing::Key> minted;
    // All 65 are minted at the same instant, so minted[0] is lost to the count of 64 and not to
    // its age.
    for (int i = 0; i < 65; ++i) {
        minted.push_back(ring.mint(now));
    }
    // minted[0] was dropped by the 65th mint; minted[1] is the 64th newest.
    EXPECT_TRUE(open(sealTo(minted[63], bootstrapBody, "/v1/bootstrap"), "/v1/bootstrap"));
    EXPECT_TRUE(open(sealTo(minted[1], bootstrapBody, "/v1/bootstrap"), "/v1/bootstrap"));
    EXPECT_FALSE(open(sealTo(minted[0], bootstrapBody, "/v1/bootstrap"), "/v1/bootstrap"));
}

TEST_F(SealedBodyTest, AKeyPastItsLifetimeNoLongerOpens)
{
    const auto key = ring.mint(now);
    const auto sealed = sealTo(key, bootstrapBody, "/v1/bootstrap");
    // Exactly 180 s is already too old.
    now += 180s;
    EXPECT_FALSE(open(sealed, "/v1/bootstrap"));
}

TEST_F(SealedBodyTest, TheSameClientKeyTwiceFailsEvenWhenItsFirstBodyNeverOpened)
{
    const auto key = ring.mint(now);
    auto sealed = sealTo(key, bootstrapBody, "/v1/bootstrap");
    // The session here only fills the field: open() reads the request and the body, and those
    // carry the first client's key.
    SealedRequest damaged{sealed.request, sealed.body, ControlSeal::ClientSession(key->publicKey())};
    damaged.body[0] ^= 0x01;
    EXPECT_FALSE(open(damaged, "/v1/bootstrap"));
    // The damaged body did not open, yet its key is spent, which is why the intact one fails next.
    EXPECT_EQ(spent.size(), 1u);
    EXPECT_FALSE(open(sealed, "/v1/bootstrap"));
}

TEST_F(SealedBodyTest, AClientKeyIsClaimedAgainAfter180SecondsButOnlyOpensWithAYoungControlKey)
{
    const auto old = ring.mint(now);
    const auto sealed = sealTo(old, bootstrapBody, "/v1/bootstrap");
    ASSERT_TRUE(open(sealed, "/v1/bootstrap"));
    now += 180s;
    // The replay is claimed anew, but its control key is no candidate.
    ring.mint(now);
    // Spent keys must be remembered at least as long as a control key opens. Were they forgotten
    // sooner, this replay would be claimed anew and open. The fresh mint rules out an empty ring
    // as the cause.
    EXPECT_FALSE(open(sealed, "/v1/bootstrap"));
    // Still one entry: the old claim aged out and the replay's took its place.
    EXPECT_EQ(spent.size(), 1u);
}

TEST_F(SealedBodyTest, AClientKeyThatIsNotStrictBase64Of32BytesSpendsNothing)
{
    const auto key = ring.mint(now);
    auto sealed = sealTo(key, bootstrapBody, "/v1/bootstrap");
    const std::string good = sealed.request.headers.at("x-client-pk");
    // 32 bytes make 44 characters ending in one "=", so 43 characters are the right key without
    // its padding. The other values are one byte short, one byte long, broken by a space, and
    // empty.
    for (const std::string& bad : {base64Encode(Bytes(31, 9)), base64Encode(Bytes(33, 9)), good.substr(0, 43),
                                   good.substr(0, 20) + " " + good.substr(20), std::string("")}) {
        sealed.request.headers["x-client-pk"] = bad;
        EXPECT_FALSE(open(sealed, "/v1/bootstrap")) << bad;
    }
    sealed.request.headers.erase("x-client-pk");
    EXPECT_FALSE(open(sealed, "/v1/bootstrap"));
    EXPECT_EQ(spent.size(), 0u);
    // The untouched request still opens: nothing was spent on its behalf.
    sealed.request.headers["x-client-pk"] = good;
    EXPECT_TRUE(open(sealed, "/v1/bootstrap"));
}

TEST_F(SealedBodyTest, ABootstrapBodyDoesNotOpenWithTheProbeRoutesAssociatedData)
{
    const auto key = ring.mint(now);
    EXPECT_FALSE(open(sealTo(key, bootstrapBody, "/v1/bootstrap"), "/v1/probe"));
    // Sealed anew, since the attempt above has spent its client key.
    EXPECT_FALSE(open(sealTo(key, bootstrapBody, "/v1/bootstrap"), "/v1/presence"));
}

TEST_F(SealedBodyTest, BeforeAnyPingOrWithAShortBodyNothingOpens)
{
    // A control key the ring never minted; the ring is still empty here.
    const ControlKeyRing::Key stray = std::make_shared<const X25519PrivateKey>(X25519PrivateKey::generate());
    EXPECT_FALSE(open(sealTo(stray, bootstrapBody, "/v1/bootstrap"), "/v1/bootstrap"));
    const auto key = ring.mint(now);
    auto sealed = sealTo(key, bootstrapBody, "/v1/bootstrap");
    // Too short a body must give an empty result; an exception would fail the test.
    sealed.body.resize(15);
    EXPECT_FALSE(open(sealed, "/v1/bootstrap"));
}

TEST_F(SealedBodyTest, AClientKeyTheAgreementRefusesFailsWithEveryCandidate)
{
    // A second key in the ring, so that the opener has more than one candidate to go through.
    ring.mint(now);
    const auto key = ring.mint(now);
    auto sealed = sealTo(key, bootstrapBody, "/v1/bootstrap");
    // The all-zero point gives an all-zero shared secret.
    sealed.request.headers["x-client-pk"] = base64Encode(Bytes(32, 0));
    EXPECT_FALSE(open(sealed, "/v1/bootstrap"));
}

TEST(SealedBodyAad, IsThePathsBytes)
{
    EXPECT_EQ(SealedBodyOpener::aad("/v1/probe"), sealBytesOf("/v1/probe"));
}

TEST(SpentClientKeys, AFullTableRefusesNewKeysUntilEntriesAgeOut)
{
    SpentClientKeys spent(3);
    const auto key = [](uint8_t fill) {
        SpentClientKeys::ClientKey k{};
        k.fill(fill);
        return k;
    };
    EXPECT_TRUE(spent.claim(key(1), sealNoon));
    EXPECT_TRUE(spent.claim(key(2), sealNoon + 10s));
    EXPECT_TRUE(spent.claim(key(3), sealNoon + 20s));
    // The oldest claim is 179 s old and still holds its place, so there is no room for a fourth
    // key.
    EXPECT_FALSE(spent.claim(key(4), sealNoon + 179s));
    EXPECT_FALSE(spent.claim(key(1), sealNoon + 179s));
    // The first claim is 180 s old: forgotten, and its room is free again.
    EXPECT_TRUE(spent.claim(key(4), sealNoon + 180s));
    // Keys 2, 3 and 4. Ten seconds later key 2 is 180 s old in turn, which makes room for key 1
    // again.
    EXPECT_EQ(spent.size(), 3u);
    EXPECT_TRUE(spent.claim(key(1), sealNoon + 190s));
}

}  // namespace
}  // namespace rudodivo
