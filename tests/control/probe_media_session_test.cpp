/*
 * Drives ProbeMediaSession through the life of an echo probe: a marked key exchange makes its
 * address pending, a sealed sign-in with a ticket makes it the active probe, and its audio frames
 * then come back as echoes until it says goodbye or its time runs out. handle() has three
 * outcomes, and the tests tell them apart: no result means the datagram passes on to others, a
 * result without a reply means it was consumed silently, and a result with a reply carries the
 * answer. Time is handed in with each datagram, so limits are tested to the millisecond without
 * waiting.
 */
#include "control/probe_media_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "packet/packet_header.h"
#include "packet/tlv_field.h"
#include "support/probe_test_support.h"

namespace rudodivo {
namespace {

using std::chrono::milliseconds;
using test::ProbeAuthority;
using test::ProbeClient;
using Bytes = std::vector<uint8_t>;

const std::string probeAddress = "::ffff:203.0.113.9.40000";

// The sender address text of the `n`th IPv4 host, in the mapped form the
// dual-stack wire gives it.
std::string mappedHost(int n, int port = 40000)
{
    return "::ffff:198.51.100." + std::to_string(n) + "." + std::to_string(port);
}

// Gives each test a new session already configured with the authority that signs its tickets.
// Pending probes, rate windows and spent nonces therefore do not carry over from one test to the
// next.
class ProbeMediaSessionTest : public ::testing::Test {
protected:
    ProbeMediaSessionTest() { session.configure(authority.config()); }

    ProbeMediaSession::TimePoint at(int64_t millisAfterEpoch) const
    {
        // Tickets are issued on the same epoch, so a ticket's lifetime and a datagram's arrival
        // can be compared as plain millisecond offsets.
        return test::atMillis(test::probeEpochMillis + millisAfterEpoch);
    }

    std::optional<ProbeMediaSession::Consumed> offer(const Bytes& datagram, const std::string& address,
                                                     int64_t millis = 0)
    {
        return session.handle(datagram, address, &identity, at(millis));
    }

    // A key exchange that is answered and accepted.
    bool exchangeKeys(ProbeClient& client, const std::string& address, int64_t millis = 0)
    {
        const auto result = offer(client.keyExchange(), address, millis);
        return result && result->reply && client.acceptKeyExchange(*result->reply);
    }

