/*
 * Checks the decisions taken around a connection: which routes to rebuild after a change, when a
 * silent peer counts as gone, whether a peer is the expected one, where the encryption key comes
 * from and which warnings stay up. The policies are called as plain functions with made-up inputs,
 * so no network or clock is involved. Tables name each case in the failure message, and the edge
 * values fix which side of a limit belongs to which result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "link_client/connection_state.h"
#include "link_client/korvel_connection_identity_policy.h"
#include "link_client/korvel_connection_runtime_change_policy.h"
#include "link_client/korvel_control_handshake_route_policy.h"
#include "link_client/korvel_control_identity_match_policy.h"
#include "link_client/korvel_encryption_key_policy.h"
#include "link_client/korvel_keepalive_stage_policy.h"
#include "link_client/korvel_link_health_warning.h"

namespace rudodivo::link {
namespace {

using Kind = KorvelConnectionRouteUpdateKind;

TEST(ConnectionVocabularyTest, RawTextsRoundTripAndUnknownTextsGiveNone)
{
    EXPECT_EQ(rawValue(ConnectionState::connecting), "Connecting");
    EXPECT_EQ(connectionStateFromRawValue("Error"), ConnectionState::error);
    // Raw texts are matched with their case, so "error" is not "Error" and gives none instead of a
    // near match.
    EXPECT_EQ(connectionStateFromRawValue("error"), std::nullopt);
    EXPECT_EQ(rawValue(Kind::receiveBuffersOnly), "receive-buffers-only");
    EXPECT_EQ(connectionRouteUpdateKindFromRawValue("receive-routes-only"), Kind::receiveRoutesOnly);
    EXPECT_EQ(connectionRouteUpdateKindFromRawValue("full"), Kind::full);
    EXPECT_EQ(connectionRouteUpdateKindFromRawValue("Full"), std::nullopt);
}

TEST(ConnectionRuntimeChangePolicyTest, ClassifiesEachKindOfSettingsChange)
{
    struct Case {
        const char* name;
        KorvelConnectionRuntimeChange change;
        KorvelConnectionRuntimeChangeOutcome expected;
    };
    // Fields not named in a change keep their default values, so each row shows just what differs.
    // Only the empty change leaves the last value of the outcome false.
    const std::vector<Case> cases = {
        {"nothing", {}, {Kind::none, false, false, false, false}},
        {"buffer only", {.receiveBufferChanged = true}, {Kind::receiveBuffersOnly, false, false, false, true}},
        {"bitrate only", {.transmitBitrateChanged = true, .nextEnabled = true}, {Kind::full, true, false, false, true}},
        {"receive switch", {.receiveEnabledChanged = true}, {Kind::receiveRoutesOnly, false, true, false, true}},
        {"receive sync", {.receiveSyncChanged = true}, {Kind::receiveRoutesOnly, false, false, false, true}},
        {"transmit on",
         {.transmitEnabledChanged = true, .nextEnabled = true, .nextTransmitEnabled = true},
         {Kind::full, true, true, true, true}},
        {"transmit off",
         {.transmitEnabledChanged = true, .nextEnabled = true, .nextTransmitEnabled = false},
         {Kind::full, true, true, false, true}},
        {"disabled", {.enabledChanged = true, .nextEnabled = false}, {Kind::full, true, true, false, true}},
        {"enabled", {.enabledChanged = true, .nextEnabled = true}, {Kind::full, true, true, true, true}},
        {"identity", {.activeIdentityChanged = true, .nextEnabled = true}, {Kind::full, true, true, true, true}},
        {"receive switch ignored for activation",
         {.receiveBufferChanged = true, .nextEnabled = true, .nextReceiveEnabled = true},
         {Kind::receiveBuffersOnly, false, false, false, true}},
    };
    // Classification picks the smallest update that covers the change: a buffer change alone
    // leaves the routes be, a receive change touches receive routes only, and a bitrate, transmit,
    // enable or identity change needs the full update. Turning transmit on or off differs only in
    // the third flag, which follows the new state.
    for (const Case& c : cases)
        EXPECT_EQ(KorvelConnectionRuntimeChangePolicy::classify(c.change), c.expected) << c.name;
}

TEST(ControlHandshakeRoutePolicyTest, MappingOrEndpointRebuildsEverything)
{
    using namespace KorvelControlHandshakeRoutePolicy;
    // The third argument matters only while the first two are false; with either of them set, the
    // full rebuild already includes the receive side.
    EXPECT_EQ(routeUpdate(false, false, true), RouteUpdate::receiveRuntimeOnly);
    EXPECT_EQ(routeUpdate(true, true, true), RouteUpdate::fullAudioRoutes);
    EXPECT_EQ(routeUpdate(false, true, false), RouteUpdate::fullAudioRoutes);
    EXPECT_EQ(routeUpdate(false, false, false), RouteUpdate::none);
}

TEST(KeepaliveStagePolicyTest, StagesAtTheirEdges)
{
    using namespace KorvelKeepaliveStagePolicy;
    struct Case {
        double seconds;
        Stage stage;
    };
    // A stage begins exactly at its limit: 5, 10, 20, 40 and 60 seconds each belong to the worse
    // stage. NaN counts as dead, so a broken time measurement ends the connection instead of
    // keeping it alive.
    for (const Case& c : std::vector<Case>{{0, Stage::healthy},
                                           {4.99, Stage::healthy},
                                           {5, Stage::unstable},
                                           {9.99, Stage::unstable},
                                           {10, Stage::degraded},
                                           {20, Stage::warning},
                                           {39.9, Stage::warning},
                                           {40, Stage::critical},
                                           {59.99, Stage::critical},
                                           {60, Stage::dead},
                                           {std::numeric_limits<double>::quiet_NaN(), Stage::dead}}) {
        EXPECT_EQ(stage(c.seconds), c.stage) << c.seconds;
        // Only the dead stage disconnects; critical at 59.99 seconds still leaves the connection
        // up.
        EXPECT_EQ(shouldHardDisconnect(stage(c.seconds)), c.stage == Stage::dead) << c.seconds;
    }
}

TEST(ControlIdentityMatchPolicyTest, OnlyABoundEqualIDMatches)
{
    using KorvelControlIdentityMatchPolicy::matchesEstablishedStream;
    // The type is spelled out because std::nullopt carries none from which it could be deduced.
    EXPECT_TRUE(matchesEstablishedStream<int>(7, 7));
    EXPECT_FALSE(matchesEstablishedStream<int>(7, 8));
    // Before a stream is bound there is no ID to compare, and that counts as no match rather than
    // as a match with anything.
    EXPECT_FALSE(matchesEstablishedStream<int>(std::nullopt, 7));
}

TEST(ConnectionIdentityPolicyTest, PeerNamesMatchAfterComposingTrimmingAndFoldingCase)
{
    using KorvelConnectionIdentityPolicy::expectedPeerNameMatches;
    EXPECT_TRUE(expectedPeerNameMatches("Stage Left", "  stage LEFT\n"));
    // A name that is blank after trimming says nothing about the peer, so it passes on either
    // side; the next case has the expected name empty.
    EXPECT_TRUE(expectedPeerNameMatches("Stage Left", " \t\r\n"));
    EXPECT_TRUE(expectedPeerNameMatches("", "Anything"));
    // "Régie" with a precomposed é and with e + U+0301.
    EXPECT_TRUE(expectedPeerNameMatches("R\xC3\xA9gie", "Re\xCC\x81gie"));
    EXPECT_FALSE(expectedPeerNameMatches("Stage Left", "Stage Right"));
    // U+2028 (line separator) is trimmed like a line feed.
    EXPECT_TRUE(expectedPeerNameMatches("FOH\xE2\x80\xA8", "foh"));
}

TEST(ConnectionIdentityPolicyTest, EndpointKeyForConfirmationIsTrimmedOrNone)
{
    using KorvelConnectionIdentityPolicy::endpointKeyForTransportConfirmation;
    // Text of spaces only is treated like a missing key, so callers have a single "none" to
    // handle.
    EXPECT_EQ(endpointKeyForTransportConfirmation(std::string("   ")), std::nullopt);
    EXPECT_EQ(endpointKeyForTransportConfirmation(std::nullopt), std::nullopt);
    EXPECT_EQ(endpointKeyForTransportConfirmation(std::string(" 10.0.0.2:5004\n")), std::string("10.0.0.2:5004"));
}

TEST(EncryptionPoliciesTest, PasswordWinsAndOffMeansNone)
{
    using KorvelEncryptionKeyPolicy::selectSource;
    // The arguments are whether encryption is on, whether there is a password and whether there is
    // an ephemeral key. The first outranks the others: with it off, the result is none although
    // both keys exist.
    EXPECT_EQ(selectSource(true, true, true), KorvelEncryptionKeySource::password);
    EXPECT_EQ(selectSource(true, false, true), KorvelEncryptionKeySource::ephemeral);
    // Encryption can be on without any key source. That also gives none, so this result alone does
    // not tell whether encryption is off.
    EXPECT_EQ(selectSource(true, false, false), KorvelEncryptionKeySource::none);
    EXPECT_EQ(selectSource(false, true, true), KorvelEncryptionKeySource::none);
    // Either side being alone in its encryption state is a mismatch, whichever side it is.
    EXPECT_TRUE(KorvelEncryptionHandshakePolicy::stateMismatch(true, false));
    EXPECT_TRUE(KorvelEncryptionHandshakePolicy::stateMismatch(false, true));
    EXPECT_FALSE(KorvelEncryptionHandshakePolicy::stateMismatch(true, true));
}

TEST(LinkHealthWarningTest, StickyKeywordsUnlessWaiting)
{
    struct Case {
        const char* reason;
        bool sticky;
    };
    // The first reason contains "password" and still is not sticky, so the waiting test has to
    // outrank the keywords. "Wrong PASSWORD" shows that case is ignored, and "Undecryptable" that
    // a keyword may stand inside a longer word.
    for (const Case& c : std::vector<Case>{
             {"Waiting for the password from the peer", false},
             {"Wrong PASSWORD", true},
             {"Cannot decrypting frames", true},
             {"Undecryptable audio", true},
             {"Endpoint unreachable", true},
             {"Korvel Name mismatch", true},
             {"Connection name differs", true},
             {"Encryption mismatch", true},
             {"Peer is slow", false},
             {"", false},
         })
        EXPECT_EQ(KorvelLinkHealthWarning::isSticky(c.reason), c.sticky) << c.reason;
}

}  // namespace
}  // namespace rudodivo::link
