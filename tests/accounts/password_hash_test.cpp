/*
 * Pins down how passwords are turned into stored text and checked against it, in both the derived
 * form "pbkdf2$sha256$count$salt$key" and the plain form. Derivation is compared with published
 * vectors and, where python3 is present, with Python's hashlib in both directions. The remaining
 * tests cover the limits on count, password length and NUL bytes, and the strict parsing of the
 * stored pieces. Many of them build stored text by hand from storedForm or fixedSalt, because
 * PasswordHash::hash picks a fresh salt and refuses some of the inputs needed here. The last test
 * covers the byte comparison in SecretCompare.
 */
#include "accounts/password_hash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "crypto/secret_compare.h"
#include "support/scratch_directory.h"
#include "support/ticket_test_support.h"

namespace rudodivo {
namespace {

using test::bytesOf;
using test::runCommand;

// Reads two digits at a time; an odd last digit is dropped, and std::stoi throws where a pair does
// not start with a hex digit.
std::vector<uint8_t> fromHex(std::string_view hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// A repeatable pattern that wraps at 256: byte 13 is 0xFB and byte 14 is 0x02. A longer result
// begins with the shorter one, and the malformed-form cases also use it as a wrong key.
std::vector<uint8_t> fixedSalt(size_t size)
{
    std::vector<uint8_t> salt(size);
    for (size_t i = 0; i < size; ++i)
        salt[i] = static_cast<uint8_t>(0xA0 + i * 7);
    return salt;
}

// The stored form of `password` with a fixed salt and the given count.
std::string storedForm(std::string_view password, uint32_t iterations)
{
    // Goes straight to derive and past the checks in hash, so tests can build forms that hash
    // would refuse, such as one for a password holding NUL.
    const auto salt = fixedSalt(PasswordHash::saltBytes);
    const auto key = PasswordHash::derive(password, salt, iterations);
    EXPECT_TRUE(key.has_value());
    return std::string(PasswordHash::prefix) + std::to_string(iterations) + "$" + base64Encode(salt) + "$" +
           base64Encode(*key);
}

// RFC 7914 section 11 (PBKDF2-HMAC-SHA256). Our output is the first 32 bytes,
// which is the first PBKDF2 block whatever the requested length.
TEST(PasswordHashDerive, MatchesPublishedVectors)
{
    struct Vector {
        std::string_view password;
        std::string_view salt;
        uint32_t iterations;
        std::string_view firstBlockHex;
    };
    const Vector vectors[] = {
        {"passwd", "salt", 1, "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5"},
        {"Password", "NaCl", 80000, "4ddc1f9a8753e5b38e315758593ec76038f07aaabca1c6f932638d0b67bc52f2"},
    };
    for (const auto& v : vectors) {
        const auto key = PasswordHash::derive(v.password, bytesOf(v.salt), v.iterations);
        // ASSERT leaves the test here, so the key is not dereferenced when the derivation failed.
        ASSERT_TRUE(key.has_value()) << v.password;
        EXPECT_EQ(std::vector<uint8_t>(key->begin(), key->end()), fromHex(v.firstBlockHex)) << v.password;
    }
}

// No iteration would mean no HMAC round at all, so derive reports failure through an empty
// optional instead of returning a key.
TEST(PasswordHashDerive, RefusesZeroIterations)
{
    EXPECT_FALSE(PasswordHash::derive("pw", fixedSalt(16), 0).has_value());
}

// Cross-checks the stored form with an independent implementation. Passwords and stored text reach
// the script through environment variables, which a test must set before calling python(); that
// spares them shell quoting, which "$" and spaces would need.
class PythonInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so a machine without python3
        // reports a skip and not a failure.
        if (runCommand("python3 -c pass >/dev/null 2>&1").status != 0)
            GTEST_SKIP() << "python3 is not available";
        script_ = scratch_.path() / "pbkdf2.py";
        // With "hash" the script prints a new stored form, otherwise it checks the given one. It
        // reads the password as raw bytes through os.environb, so no locale decoding can change
        // them, and splits the stored text into exactly five pieces.
        std::ofstream(script_) << R"PY(import base64, hashlib, hmac, os, sys
password = os.environb[b"RUDODIVO_TEST_PASSWORD"]
if sys.argv[1] == "hash":
    iterations = int(sys.argv[2])
    salt = os.urandom(16)
    key = hashlib.pbkdf2_hmac("sha256", password, salt, iterations, 32)
    print("pbkdf2$sha256$%d$%s$%s" % (iterations, base64.b64encode(salt).decode(), base64.b64encode(key).decode()))
else:
    prefix, digest, iterations, salt, key = os.environ["RUDODIVO_TEST_STORED"].split("$")
    assert prefix == "pbkdf2" and digest == "sha256"
    derived = hashlib.pbkdf2_hmac("sha256", password, base64.b64decode(salt, validate=True), int(iterations), 32)
    print("match" if hmac.compare_digest(derived, base64.b64decode(key, validate=True)) else "mismatch")
)PY";
    }
    // The arguments go to the shell unquoted, so they must be plain words. The line end that print
    // adds is stripped to let callers compare the output exactly.
    std::string python(const std::string& args)
    {
        const auto result = runCommand("python3 '" + script_.string() + "' " + args);
        EXPECT_EQ(result.status, 0);
        std::string out = result.out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }

    testing::ScratchDirectory scratch_;
    std::filesystem::path script_;
};

TEST_F(PythonInterop, HashMadeByPythonVerifiesHere)
{
    // Contains a two-byte and a four-byte UTF-8 character, so both sides must derive from the same
    // raw bytes.
    const std::string password = "p\xC3\xA4sswort \xF0\x9F\x8E\xA7 with spaces";
    ::setenv("RUDODIVO_TEST_PASSWORD", password.c_str(), 1);
    const std::string stored = python("hash " + std::to_string(PasswordHash::iterations));
    ASSERT_TRUE(PasswordHash::isHashed(stored));
    EXPECT_TRUE(PasswordHash::verify(password, stored));
    EXPECT_FALSE(PasswordHash::verify(password + "x", stored));
    // Only the case of the first letter differs from the password that was hashed.
    EXPECT_FALSE(PasswordHash::verify("P\xC3\xA4sswort \xF0\x9F\x8E\xA7 with spaces", stored));
}

TEST_F(PythonInterop, HashMadeHereVerifiesInPython)
{
    const std::string password = "correct horse \xE2\x9C\x93";
    const std::string stored = PasswordHash::hash(password);
    ::setenv("RUDODIVO_TEST_STORED", stored.c_str(), 1);
    ::setenv("RUDODIVO_TEST_PASSWORD", password.c_str(), 1);
    EXPECT_EQ(python("check"), "match");
    ::setenv("RUDODIVO_TEST_PASSWORD", "correct horse", 1);
    // The stored form in the environment is unchanged; only the password lost its last character
    // and the space before it.
    EXPECT_EQ(python("check"), "mismatch");
}

TEST(PasswordHash, HashHasTheStoredShapeAndFreshSalts)
{
    // An empty result means that nothing may be stored; hash has no other error report here.
    EXPECT_EQ(PasswordHash::hash(""), "");
    const std::string first = PasswordHash::hash("s3cret");
    const std::string second = PasswordHash::hash("s3cret");
    for (const auto& stored : {first, second}) {
        ASSERT_TRUE(PasswordHash::isHashed(stored));
        // Without the prefix the text is "210000$salt$key": a is 6, b is 31 and the size is 76.
        // The salt's 16 bytes take 24 Base64 characters and the key's 32 bytes take 44.
        const std::string rest = stored.substr(PasswordHash::prefix.size());
        const size_t a = rest.find('$');
        const size_t b = rest.find('$', a + 1);
        EXPECT_EQ(rest.substr(0, a), "210000");
        EXPECT_EQ(b - a - 1, 24u);
        EXPECT_EQ(rest.size() - b - 1, 44u);
        EXPECT_TRUE(PasswordHash::verify("s3cret", stored));
        EXPECT_FALSE(PasswordHash::verify("s3cret ", stored));
    }
    // Everything before the last "$" is prefix, count and salt. The first two are equal for both
    // texts, so a difference here proves that the salts differ.
    EXPECT_NE(first.substr(0, first.rfind('$')), second.substr(0, second.rfind('$')));
}

TEST(PasswordHash, HashAtAGivenCountStoresThatCountWithinTheBounds)
{
    struct Case {
        uint32_t count;
        const char* storedCount;  // "" where nothing may be stored
    };
    // Both 0 and 1,000,001 lie just outside the allowed counts and give an empty text instead of
    // being moved to the nearest bound.
    for (const Case& c : {Case{1000, "1000"}, Case{1, "1"}, Case{0, ""}, Case{1'000'001, ""}}) {
        const std::string stored = PasswordHash::hash("s3cret", c.count);
        if (std::string_view(c.storedCount).empty()) {
            EXPECT_EQ(stored, "") << c.count;
            continue;
        }
        // The search starts behind the prefix, which has "$" signs of its own. With count 1000 it
        // finds position 18, and the cut leaves "pbkdf2$sha256$1000".
        EXPECT_EQ(stored.substr(0, stored.find('$', PasswordHash::prefix.size())),
                  "pbkdf2$sha256$" + std::string(c.storedCount));
        EXPECT_TRUE(PasswordHash::verify("s3cret", stored)) << stored;
        EXPECT_FALSE(PasswordHash::verify("s3cret ", stored)) << stored;
    }
    EXPECT_EQ(PasswordHash::hash("", 1000), "");
}