    // Key exchange and sign-in with a fresh ticket; the granted reply's role.
    std::optional<std::string> signIn(ProbeClient& client, const std::string& address, int64_t millis = 0,
                                      int64_t lifetimeMillis = 20'000, std::string nonce = "nonce-of-sixteen-bytes")
    {
        // Any stage that fails gives nullopt, so asserting on the return value covers key
        // exchange, reply and granted status together.
        if (!exchangeKeys(client, address, millis))
            return std::nullopt;
        // The ticket is issued at the moment it is offered. The default nonce works for one
        // sign-in per session; a test that signs in again must pass another, or the ticket counts
        // as used.
        const auto result = offer(
            client.signIn(authority.ticket(test::probeEpochMillis + millis, lifetimeMillis, nonce)), address, millis);
        if (!result || !result->reply)
            return std::nullopt;
        const auto login = client.peer.acceptLoginResult(*result->reply);
        if (!login || login->status != MediaDispatcher::LoginStatus::ok)
            return std::nullopt;
        return login->role;
    }

    // A key exchange with its fields replaced.
    static Bytes keyExchangeWithFields(const ProbeClient& client, const std::vector<TLVField>& extra)
    {
        // Starts from a key exchange without the probe marker, so the fields passed in decide
        // whether and how it is marked.
        Bytes datagram = SecureWire::keyExchangeDatagram(client.peer.publicKey());
        for (const TLVField& field : extra)
            TLVField::append(datagram, field.tag, field.value);
        PacketHeader header = PacketHeader::parse(datagram);
        // The length must cover the appended fields. A datagram that disagrees with its header is
        // consumed for that reason alone, and the marker cases would then prove nothing.
        header.payloadLength = static_cast<uint16_t>(datagram.size() - PacketHeader::byteCount);
        header.encodeInto(std::span<uint8_t, PacketHeader::byteCount>(datagram.data(), PacketHeader::byteCount));
        return datagram;
    }

    ProbeAuthority authority;
    EngineIdentity identity;
    // A fixed identifier in place of a generated one lets tests compare the session number in
    // replies.
    ProbeMediaSession session{[] { return uint64_t{0x5EED'0000'0000'0001}; }};
    std::vector<Bytes> tone = test::probeToneFrames(3);
};

TEST_F(ProbeMediaSessionTest, WithoutAnAuthorizationEveryDatagramPasses)
{
    // Left without any configure() call, unlike the fixture's session, to show that a new session
    // passes everything on.
    ProbeMediaSession inert;
    ProbeClient client;
    EXPECT_FALSE(inert.handle(client.keyExchange(), probeAddress, &identity, at(0)));

    session.configure(std::nullopt);
    EXPECT_FALSE(offer(client.keyExchange(), probeAddress));
    AdminConfig unusable = authority.config();
    // The authorization itself is unchanged, but with another production ID configure() keeps
    // none, and datagrams pass as if there were no probe support.
    unusable.productionID = "room-2";
    session.configure(unusable);
    EXPECT_FALSE(session.authorization());
    EXPECT_FALSE(offer(client.keyExchange(), probeAddress));
}

TEST_F(ProbeMediaSessionTest, ASignedInProbeGetsEachFrameBackUnderItsOwnSequence)
{
    ProbeClient client;
    EXPECT_EQ(signIn(client, probeAddress), "echo-probe");
    EXPECT_EQ(client.peer.sessionID(), 0x5EED'0000'0000'0001u);
    EXPECT_EQ(session.activeAddress(), probeAddress);

    const auto result = offer(client.frame(41, tone[0]), probeAddress, 20);
    ASSERT_TRUE(result && result->reply);
    const auto echo = client.peer.open(*result->reply);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->type(), PacketType::audioFrame);
    EXPECT_EQ(echo->header.sessionID, 0x5EED'0000'0000'0001u);
    EXPECT_EQ(echo->header.sequence, 41u);
    EXPECT_EQ(echo->header.timestampMicros, 0u);
    EXPECT_EQ(echo->header.flags.rawValue, 0x0001);  // sealed, nothing else
    // The payload is judged by decoding it to 960 samples, 20 ms of mono at 48 kHz, and is not
    // compared with the frame sent.
    OpusDecoder decoder(48'000, 1);
    std::vector<float> pcm(960);
    EXPECT_EQ(decoder.decode(echo->payload.data(), static_cast<int32_t>(echo->payload.size()), pcm.data(), 960, false),
              960);
}

TEST_F(ProbeMediaSessionTest, FramesOfNoOrTooManyBytesGetNoEchoAndDoNotCount)
{
    ProbeClient client;
    ASSERT_TRUE(signIn(client, probeAddress));
    const Bytes empty;
    // One byte more than the 1275 Opus allows for a single frame.
    const Bytes oversized(1276, 0x55);
    for (const Bytes* frame : {&empty, &oversized}) {
        const auto result = offer(client.frame(1, *frame), probeAddress, 20);
        ASSERT_TRUE(result) << frame->size() << " bytes";
        EXPECT_FALSE(result->reply) << frame->size() << " bytes";
    }
    int echoed = 0;
    // 70 frames at one instant meet a cap of 64 echoes. Had the two refused frames above been
    // counted, 62 would come back.
    for (int i = 0; i < 70; ++i) {
        const auto result = offer(client.frame(100 + i, tone[i % 3]), probeAddress, 40);
        echoed += result && result->reply ? 1 : 0;
    }
    EXPECT_EQ(echoed, 64);
}

TEST_F(ProbeMediaSessionTest, KeyExchangesThatAreNotAProbesPassAndMalformedProbeOnesAreConsumed)
{
    ProbeClient client;
    const TLVField marker{0x1F, {0x01}};
    struct Case {
        const char* what;
        Bytes datagram;
        bool consumed;
    };
    Bytes withSession = client.keyExchange();
    // The bytes are overwritten in place, so size and header length still agree. Byte 15 is the
    // lowest of the session identifier and byte 23 the lowest of the sequence, which makes the
    // value 1 in both.
    withSession[15] = 1;  // session identifier 1
    Bytes withSequence = client.keyExchange();
    withSequence[23] = 1;  // sequence 1
    Bytes withFlags = client.keyExchange();
    withFlags[7] = 0x04;  // stream start
    Bytes withSuite = client.keyExchange();
    withSuite[30] = 1;  // AES-256-GCM
    // The marker decides who owns a key exchange. Without one it may be an ordinary console's and
    // passes on; with one, however malformed, it is consumed without a reply and leaves nothing
    // pending.
    const Case cases[] = {
        {"no marker", SecureWire::keyExchangeDatagram(client.peer.publicKey()), false},
        {"two markers", keyExchangeWithFields(client, {marker, marker}), true},
        {"marker 0x02", keyExchangeWithFields(client, {TLVField{0x1F, {0x02}}}), true},
        {"marker of two bytes", keyExchangeWithFields(client, {TLVField{0x1F, {0x01, 0x01}}}), true},
        {"session identifier", withSession, true},
        {"sequence", withSequence, true},
        {"flags", withFlags, true},
        {"cipher suite", withSuite, true},
    };
    for (const Case& c : cases) {
        const auto result = offer(c.datagram, probeAddress);
        EXPECT_EQ(result.has_value(), c.consumed) << c.what;
        if (result) {
            EXPECT_FALSE(result->reply) << c.what;
        }
    }
    EXPECT_EQ(session.pendingCount(), 0u);
}

TEST_F(ProbeMediaSessionTest, NoProbeStartsWithoutAnIdentityOrUnderTheProbeSignersKey)
{
    ProbeClient client;
    auto noIdentity = session.handle(client.keyExchange(), probeAddress, nullptr, at(0));
    ASSERT_TRUE(noIdentity);
    EXPECT_FALSE(noIdentity->reply);

    // One seed feeds both the engine identity and the ticket signer, so the two public keys are
    // equal.
    const std::vector<uint8_t> seed(32, 9);
    const auto probeSignerIdentity = EngineIdentity::fromSeedBase64(base64Encode(seed));
    ASSERT_TRUE(probeSignerIdentity);
    const test::TestSigningKey sameKey(seed);
    AdminConfig config = authority.config();
    config.probeAuthorization->publicKeyBase64 = sameKey.publicKeyBase64();
    session.configure(config);
    // The configuration as such is accepted. The refusal below thus comes from comparing keys when
    // the probe arrives, the first point at which the identity is known.
    ASSERT_TRUE(session.authorization());
    auto underSignersKey = session.handle(client.keyExchange(), mappedHost(2), &*probeSignerIdentity, at(0));
    ASSERT_TRUE(underSignersKey);
    EXPECT_FALSE(underSignersKey->reply);
    EXPECT_EQ(session.pendingCount(), 0u);
}

TEST_F(ProbeMediaSessionTest, TheFifthKeyExchangeOfOneHostWithinASecondIsConsumed)
{
    // Mapped IPv4 and IPv6 senders, each host on changing ports; a second
    // host of the same family keeps its own window.
    const std::vector<std::pair<std::string, std::string>> hosts = {
        {"::ffff:198.51.100.7.", "::ffff:198.51.100.8.4000"},
        {"198.51.100.7:", "198.51.100.8:4000"},
        {"2001:db8::5.", "2001:db8::6.4000"},
        {"fe80::1%eth0.", "fe80::2%eth0.4000"},
    };
    for (const auto& [host, neighbour] : hosts) {
        // Configuring the same authorization again would keep the session's state. Going through
        // nullopt clears it, so each row starts with no key exchanges counted from the row before.
        session.configure(std::nullopt);
        session.configure(authority.config());
        // Four exchanges at 0, 100, 200 and 300 ms use up the host's share. The fifth at 999 ms is
        // refused, and one at 1000 ms, a full second after the first, is answered. The port
        // changes each time, so the count must go by host, whichever way the address text joins
        // the two.
        for (int i = 0; i < 4; ++i) {
            ProbeClient client;
            EXPECT_TRUE(exchangeKeys(client, host + std::to_string(5000 + i), i * 100)) << host << i;
        }
        ProbeClient fifth;
        const auto refused = offer(fifth.keyExchange(), host + "6000", 999);
        ASSERT_TRUE(refused) << host;
        EXPECT_FALSE(refused->reply) << host;
        ProbeClient neighbourClient;
        EXPECT_TRUE(exchangeKeys(neighbourClient, neighbour, 999)) << neighbour;
        ProbeClient nextWindow;
        EXPECT_TRUE(exchangeKeys(nextWindow, host + "6001", 1000)) << host;
    }
}

TEST_F(ProbeMediaSessionTest, TheThirtyThirdKeyExchangeWithinASecondIsConsumed)
{
    // 32 different hosts at 10 to 320 ms, one exchange each, so the limit per host plays no part
    // and the shared one is met.
    for (int host = 1; host <= 32; ++host) {
        ProbeClient client;
        EXPECT_TRUE(exchangeKeys(client, mappedHost(host), host * 10)) << host;
    }
    ProbeClient late;
    const auto refused = offer(late.keyExchange(), mappedHost(33), 999);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->reply);
    EXPECT_TRUE(exchangeKeys(late, mappedHost(33), 1010));  // the window opened at 10 ms
}

TEST_F(ProbeMediaSessionTest, TheSeventeenthPendingProbeEvictsTheEarliest)
{
    // Arrival times of 1 to 16 ms give the entries a definite order of age.
    for (int host = 1; host <= 16; ++host) {
        ProbeClient client;
        ASSERT_TRUE(exchangeKeys(client, mappedHost(host), host));
    }
    ProbeClient again;
    ASSERT_TRUE(exchangeKeys(again, mappedHost(5), 20));  // replaces its own entry
    EXPECT_EQ(session.pendingCount(), 16u);
    EXPECT_TRUE(session.isPending(mappedHost(1)));

    ProbeClient seventeenth;
    // With 16 already waiting, the new entry pushes out host 1, which came at 1 ms. Host 5
    // exchanged keys a second time without costing anybody a place.
    ASSERT_TRUE(exchangeKeys(seventeenth, mappedHost(17), 30));
    EXPECT_EQ(session.pendingCount(), 16u);
    EXPECT_FALSE(session.isPending(mappedHost(1)));
    EXPECT_TRUE(session.isPending(mappedHost(2)));
    EXPECT_TRUE(session.isPending(mappedHost(17)));
}

TEST_F(ProbeMediaSessionTest, ASignInTwoSecondsAfterTheKeyExchangePassesOn)
{
    ProbeClient client;
    ASSERT_TRUE(exchangeKeys(client, probeAddress, 0));
    // The ticket is issued at 2000 ms and is still good, so the age of the key exchange is what
    // ends the wait. The sign-in passes on instead of being consumed, and the pending entry is
    // gone.
    const Bytes signIn =
        client.signIn(authority.ticket(test::probeEpochMillis + 2000, 20'000, "nonce-of-sixteen-bytes"));
    EXPECT_FALSE(offer(signIn, probeAddress, 2000));
    EXPECT_EQ(session.pendingCount(), 0u);
}

TEST_F(ProbeMediaSessionTest, AFailedSignInSendsTheAddressBackToTheKeyExchange)
{
    const std::string ticket = authority.ticket(test::probeEpochMillis, 20'000, "nonce-of-sixteen-bytes");
    struct Case {
        const char* what;
        Bytes payload;
    };
    const auto bytes = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
    // Each case spoils one thing about a sign-in that is otherwise sealed with the right keys. The
    // user name must match letter for letter and appear once.
    const Case cases[] = {
        {"user name in other letters", ConsolePeer::loginPayload("__KORVEL_PROBE__", ticket)},
        {"two user names",
         TLVField::encode(
             {{0x01, bytes("__korvel_probe__")}, {0x01, bytes("__korvel_probe__")}, {0x02, bytes(ticket)}})},
        {"no ticket", TLVField::encode({{0x01, bytes("__korvel_probe__")}})},
        {"ticket not UTF-8", TLVField::encode({{0x01, bytes("__korvel_probe__")}, {0x02, {0xFF, 0xFE}}})},
        {"ticket of another key",
         ConsolePeer::loginPayload("__korvel_probe__", test::ProbeAuthority().ticket(test::probeEpochMillis, 20'000,
                                                                                     "nonce-of-sixteen-bytes"))},
        {"not a field list", Bytes{0x00, 0x01, 0x00}},
    };
    int host = 0;
    for (const Case& c : cases) {
        // A new host per case keeps the key exchanges clear of the limit of four per host and
        // second.
        const std::string address = mappedHost(++host);
        ProbeClient client;
        ASSERT_TRUE(exchangeKeys(client, address));
        const auto result = offer(client.peer.sealed(PacketType::login, c.payload), address);
        ASSERT_TRUE(result) << c.what;
        EXPECT_FALSE(result->reply) << c.what;
        // The exchanged keys are dropped with the failure, so a second attempt has to begin with a
        // new key exchange.
        EXPECT_FALSE(session.isPending(address)) << c.what;
        EXPECT_FALSE(session.hasActiveProbe()) << c.what;
    }
}

TEST_F(ProbeMediaSessionTest, AnyOtherSealedPacketEndsAPendingProbe)
{
    ProbeClient client;
    ASSERT_TRUE(exchangeKeys(client, probeAddress));
    // The keepalive is sealed with the keys just agreed, yet a pending probe may follow up with
    // nothing but its sign-in.
    const auto result = offer(client.peer.keepaliveDatagram(), probeAddress);
    ASSERT_TRUE(result);
    EXPECT_FALSE(session.isPending(probeAddress));
}

TEST_F(ProbeMediaSessionTest, ATicketSignsInOnce)
{
    ProbeClient first;
    ASSERT_TRUE(signIn(first, probeAddress, 0, 20'000, "reused-nonce-0001"));
    // The goodbye has to come first: while a probe is active, another key exchange gets no reply
    // and the replay could not be tried.
    ASSERT_TRUE(offer(first.goodbye(), probeAddress, 100));
    EXPECT_FALSE(session.hasActiveProbe());

    ProbeClient replay;
    ASSERT_TRUE(exchangeKeys(replay, probeAddress, 200));
    const auto refused =
        offer(replay.signIn(authority.ticket(test::probeEpochMillis, 20'000, "reused-nonce-0001")), probeAddress, 200);
    // At 200 ms the ticket has most of its 20 seconds left, so it is the spent nonce that refuses
    // it. Ending the first probe did not release that nonce.
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->reply);
    EXPECT_FALSE(session.hasActiveProbe());

    ProbeClient fresh;
    EXPECT_TRUE(signIn(fresh, probeAddress, 300, 20'000, "another-nonce-0002"));
}

TEST_F(ProbeMediaSessionTest, ATicketExpiringInFourSecondsEndsTheProbeAtFourSeconds)
{
    ProbeClient client;
    ASSERT_TRUE(signIn(client, probeAddress, 0, 4000));
    // The end is exclusive: 3999 ms still gets an echo, while at 4000 ms the probe is over and the
    // same client's frame passes on as unknown traffic.
    const auto before = offer(client.frame(1, tone[0]), probeAddress, 3999);
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->reply);
    EXPECT_FALSE(offer(client.frame(2, tone[1]), probeAddress, 4000));
    EXPECT_FALSE(session.hasActiveProbe());
}

TEST_F(ProbeMediaSessionTest, AProbeLivesTenSecondsAtMost)
{
    ProbeClient client;
    // The ticket would last 25 seconds, so the probe's own limit of ten, counted from the sign-in
    // at 0, decides.
    ASSERT_TRUE(signIn(client, probeAddress, 0, 25'000));
    EXPECT_TRUE(offer(client.frame(1, tone[0]), probeAddress, 9999)->reply);
    EXPECT_FALSE(offer(client.frame(2, tone[1]), probeAddress, 10'000));
}

TEST_F(ProbeMediaSessionTest, AnEmptyErrorEndsTheProbeAndLaterTrafficPassesOn)
{
    ProbeClient client;
    ASSERT_TRUE(signIn(client, probeAddress));
    const auto ended = offer(client.goodbye(), probeAddress, 100);
    // The goodbye itself is consumed, as the probe was still active when it came. The frame after
    // it finds no probe and passes on.
    ASSERT_TRUE(ended);
    EXPECT_FALSE(ended->reply);
    EXPECT_FALSE(offer(client.frame(1, tone[0]), probeAddress, 120));
}

TEST_F(ProbeMediaSessionTest, WhileAProbeRunsOtherProbesWaitAndItsAddressIsGuarded)
{
    ProbeClient client;
    ASSERT_TRUE(signIn(client, probeAddress));
    ProbeClient other;
    const auto waiting = offer(other.keyExchange(), mappedHost(2), 10);
    ASSERT_TRUE(waiting);
    EXPECT_FALSE(waiting->reply);
    // Even the active probe's own address cannot start a second probe. The attempt is consumed and
    // the running one stays.
    const auto fromProbeAddress = offer(other.keyExchange(), probeAddress, 15);
    ASSERT_TRUE(fromProbeAddress);
    EXPECT_FALSE(fromProbeAddress->reply);

    // Packets from the probe's address that are not its own are consumed;
    // an ordinary key exchange and a datagram without a header pass.
    ProbeMediaSession elsewhere;
    // A second session gives the other client working keys, and the session number is then set to
    // the active probe's. Its frame is thus well formed and differs in the key alone, while
    // wrongSession has the right key and a foreign session number.
    elsewhere.configure(authority.config());
    const auto otherKeys = elsewhere.handle(other.keyExchange(), mappedHost(3), &identity, at(0));
    ASSERT_TRUE(otherKeys && otherKeys->reply && other.acceptKeyExchange(*otherKeys->reply));
    other.peer.setSessionID(client.peer.sessionID());
    const Bytes wrongSession = client.peer.sealed(PacketType::audioFrame, tone[0], {.sequence = 5, .sessionID = 77});
    for (const Bytes& foreign : {other.frame(3, tone[0]), wrongSession}) {
        const auto result = offer(foreign, probeAddress, 20);
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->reply);
    }
    // It has no probe marker, so an ordinary console can still begin a connection from the address
    // a probe is using.
    EXPECT_FALSE(offer(SecureWire::keyExchangeDatagram(other.peer.publicKey()), probeAddress, 20));
    EXPECT_FALSE(offer(Bytes{'K', 'O', 'R', 'V', 'E', 'L', '-', 'P', 'R', 'O', 'B', 'E', '-', '1'}, probeAddress, 20));
    // The foreign packets neither ended the probe nor disturbed its keys.
    EXPECT_TRUE(offer(client.frame(6, tone[0]), probeAddress, 30)->reply);
    EXPECT_TRUE(session.hasActiveProbe());
}

TEST_F(ProbeMediaSessionTest, AnEqualConfigurationKeepsTheProbeAndADifferentOneResetsIt)
{
    ProbeClient client;
    ASSERT_TRUE(signIn(client, probeAddress, 0, 20'000, "reused-nonce-0001"));
    // What counts as equal is the probe authorization, not the whole configuration: a new server
    // name leaves the running probe alone.
    AdminConfig renamed = authority.config();
    renamed.serverName = "Another name";
    session.configure(renamed);
    EXPECT_TRUE(session.hasActiveProbe());
    EXPECT_TRUE(offer(client.frame(1, tone[0]), probeAddress, 20)->reply);

    AdminConfig production = authority.config();
    // A changed audience makes it a different authorization, which drops the active probe and the
    // spent nonces together.
    production.probeAuthorization->audience = "korvel-production-readiness";
    session.configure(production);
    EXPECT_FALSE(session.hasActiveProbe());
    EXPECT_EQ(session.spentNonceCount(), 0u);
    session.configure(authority.config());
    ProbeClient again;
    // The nonce was spent at the start of this test. Accepting it again shows that going back to
    // the first authorization does not bring back the old record.
    EXPECT_TRUE(signIn(again, probeAddress, 100, 20'000, "reused-nonce-0001"));  // its nonce was forgotten
}

TEST_F(ProbeMediaSessionTest, ADatagramWhoseLengthDisagreesWithItsHeaderIsConsumed)
{
    Bytes datagram = ProbeClient().keyExchange();
    // The header still states the length before this byte was added. The datagram is consumed,
    // although its marker and keys are those of a proper probe.
    datagram.push_back(0);
    const auto result = offer(datagram, probeAddress);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->reply);
}

}  // namespace
}  // namespace rudodivo
