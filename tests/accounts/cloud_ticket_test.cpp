/*
 * Checks that signed cloud tickets are accepted only for the right user, production, time and key,
 * and that the list of verification keys is read and judged correctly. The fixture creates three
 * Ed25519 key pairs once with the openssl tool; its tests build claims as JSON, sign them with a
 * chosen key and pass the ticket to CloudTicket::verify with a list of public keys. Keys 0 and 1
 * usually make up the accepted list, while key 2 plays the outsider. The settings tests at the end
 * need no fixture and sign with TestSigningKey objects instead.
 */
#include "accounts/cloud_ticket.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "accounts/cloud_ticket_key_settings.h"
#include "base/base64.h"
#include "support/file_bytes.h"
#include "support/scratch_directory.h"
#include "support/ticket_test_support.h"

namespace rudodivo {
namespace {

using test::atMillis;
using test::base64Url;
using test::bytesOf;
using test::claimsJson;
using test::makeTicket;
using test::runCommand;

constexpr int64_t expiryMillis = 1'900'000'000'000;  // milliseconds since 1970
// One minute before the expiry, for tests in which time must not be the reason for a refusal.
const auto beforeExpiry = atMillis(expiryMillis - 60'000);

std::vector<uint8_t> readFile(const std::filesystem::path& path)
{
    const std::string bytes = testing::readBytes(path);
    return {bytes.begin(), bytes.end()};
}

// Key pairs made and used by the openssl command-line tool, as an issuer
// outside this program would.
class CloudTicketTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the keys are generated a single time and shared through
    // the static members. A failed ASSERT leaves this function early, with the later public keys
    // still empty.
    static void SetUpTestSuite()
    {
        scratch_ = new testing::ScratchDirectory();
        for (int i = 0; i < 3; ++i) {
            const auto pem = keyPath(i);
            ASSERT_EQ(runCommand("openssl genpkey -algorithm ed25519 -out '" + pem.string() + "' 2>&1").status, 0);
            const auto der = scratch_->path() / ("public" + std::to_string(i) + ".der");
            ASSERT_EQ(runCommand("openssl pkey -in '" + pem.string() + "' -pubout -outform DER -out '" + der.string() +
                                 "' 2>&1")
                          .status,
                      0);
            // The DER form of an Ed25519 public key ends with the 32 raw key bytes, after a fixed
            // header. Only those bytes, in Base64, are what a verification list holds.
            const auto bytes = readFile(der);
            ASSERT_GE(bytes.size(), 32u);
            publicKeys_[i] = base64Encode(std::span(bytes).last(32));
        }
    }
    static void TearDownTestSuite()
    {
        // The directory is shared by all tests of the suite, so it is released here and not by a
        // single test; the null lets a repeated run start afresh.
        delete scratch_;
        scratch_ = nullptr;
    }

    static std::filesystem::path keyPath(int key) { return scratch_->path() / ("key" + std::to_string(key) + ".pem"); }

    // Signs through files with fixed names, which each call overwrites, so calls must not overlap.
    // -rawin hands openssl the message itself, since Ed25519 signs the message and not a digest
    // made beforehand.
    static std::vector<uint8_t> signWithTool(int key, std::string_view message)
    {
        const auto in = scratch_->path() / "message";
        const auto out = scratch_->path() / "signature";
        // The temporary stream is closed at the end of this statement, so the message is on disk
        // before openssl reads it.
        std::ofstream(in, std::ios::binary) << message;
        const auto result = runCommand("openssl pkeyutl -sign -rawin -inkey '" + keyPath(key).string() + "' -in '" +
                                       in.string() + "' -out '" + out.string() + "' 2>&1");
        // EXPECT and not ASSERT, because ASSERT can only be used in functions returning void.
        EXPECT_EQ(result.status, 0) << result.out;
        return readFile(out);
    }

    // The signature covers the bytes of the claims JSON, not their Base64 text.
    static std::string ticket(int key, std::string_view claims)
    {
        return makeTicket(claims, signWithTool(key, claims));
    }

    // Turns key numbers into a verification list in the given order; repeats are kept, which the
    // duplicate-key case relies on.
    static std::vector<std::string> keys(std::initializer_list<int> indices)
    {
        std::vector<std::string> list;
        for (int i : indices)
            list.push_back(publicKeys_[i]);
        return list;
    }

    static inline testing::ScratchDirectory* scratch_ = nullptr;
    static inline std::string publicKeys_[3];
};

TEST_F(CloudTicketTest, AcceptedUntilItsExpiryAndRefusedFromThen)
{
    const std::string claims = claimsJson("anna", "default", expiryMillis);
    const std::string text = ticket(0, claims);
    const auto list = keys({0});
    ASSERT_TRUE(CloudTicket::looksLikeATicket(text));

    const auto accepted = CloudTicket::verify(text, "anna", "default", atMillis(expiryMillis - 1000), list);
    ASSERT_TRUE(accepted.has_value());
    // The fields run version, production, user, issue time, expiry: production stands before the
    // user here, while claimsJson and verify take the user first.
    EXPECT_EQ(*accepted, (CloudTicketClaims{1, "default", "anna", 1'700'000'000'000, expiryMillis}));
    // The expiry is exclusive and compared more finely than milliseconds: one microsecond before
    // it the ticket still passes, at the exact instant it no longer does.
    EXPECT_TRUE(
        CloudTicket::verify(text, "anna", "default", atMillis(expiryMillis) - std::chrono::microseconds(1), list));
    EXPECT_FALSE(CloudTicket::verify(text, "anna", "default", atMillis(expiryMillis), list));
    EXPECT_FALSE(CloudTicket::verify(text, "anna", "default", atMillis(expiryMillis + 1000), list));
    EXPECT_TRUE(CloudTicket::verifyWithKey(text, "anna", "default", atMillis(expiryMillis - 1000), publicKeys_[0]));
}

TEST_F(CloudTicketTest, ForeignOrDamagedTicketsAreRefused)
{
    const std::string good = claimsJson("anna", "default", expiryMillis);
    const std::string goodTicket = ticket(0, good);
    const std::string dot = ".";
    const std::string signaturePart = goodTicket.substr(goodTicket.find('.') + 1);
    // Both numbers have 13 digits, so the JSON stays well formed and differs from the signed text
    // in one digit. Paired with the old signature, it must fail.
    std::string tamperedClaims = good;
    tamperedClaims.replace(tamperedClaims.find("1900000000000"), 13, "1900000000001");

    // Cases with different claims are signed anew by key 0, which is in the list, so their
    // signature is good and the refusal has to come from the claims. The others damage the text of
    // a good ticket or use a foreign key.
    const struct {
        const char* what;
        std::string ticket;
    } cases[] = {
        {"another user", ticket(0, claimsJson("bert", "default", expiryMillis))},
        {"another production", ticket(0, claimsJson("anna", "studio-b", expiryMillis))},
        {"version 2", ticket(0, claimsJson("anna", "default", expiryMillis, 2))},
        {"signed by a key not in the list", ticket(2, good)},
        {"claims changed after signing", base64Url(bytesOf(tamperedClaims)) + dot + signaturePart},
        {"character outside the alphabet", "*" + goodTicket},
        {"space inside the claims", goodTicket.substr(0, 4) + " " + goodTicket.substr(4)},
        {"truncated signature", goodTicket.substr(0, goodTicket.size() - 2)},
        {"no signature part", goodTicket.substr(0, goodTicket.find('.') + 1)},
        {"no claims part", dot + signaturePart},
        {"claims without issuedAt",
         ticket(0, R"({"v":1,"production":"default","username":"anna","expiresAt":1900000000000})")},
        {"expiry as text",
         ticket(0, R"({"v":1,"production":"default","username":"anna","issuedAt":1,"expiresAt":"1900000000000"})")},
        {"expiry with a fraction",
         ticket(0, R"({"v":1,"production":"default","username":"anna","issuedAt":1,"expiresAt":1900000000000.5})")},
        {"user as a number", ticket(0, R"({"v":1,"production":"default","username":7,"issuedAt":1,"expiresAt":1})")},
        {"claims not JSON", ticket(0, "anna,default,1900000000000")},
        {"claims a JSON list", ticket(0, R"([1,"default","anna",1,1900000000000])")},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(CloudTicket::verify(c.ticket, "anna", "default", beforeExpiry, keys({0, 1}))) << c.what;
    }
}

TEST_F(CloudTicketTest, ExtraClaimsAndFutureIssueTimesDoNotMatter)
{
    // The issue time lies far after both the checking time and the expiry, yet the ticket passes:
    // issuedAt must be present but is not compared with the clock. Field order and the unknown
    // "note" do not count either.
    const std::string claims =
        R"({"expiresAt":1900000000000,"issuedAt":4102444800000,"note":"x","production":"default","username":"anna","v":1})";
    EXPECT_TRUE(CloudTicket::verify(ticket(1, claims), "anna", "default", beforeExpiry, keys({0, 1})));
}

TEST_F(CloudTicketTest, SecondKeyOfTheListVerifiesAndTheListMustBeValid)
{
    const std::string text = ticket(1, claimsJson("anna", "default", expiryMillis));
    EXPECT_TRUE(CloudTicket::verify(text, "anna", "default", beforeExpiry, keys({0, 1})));

    // 31 bytes encode to 44 characters, just as 32 do (only the padding differs), so the length of
    // the text alone does not give this key away.
    const auto short31 = base64Encode(std::vector<uint8_t>(31, 7));
    // Apart from the empty list, each holds the text of key 1, which signed the ticket, whole or
    // without its padding. One bad entry therefore spoils the list, even beside a key that would
    // verify.
    const struct {
        const char* what;
        std::vector<std::string> list;
    } invalidLists[] = {
        {"empty list", {}},
        {"one key twice", keys({1, 1})},
        {"three keys", keys({0, 1, 2})},
        {"a key of 31 bytes", {publicKeys_[1], short31}},
        {"a key without padding", {publicKeys_[1].substr(0, 43)}},
    };
    for (const auto& c : invalidLists) {
        EXPECT_FALSE(CloudTicket::hasValidVerificationKeys(c.list)) << c.what;
        EXPECT_FALSE(CloudTicket::verify(text, "anna", "default", beforeExpiry, c.list)) << c.what;
    }
}

TEST_F(CloudTicketTest, StandardAlphabetWithPaddingVerifiesLikeUrlSafe)
{
    // Claims chosen so that their Base64 holds "+" or "/" and needs padding.
    const std::string claims = claimsJson("anna>>?", "default", expiryMillis);
    const auto signature = signWithTool(0, claims);
    const std::string standard = base64Encode(bytesOf(claims)) + "." + base64Encode(signature);
    const std::string urlSafe = makeTicket(claims, signature);
    // If the two spellings were equal, the loop below would test the same text twice and prove
    // nothing about the second alphabet.
    ASSERT_NE(standard, urlSafe);
    for (const auto& text : {standard, urlSafe}) {
        EXPECT_TRUE(CloudTicket::looksLikeATicket(text)) << text;
        EXPECT_TRUE(CloudTicket::verify(text, "anna>>?", "default", beforeExpiry, keys({0}))) << text;
    }
}

// The shape is exactly two parts around one dot, with claims that decode and a signature of 64
// bytes. The filler signature of 0xAB bytes shows that nothing is verified at this stage.
TEST_F(CloudTicketTest, TicketShape)
{
    const std::string claimsPart = base64Url(bytesOf(claimsJson("anna", "default", expiryMillis)));
    const std::string signature64 = base64Url(std::vector<uint8_t>(64, 0xAB));
    const std::string signature63 = base64Url(std::vector<uint8_t>(63, 0xAB));
    const struct {
        std::string text;
        bool looksLikeATicket;
    } cases[] = {
        {claimsPart + "." + signature64, true},
        {"e30." + signature64, true},  // "{}": the shape says nothing about the claims
        {claimsPart + "." + signature63, false},
        {claimsPart + "." + signature64.substr(0, 40) + "." + signature64.substr(40), false},
        {"." + signature64, false},
        {claimsPart + ".", false},
        {claimsPart, false},
        {"hunter2", false},
        {"", false},
        {"a." + signature64, false},  // one character is no whole byte
    };
    for (const auto& c : cases)
        EXPECT_EQ(CloudTicket::looksLikeATicket(c.text), c.looksLikeATicket) << c.text;
}

TEST(CloudTicketKeySettings, DefaultsToTheBuiltInKey)
{
    const CloudTicketKeySettings defaults;
    EXPECT_EQ(defaults.publicKeysBase64, std::vector<std::string>{std::string(CloudTicket::embeddedPublicKeyBase64)});
    EXPECT_TRUE(defaults.isValid());
    EXPECT_FALSE(defaults.isOverridden());
    // An unset variable (null) and a blank one both mean the built-in key, not an empty and thus
    // invalid list.
    EXPECT_EQ(CloudTicketKeySettings::fromValue(nullptr).publicKeysBase64, defaults.publicKeysBase64);
    EXPECT_EQ(CloudTicketKeySettings::fromValue("  ").publicKeysBase64, defaults.publicKeysBase64);
}

TEST(CloudTicketKeySettings, TheValueNamesTheDeploymentsKeys)
{
    const test::TestSigningKey first;
    const test::TestSigningKey second;
    // Blanks, a tab and a newline around the entries must be trimmed, and the keys must keep their
    // order.
    const std::string value = " " + first.publicKeyBase64() + " ,\t" + second.publicKeyBase64() + "\n";
    const auto settings = CloudTicketKeySettings::fromValue(value.c_str());
    EXPECT_EQ(settings.publicKeysBase64, (std::vector<std::string>{first.publicKeyBase64(), second.publicKeyBase64()}));
    EXPECT_TRUE(settings.isValid());
    EXPECT_TRUE(settings.isOverridden());

    const std::string claims = claimsJson("anna", "default", expiryMillis);
    // Signed with the second key, so the whole configured list has to be in use and not just its
    // first entry.
    EXPECT_TRUE(CloudTicket::verify(second.ticket(claims), "anna", "default", beforeExpiry, settings.publicKeysBase64));
}

// A value with a bad entry does not fall back to the built-in key, which would make isValid()
// true. The ticket is signed by the list's good key and is refused all the same.
TEST(CloudTicketKeySettings, AnInvalidListIsKeptAndRefusesEveryTicket)
{
    const test::TestSigningKey key;
    const std::string value = key.publicKeyBase64() + ",not-a-key";
    const auto settings = CloudTicketKeySettings::fromValue(value.c_str());
    EXPECT_FALSE(settings.isValid());
    const std::string claims = claimsJson("anna", "default", expiryMillis);
    EXPECT_FALSE(CloudTicket::verify(key.ticket(claims), "anna", "default", beforeExpiry, settings.publicKeysBase64));
}

}  // namespace
}  // namespace rudodivo