// A stored text without the derived prefix is compared as it stands: no trimming and no folding of
// case.
TEST(PasswordHash, PlainStoredSecretsCompareExactly)
{
    EXPECT_TRUE(PasswordHash::verify("Backstage 7", "Backstage 7"));
    EXPECT_FALSE(PasswordHash::verify("Backstage 7 ", "Backstage 7"));
    EXPECT_FALSE(PasswordHash::verify("backstage 7", "Backstage 7"));
    EXPECT_FALSE(PasswordHash::verify("", "Backstage 7"));
    EXPECT_FALSE(PasswordHash::verify("", ""));  // the empty password never signs in
    // Another digest name is not the derived form: the text is a plain password.
    EXPECT_FALSE(PasswordHash::isHashed("pbkdf2$sha512$1$abc$def"));
    EXPECT_TRUE(PasswordHash::verify("pbkdf2$sha512$1$abc$def", "pbkdf2$sha512$1$abc$def"));
}

// HMAC pads a short key with zero bytes: a password differing only in trailing
// NUL bytes would derive the same key. Such passwords are neither hashed nor
// accepted, so "\0" never stands for the empty password. (A derived form
// made from "secret\0" elsewhere would still take "secret": the key cannot
// tell; `hash` no longer makes one.)
TEST(PasswordHash, PasswordsHoldingNulAreRefused)
{
    const std::string nul(1, '\0');
    // The length is given because the constructor taking only a char pointer would stop at the NUL
    // and yield plain "secret".
    const std::string secretNul("secret\0", 7);
    EXPECT_EQ(PasswordHash::hash(nul), "");
    EXPECT_EQ(PasswordHash::hash(secretNul), "");
    EXPECT_EQ(PasswordHash::hash(std::string("se\0cret", 7)), "");
    // The forms of the NUL password come from storedForm, as hash would return nothing for it.
    // Several cases would match by key or by text, so the refusal has to come from the check of
    // the presented password.
    const struct {
        const char* what;
        std::string password;
        std::string stored;
    } cases[] = {
        {"empty against the derived form of NUL", "", storedForm(nul, 2)},
        {"NUL against the derived form of NUL", nul, storedForm(nul, 2)},
        {"NUL-padded against the derived form", secretNul, storedForm("secret", 2)},
        {"NUL-padded against the plain form", secretNul, secretNul},
        {"empty against empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(PasswordHash::verify(c.password, c.stored)) << c.what;
    // The same stored forms still take their own password where it is usable.
    EXPECT_TRUE(PasswordHash::verify("secret", storedForm("secret", 2)));
    EXPECT_FALSE(PasswordHash::isUsable(""));
    EXPECT_TRUE(PasswordHash::isUsable("secret"));
}

// The cap is inclusive and applies to the presented password in both forms: one byte more is
// refused even where the text or the derived key would match.
TEST(PasswordHash, PresentedPasswordLengthCap)
{
    const std::string longest(PasswordHash::maxPasswordBytes, 'k');
    const std::string tooLong(PasswordHash::maxPasswordBytes + 1, 'k');
    EXPECT_TRUE(PasswordHash::verify(longest, longest));
    EXPECT_FALSE(PasswordHash::verify(tooLong, tooLong));
    EXPECT_FALSE(PasswordHash::verify(tooLong, storedForm(tooLong, 1)));
}

TEST(PasswordHash, IterationBoundsAreInclusive)
{
    EXPECT_TRUE(PasswordHash::verify("edge", storedForm("edge", 1)));
    // Costs two full derivations at the highest count, one to build the form and one to verify it.
    EXPECT_TRUE(PasswordHash::verify("edge", storedForm("edge", PasswordHash::maxIterations)));
}

// Empty pieces are skipped when the stored text is split, so doubled separators do no harm. A
// further piece with content is refused, as the "fourth piece" case of the next test shows.
TEST(PasswordHash, ExtraSeparatorsBetweenPiecesAreTolerated)
{
    const std::string stored = storedForm("pw", 3);
    std::string doubled = stored;
    doubled.insert(PasswordHash::prefix.size(), "$");  // before the count
    // The position is looked up after the first insertion, so it is still right. The result reads
    // "pbkdf2$sha256$$3$salt$$key".
    doubled.insert(doubled.rfind('$'), "$");           // before the key
    EXPECT_TRUE(PasswordHash::verify("pw", doubled));
    EXPECT_TRUE(PasswordHash::verify("pw", stored + "$"));  // an empty trailing piece
}

TEST(PasswordHash, MalformedStoredFormsAreRefused)
{
    const std::string password = "pw";
    const std::string salt = base64Encode(fixedSalt(16));
    const auto key = PasswordHash::derive(password, fixedSalt(16), 3);
    ASSERT_TRUE(key.has_value());
    const std::string keyText = base64Encode(*key);
    const std::string p(PasswordHash::prefix);
    // Sanity: the well-formed base of every case verifies.
    ASSERT_TRUE(PasswordHash::verify(password, p + "3$" + salt + "$" + keyText));

    // 32 bytes leave 2 unused bits in the last data character; set one of them.
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string keyWithBadBits = keyText;
    // The key text has 44 characters: 43 of data, then one "=". Index 42 is thus the last data
    // character, whose two low bits are zero, so its index is even and the XOR sets the lowest bit
    // (A becomes B). A lenient decoder would still return the same 32 bytes.
    keyWithBadBits[42] = alphabet[alphabet.find(keyWithBadBits[42]) ^ 1];

    // Apart from "wrong key", each case departs from the verified base in the form of one piece or
    // in the number of pieces. The count cases keep the right salt and key, so only strict reading
    // of the count can refuse them.
    const struct {
        const char* what;
        std::string stored;
    } cases[] = {
        {"zero iterations", p + "0$" + salt + "$" + keyText},
        {"negative iterations", p + "-3$" + salt + "$" + keyText},
        {"too many iterations", p + "1000001$" + salt + "$" + keyText},
        {"count not a number", p + "three$" + salt + "$" + keyText},
        {"count with exponent", p + "3e0$" + salt + "$" + keyText},
        {"count with space", p + " 3$" + salt + "$" + keyText},
        {"count overflowing", p + "99999999999999999999999$" + salt + "$" + keyText},
        {"salt of 15 bytes", p + "3$" + base64Encode(fixedSalt(15)) + "$" + keyText},
        {"salt of 17 bytes", p + "3$" + base64Encode(fixedSalt(17)) + "$" + keyText},
        {"key of 31 bytes", p + "3$" + salt + "$" + base64Encode(std::span(key->data(), 31))},
        {"key of 33 bytes", p + "3$" + salt + "$" + base64Encode(fixedSalt(33))},
        {"salt without padding", p + "3$" + salt.substr(0, 22) + "$" + keyText},
        {"salt with a line break", p + "3$" + salt.substr(0, 12) + "\n" + salt.substr(12) + "$" + keyText},
        {"salt with a space", p + "3$ " + salt + "$" + keyText},
        {"key with non-zero unused bits", p + "3$" + salt + "$" + keyWithBadBits},
        {"padding inside the key", p + "3$" + salt + "$" + "=" + keyText.substr(1)},
        {"fourth piece", p + "3$" + salt + "$" + keyText + "$extra"},
        {"two pieces", p + "3$" + salt},
        {"prefix only", p},
        {"wrong key", p + "3$" + salt + "$" + base64Encode(fixedSalt(32))},
    };
    for (const auto& c : cases) {
        // The prefix alone decides that a text is a derived form, whatever follows it. A damaged
        // form is therefore still recognised as one and then fails to verify.
        EXPECT_TRUE(PasswordHash::isHashed(c.stored)) << c.what;
        EXPECT_FALSE(PasswordHash::verify(password, c.stored)) << c.what;
    }
}

// Differences in the first byte, the last byte and the length must all count, and two empty values
// are equal. Refusing empty passwords is thus left to PasswordHash.
TEST(SecretCompare, ComparesWholeContents)
{
    using Bytes = std::vector<uint8_t>;
    EXPECT_TRUE(SecretCompare::equal(Bytes{}, Bytes{}));
    EXPECT_TRUE(SecretCompare::equal(Bytes{1, 2, 3}, Bytes{1, 2, 3}));
    EXPECT_FALSE(SecretCompare::equal(Bytes{1, 2}, Bytes{1, 2, 0}));  // padding past the end is not equality
    EXPECT_FALSE(SecretCompare::equal(Bytes{}, Bytes{0}));
    EXPECT_FALSE(SecretCompare::equal(Bytes{1, 2, 3}, Bytes{1, 2, 4}));
    EXPECT_FALSE(SecretCompare::equal(Bytes{9, 2, 3}, Bytes{1, 2, 3}));
    EXPECT_TRUE(SecretCompare::equal(std::string_view("\xC3\xA4"), std::string_view("\xC3\xA4")));
    EXPECT_FALSE(SecretCompare::equal(std::string_view("a"), std::string_view("A")));
}

}  // namespace
}  // namespace rudodivo
