/*
 * Checks ProbeTicket from two sides: which AdminConfig yields a probe authorization, and which
 * signed tickets verify() accepts under one. The fixture holds a configuration whose production,
 * command box and fleet delivery agree with its authorization, and a signer whose public key that
 * authorization names. Each test starts from this accepted state and alters one aspect, so that a
 * refusal can be put down to that aspect. Claims travel through encodeProbeTicketClaims(),
 * signer.ticket() and verify(), which gets a fixed instant, so the time limits are tested to the
 * millisecond.
 */
#include "control/probe_ticket.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/base64.h"
#include "control_messages/engine_identity.h"
#include "support/probe_test_support.h"
#include "support/ticket_test_support.h"

namespace rudodivo {
namespace {

using test::TestSigningKey;

// 2026-12-14 12:00:00 UTC, in milliseconds.
constexpr int64_t nowMillis = 1'797'249'600'000;
// Built once, before the tests run, so the claims of every productionClaims() call carry the same
// key. It must differ from the signer's key, since an engine key equal to the probe key is
// refused.
const std::string engineKeyText = EngineIdentity().publicKeyBase64();

class ProbeTicketTest : public ::testing::Test {
protected:
    ProbeTicketTest() : config(AdminConfig::factoryDefault())
    {
        // These values must repeat what the authorization below says: room, instance, fleet
        // revision 7 and delivery. A mismatch in one of them makes authorization() return nothing.
        config.productionID = "room-1";
        config.cloudCommandBoxID = "box-1";
        config.fleetDelivery = FleetConfigDelivery{7, "delivery-1"};
        // The fields go by position: version 1, room, instance, generation 3, revision 7,
        // delivery, public key and audience. The empty audience is the staging case, which the
        // claims of validClaims() fit.
        config.probeAuthorization =
            ProbeAuthorization{1, "room-1", "box-1", 3, 7, "delivery-1", signer.publicKeyBase64(), std::nullopt};
    }

    ProbeTicketClaims validClaims() const
    {
        // Issued 1 s ago and good for another 20 s, a lifetime of 21,000 ms against the 30,000
        // allowed. The nonce has 16 bytes; one of 15 is refused.
        return test::stagingProbeClaims(nowMillis - 1000, nowMillis + 20'000, std::string(16, 'n'));
    }

    // Passes only after a test has also set the audience of config's authorization to production;
    // under the fixture's staging authorization the audience alone gets it refused.
    ProbeTicketClaims productionClaims() const
    {
        ProbeTicketClaims claims = validClaims();
        claims.audience = "korvel-production-readiness";
        claims.host = "192.168.1.10";
        claims.port = 32103;
        claims.engineKey = engineKeyText;
        return claims;
    }

    // Reads the authorization from config at each call, so a test may change it first. It must not
    // be reset before this call, because it is dereferenced unchecked.
    std::optional<ProbeTicketClaims> verify(const std::string& ticket)
    {
        return ProbeTicket::verify(ticket, *config.probeAuthorization, test::atMillis(nowMillis));
    }

    // Signs whatever claims it is given with the authorized key, so a false result comes from the
    // claims and not from the signature.
    bool passes(const ProbeTicketClaims& claims)
    {
        return verify(signer.ticket(encodeProbeTicketClaims(claims))).has_value();
    }

    // The authorization in config names this key. A test that needs a foreign signature makes
    // another TestSigningKey.
    TestSigningKey signer;
    AdminConfig config;
};

// Limits are tested from both sides, such as a room of 128 and of 129 bytes. Where a value stands
// both in the authorization and elsewhere in the configuration, a limit case sets both alike, so
// that the limit decides and not a mismatch.
TEST_F(ProbeTicketTest, TheAuthorizationIsTakenOnlyWhenWellFormedAndConsistent)
{
    struct Case {
        const char* what;
        std::function<void(AdminConfig&)> change;
        bool accepted;
    };
    // The same 32 bytes serve twice below, as Base64 text for the configuration and raw for a
    // signing key, so that both lead to one public key.
    const std::vector<uint8_t> seed(32, 7);
    const std::string seedText = base64Encode(seed);
    const Case cases[] = {
        {"as configured", [](AdminConfig&) {}, true},
        {"production audience", [](AdminConfig& c) { c.probeAuthorization->audience = "korvel-production-readiness"; },
         true},
        {"no authorization", [](AdminConfig& c) { c.probeAuthorization.reset(); }, false},
        {"v 2", [](AdminConfig& c) { c.probeAuthorization->v = 2; }, false},
        {"empty audience", [](AdminConfig& c) { c.probeAuthorization->audience = ""; }, false},
        {"unknown audience", [](AdminConfig& c) { c.probeAuthorization->audience = "korvel-readiness"; }, false},
        {"generation 0", [](AdminConfig& c) { c.probeAuthorization->generation = 0; }, false},
        {"revision -1",
         [](AdminConfig& c) {
             // Both revisions become -1 and still agree, which leaves the negative value as the
             // only ground for refusal.
             c.probeAuthorization->revision = -1;
             c.fleetDelivery->revision = -1;
         },
         false},
        {"room of 128 bytes",
         [](AdminConfig& c) { c.productionID = c.probeAuthorization->roomID = std::string(128, 'r'); }, true},
        {"room of 129 bytes",
         [](AdminConfig& c) { c.productionID = c.probeAuthorization->roomID = std::string(129, 'r'); }, false},
        {"instance of 192 bytes",
         [](AdminConfig& c) { c.cloudCommandBoxID = c.probeAuthorization->instanceID = std::string(192, 'i'); }, true},
        {"instance of 193 bytes",
         [](AdminConfig& c) { c.cloudCommandBoxID = c.probeAuthorization->instanceID = std::string(193, 'i'); }, false},
        {"delivery of 128 bytes",
         [](AdminConfig& c) { c.probeAuthorization->deliveryID = c.fleetDelivery->id = std::string(128, 'd'); }, true},
        {"empty delivery", [](AdminConfig& c) { c.probeAuthorization->deliveryID = c.fleetDelivery->id = ""; }, false},
        {"another production", [](AdminConfig& c) { c.productionID = "room-2"; }, false},
        {"no production", [](AdminConfig& c) { c.productionID.reset(); }, false},
        {"no command box", [](AdminConfig& c) { c.cloudCommandBoxID.reset(); }, false},
        {"no fleet delivery", [](AdminConfig& c) { c.fleetDelivery.reset(); }, false},
        {"another fleet revision", [](AdminConfig& c) { c.fleetDelivery->revision = 8; }, false},
        {"another fleet delivery", [](AdminConfig& c) { c.fleetDelivery->id = "delivery-2"; }, false},
        {"key of 31 bytes",
         [](AdminConfig& c) { c.probeAuthorization->publicKeyBase64 = base64Encode(std::vector<uint8_t>(31, 1)); },
         false},
        {"key of 33 bytes",
         [](AdminConfig& c) { c.probeAuthorization->publicKeyBase64 = base64Encode(std::vector<uint8_t>(33, 1)); },
         false},
        {"key without its padding", [](AdminConfig& c) { c.probeAuthorization->publicKeyBase64.pop_back(); }, false},
        {"key is a configured cloud ticket key",
         [](AdminConfig& c) {
             // The unreadable entry stands first: it must neither end the search nor hide the
             // matching key after it.
             c.cloudTicketPublicKeys = std::vector<std::string>{"not Base64", c.probeAuthorization->publicKeyBase64};
         },
         false},
        {"key is the deployment's ticket key",
         [](AdminConfig& c) {
             // Takes the first key of the default settings, so that list must not be empty.
             c.probeAuthorization->publicKeyBase64 = CloudTicketKeySettings{}.publicKeysBase64.front();
         },
         false},
        {"key is the engine's own",
         [&](AdminConfig& c) {
             // The engine's key pair and the probe's now come from one seed. The next case, with a
             // seed of other bytes, is accepted, so it is the shared key that is refused and not
             // the presence of a seed.
             c.engineIdentitySeed = seedText;
             c.probeAuthorization->publicKeyBase64 = TestSigningKey(seed).publicKeyBase64();
         },
         false},
        {"another engine seed",
         [&](AdminConfig& c) { c.engineIdentitySeed = base64Encode(std::vector<uint8_t>(32, 8)); }, true},
        {"an engine seed that builds no identity", [](AdminConfig& c) { c.engineIdentitySeed = "abc"; }, false},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that no change carries over to the next.
        AdminConfig changed = config;
        c.change(changed);
        EXPECT_EQ(ProbeTicket::authorization(changed).has_value(), c.accepted) << c.what;
    }
    // The table looks only at whether there is a result; this compares the whole authorization
    // with the configured one.
    EXPECT_EQ(ProbeTicket::authorization(config), config.probeAuthorization);
}

TEST_F(ProbeTicketTest, TicketShapeAndSignature)
{
    const std::string claims = encodeProbeTicketClaims(validClaims());
    const std::string ticket = signer.ticket(claims);
    // Compares the returned claims as well; an empty result would also fail here.
    EXPECT_EQ(verify(ticket), validClaims());
    const std::size_t dot = ticket.find('.');
    EXPECT_FALSE(verify(ticket.substr(0, dot) + ticket.substr(dot + 1)));  // no "."
    EXPECT_FALSE(verify(ticket + "."));                                    // two
    EXPECT_FALSE(verify(TestSigningKey().ticket(claims)));                 // another signer

    // Padded pieces read like unpadded ones.
    const auto signature = signer.sign(test::bytesOf(claims));
    std::string padded = base64UrlEncode(test::bytesOf(claims), Base64Padding::present) + "." +
                         base64UrlEncode(signature, Base64Padding::present);
    // Without a "=" in the text the next check would say nothing about padding.
    ASSERT_NE(padded.find('='), std::string::npos);
    EXPECT_TRUE(verify(padded));

    // The same claims coded again (another key order) no longer match the
    // signature.
    auto reordered = nlohmann::json::parse(claims);
    // Writing the nonce first fixes the new order and lets each other claim follow with a leading
    // comma.
    std::string recoded = "{\"nonce\":" + reordered["nonce"].dump();
    for (const auto& [key, value] : reordered.items()) {
        if (key != "nonce") {
            recoded += ",\"" + key + "\":" + value.dump();
        }
    }
    recoded += "}";
    // Both texts hold equal JSON, so the refusal below can only come from the changed bytes: the
    // signature covers the claims as written, not their meaning.
    ASSERT_EQ(nlohmann::json::parse(recoded), reordered);
    EXPECT_FALSE(verify(test::makeTicket(recoded, signature)));
}

TEST_F(ProbeTicketTest, TicketsUpTo4096BytesAreRead)
{
    // Unpadded claims of 3005 bytes take 4007 characters; with "." and the
    // padded 88-character signature the ticket is 4096 bytes, one more claims
    // byte makes it 4097.
    const auto ticketOfClaimsBytes = [&](std::size_t bytes) {
        std::string claims = encodeProbeTicketClaims(validClaims());
        claims.insert(1, "\"filler\":\"\",");
        // The inserted text puts the quotes of the empty value at offsets 10 and 11, so offset 11
        // lies between them. The filler makes up the difference to the wanted size, which must not
        // be below the present one or the unsigned subtraction wraps.
        claims.insert(11, std::string(bytes - claims.size(), 'f'));
        return base64UrlEncode(test::bytesOf(claims)) + "." +
               base64UrlEncode(signer.sign(test::bytesOf(claims)), Base64Padding::present);
    };
    // 3005 bytes are 1001 groups of three, or 4004 characters, and two bytes more, or 3
    // characters. 3006 bytes are 1002 full groups, or 4008 characters. Checking the sizes first
    // ties the two results to the limit.
    EXPECT_EQ(ticketOfClaimsBytes(3005).size(), 4096u);
    EXPECT_TRUE(verify(ticketOfClaimsBytes(3005)));
    EXPECT_EQ(ticketOfClaimsBytes(3006).size(), 4097u);
    EXPECT_FALSE(verify(ticketOfClaimsBytes(3006)));
}

TEST_F(ProbeTicketTest, ClaimBoundaries)
{
    struct Case {
        const char* what;
        std::function<void(ProbeTicketClaims&)> change;
        bool passes;
    };
    const Case cases[] = {
        {"issued 999 ms ahead",
         [](ProbeTicketClaims& c) {
             // The lifetime is 19,001 ms, well inside the limit, so only the issue time is tested.
             // A signer's clock may run slightly ahead of this one.
             c.issuedAt = nowMillis + 999;
             c.expiresAt = nowMillis + 20'000;
         },
         true},
        {"issued 1001 ms ahead",
         [](ProbeTicketClaims& c) {
             c.issuedAt = nowMillis + 1001;
             c.expiresAt = nowMillis + 20'000;
         },
         false},
        {"lifetime of 30000 ms", [](ProbeTicketClaims& c) { c.expiresAt = c.issuedAt + 30'000; }, true},
        {"lifetime of 30001 ms", [](ProbeTicketClaims& c) { c.expiresAt = c.issuedAt + 30'001; }, false},
        {"expires now", [](ProbeTicketClaims& c) { c.expiresAt = nowMillis; }, false},
        {"expires before issue",
         [](ProbeTicketClaims& c) {
             // Both times would do alone: the issue is less than a second ahead and the expiry
             // still to come. Only their order is wrong.
             c.issuedAt = nowMillis + 500;
             c.expiresAt = nowMillis + 400;
         },
         false},
        {"nonce of 15 bytes", [](ProbeTicketClaims& c) { c.nonce = std::string(15, 'n'); }, false},
        {"nonce of 128 bytes", [](ProbeTicketClaims& c) { c.nonce = std::string(128, 'n'); }, true},
        {"nonce of 129 bytes", [](ProbeTicketClaims& c) { c.nonce = std::string(129, 'n'); }, false},
        {"v 2", [](ProbeTicketClaims& c) { c.v = 2; }, false},
        {"production audience", [](ProbeTicketClaims& c) { c.audience = "korvel-production-readiness"; }, false},
        {"another role", [](ProbeTicketClaims& c) { c.role = "probe"; }, false},
        {"another room", [](ProbeTicketClaims& c) { c.roomID = "room-2"; }, false},
        {"another instance", [](ProbeTicketClaims& c) { c.instanceID = "box-2"; }, false},
        {"another generation", [](ProbeTicketClaims& c) { c.generation = 4; }, false},
        {"another revision", [](ProbeTicketClaims& c) { c.revision = 6; }, false},
        {"another delivery", [](ProbeTicketClaims& c) { c.deliveryID = "delivery-2"; }, false},
        {"staging ignores host, port and key",
         [](ProbeTicketClaims& c) {
             // Either value would be refused under the production audience, as the next test
             // shows.
             c.host = "no address";
             c.port = 0;
         },
         true},
    };
    for (const Case& c : cases) {
        ProbeTicketClaims claims = validClaims();
        c.change(claims);
        EXPECT_EQ(passes(claims), c.passes) << c.what;
    }
}

TEST_F(ProbeTicketTest, TheProductionAudienceAlsoNamesHostPortAndEngineKey)
{
    // Changes the fixture's own config, which verify() reads at each call, so everything below
    // runs under the production audience.
    config.probeAuthorization->audience = "korvel-production-readiness";
    EXPECT_FALSE(passes(validClaims()));  // staging claims, and none of the three
    EXPECT_TRUE(passes(productionClaims()));
    struct Case {
        const char* what;
        std::function<void(ProbeTicketClaims&)> change;
    };
    // Each case spoils one claim of a set that passes. The host must be a plain dotted IPv4
    // address: the sign and the leading zeros are there because a lenient number parser would take
    // them, and the 16-byte text is one longer than the longest such address.
    const Case refused[] = {
        {"three pieces", [](ProbeTicketClaims& c) { c.host = "192.168.1"; }},
        {"leading zero", [](ProbeTicketClaims& c) { c.host = "192.168.001.10"; }},
        {"piece above 255", [](ProbeTicketClaims& c) { c.host = "256.1.1.1"; }},
        {"five pieces", [](ProbeTicketClaims& c) { c.host = "1.2.3.4.5"; }},
        {"sign", [](ProbeTicketClaims& c) { c.host = "+1.2.3.4"; }},
        {"16 bytes", [](ProbeTicketClaims& c) { c.host = "192.168.100.1000"; }},
        {"no host", [](ProbeTicketClaims& c) { c.host.reset(); }},
        {"port 0", [](ProbeTicketClaims& c) { c.port = 0; }},
        {"port 65536", [](ProbeTicketClaims& c) { c.port = 65536; }},
        {"no port", [](ProbeTicketClaims& c) { c.port.reset(); }},
        {"engine key is the probe key", [&](ProbeTicketClaims& c) { c.engineKey = signer.publicKeyBase64(); }},
        {"engine key unpadded", [](ProbeTicketClaims& c) { c.engineKey->pop_back(); }},
        {"no engine key", [](ProbeTicketClaims& c) { c.engineKey.reset(); }},
    };
    for (const Case& c : refused) {
        ProbeTicketClaims claims = productionClaims();
        c.change(claims);
        EXPECT_FALSE(passes(claims)) << c.what;
    }
    // Only the form of the address is checked: the lowest and highest values pass too, although
    // neither is the address of a single host.
    for (const char* host : {"0.0.0.0", "7.7.7.7", "255.255.255.255"}) {
        ProbeTicketClaims claims = productionClaims();
        claims.host = host;
        EXPECT_TRUE(passes(claims)) << host;
    }
}

TEST_F(ProbeTicketTest, UnknownClaimsAreIgnoredAndMissingOnesRefused)
{
    std::string claims = encodeProbeTicketClaims(validClaims());
    // The extra claim is spliced in after the opening brace and signed with the rest, so the
    // signature holds and only the unknown name is tested.
    EXPECT_TRUE(verify(signer.ticket("{\"extra\":[1,2]," + claims.substr(1))));
    auto withoutNonce = nlohmann::json::parse(claims);
    withoutNonce.erase("nonce");
    EXPECT_FALSE(verify(signer.ticket(withoutNonce.dump())));
    auto textVersion = nlohmann::json::parse(claims);
    // The right version as text instead of a number: a claim of the wrong type is refused, not
    // converted.
    textVersion["v"] = "1";
    EXPECT_FALSE(verify(signer.ticket(textVersion.dump())));
}

}  // namespace
}  // namespace rudodivo
