// Known-answer vectors through our wrappers: HKDF-SHA256 (RFC 5869 A.1-A.3),
// AES-256-GCM (the GCM submission's test cases 13-16) and X25519 (RFC 7748 6.1).
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "crypto/aes_gcm_key.h"
#include "crypto/crypto_error.h"
#include "crypto/hkdf.h"
#include "crypto/x25519_key.h"
#include "support/hex.h"

namespace rudodivo {
namespace {

using testing::fromHex;
using testing::toHex;
using Bytes = std::vector<uint8_t>;

// Both ends are included. The counter is an int because a uint8_t would wrap after 0xFF, and the
// loop up to 0xff would never end.
Bytes range(int first, int last)
{
    Bytes bytes;
    for (int b = first; b <= last; ++b)
        bytes.push_back(static_cast<uint8_t>(b));
    return bytes;
}

// The expected text also sets the requested output length. 42 and 82 bytes both exceed one 32-byte
// SHA-256 block, so expansion has to chain two and three rounds. The last case runs with empty
// salt and info.
TEST(HkdfSha256Test, MatchesRfc5869Vectors)
{
    struct Case {
        Bytes ikm, salt, info;
        const char* okm;
    };
    const std::vector<Case> cases = {
        {Bytes(22, 0x0b), range(0x00, 0x0c), range(0xf0, 0xf9),
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {range(0x00, 0x4f), range(0x60, 0xaf), range(0xb0, 0xff),
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09"
         "da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {Bytes(22, 0x0b),
         {},
         {},
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const Case& c : cases) {
        const Bytes expected = fromHex(c.okm);
        EXPECT_EQ(toHex(hkdfSha256(c.ikm, c.salt, c.info, expected.size())), c.okm);
    }
}

// Reads exactly 32 bytes from the start of the vector without checking its size, so callers must
// supply at least that many.
SecretBytes<32> key32(const Bytes& bytes)
{
    return SecretBytes<32>(std::span<const uint8_t, 32>(bytes.data(), 32));
}

// Copies the whole vector into the fixed nonce, so it must hold exactly 12 bytes: more would write
// past the end, fewer would leave the rest unset.
AesGcmKey::Nonce nonce12(const Bytes& bytes)
{
    AesGcmKey::Nonce nonce;
    std::copy(bytes.begin(), bytes.end(), nonce.begin());
    return nonce;
}

TEST(AesGcmKeyTest, MatchesPublishedAes256Vectors)
{
    struct Case {
        const char *key, *iv, *plaintext, *aad, *ciphertext, *tag;
    };
    const char* k = "fef312da011a298e5a9f32d53636861ad4669669c93304e5672b857861f61647";
    const char* p = "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b1"
                    "6aedf5aa0de657ba637b39";
    // The first case has no plaintext, so its output is the tag alone. The last has 60 bytes,
    // three full blocks and 12 bytes over, plus associated data, which exercises the partial
    // block.
    const std::vector<Case> cases = {
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
         "530f8afbc74536b9a963b4f1c4cb738b"},
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
         "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18",
         "d0d1c8a799996bf0265b98b5d48ab919"},
        {k, "cafebabefacedbaddecaf888", p, "feedfacedeadbeeffeedfacedeadbeefabaddad2",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7"
         "a0abcc9f662",
         "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    for (const Case& c : cases) {
        // A key object works in one direction only, fixed at construction, so a round trip needs
        // two of them.
        AesGcmKey sealer(key32(fromHex(c.key)), AesGcmKey::Use::seal);
        AesGcmKey opener(key32(fromHex(c.key)), AesGcmKey::Use::open);
        const Bytes plaintext = fromHex(c.plaintext);
        const Bytes aad = fromHex(c.aad);
        // The sealed form is the ciphertext followed by the 16-byte tag, for example 60 + 16 = 76
        // bytes in the last case.
        Bytes sealed(plaintext.size() + AesGcmKey::tagBytes);
        // Twice through the same context: the context is reused per packet.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(sealer.seal(nonce12(fromHex(c.iv)), aad, plaintext, sealed));
            EXPECT_EQ(toHex(sealed), std::string(c.ciphertext) + c.tag);
            Bytes opened(plaintext.size());
            ASSERT_TRUE(opener.open(nonce12(fromHex(c.iv)), aad, sealed, opened));
            EXPECT_EQ(opened, plaintext);
        }
        // The final byte belongs to the tag, so the ciphertext itself is still intact when the
        // open fails.
        sealed.back() ^= 0x01;
        // The 0xAA fill proves that the zeros expected afterwards were written by the failed call
        // and were not there before.
        Bytes opened(plaintext.size(), 0xAA);
        EXPECT_FALSE(opener.open(nonce12(fromHex(c.iv)), aad, sealed, opened));
        EXPECT_EQ(opened, Bytes(plaintext.size(), 0)) << "unauthenticated plaintext must not be left behind";
    }
}

// Each call's nonce takes effect on the reused context, and an open that
// failed (bad tag) leaves the context able to open the next packet.
TEST(AesGcmKeyTest, EveryCallUsesItsOwnNonceOnTheKeptContext)
{
    const SecretBytes<32> key = key32(fromHex("fef312da011a298e5a9f32d53636861ad4669669c93304e5672b857861f61647"));
    const AesGcmKey::Nonce published = nonce12(fromHex("cafebabefacedbaddecaf888"));
    // Differs from the published nonce only in the last bit, so even the smallest change has to
    // reach the cipher.
    const AesGcmKey::Nonce other = nonce12(fromHex("cafebabefacedbaddecaf889"));
    const Bytes plaintext = fromHex("d9313225f88406e5a55909c5aff5269a");
    const Bytes aad = fromHex("feedfacedeadbeef");
    AesGcmKey sealer(key, AesGcmKey::Use::seal);
    AesGcmKey opener(key, AesGcmKey::Use::open);
    Bytes first(plaintext.size() + AesGcmKey::tagBytes);
    Bytes second(first.size());
    Bytes again(first.size());
    ASSERT_TRUE(sealer.seal(published, aad, plaintext, first));
    ASSERT_TRUE(sealer.seal(other, aad, plaintext, second));
    // Going back to the first nonce after using another must reproduce the first result exactly,
    // which fails if any state carries over between calls. Repeating a nonce under one key is for
    // this comparison only, as GCM loses its protection when different messages share one.
    ASSERT_TRUE(sealer.seal(published, aad, plaintext, again));
    // The published case's first block under the same key and nonce.
    EXPECT_EQ(toHex(first).substr(0, 32), "522dc1f099567d07f47f37a32a84427d");
    EXPECT_EQ(again, first);
    // 32 hex digits are the first 16-byte block. GCM's associated data affects only the tag, so
    // the published block is expected here although the associated data is shorter than in the
    // published case.
    EXPECT_NE(toHex(second).substr(0, 32), "522dc1f099567d07f47f37a32a84427d");

    Bytes opened(plaintext.size());
    // The wrong nonce must fail and the right one must then succeed on the same object, with no
    // reset in between.
    EXPECT_FALSE(opener.open(published, aad, second, opened));
    ASSERT_TRUE(opener.open(other, aad, second, opened));
    EXPECT_EQ(opened, plaintext);
    // This time a ciphertext byte is altered, not the tag, and the untouched packet must still
    // open afterwards.
    Bytes tampered = first;
    tampered[0] ^= 0x01;
    EXPECT_FALSE(opener.open(published, aad, tampered, opened));
    ASSERT_TRUE(opener.open(published, aad, first, opened));
    EXPECT_EQ(opened, plaintext);
}

TEST(AesGcmKeyTest, RefusesShortBodiesBuffersAndWrongUse)
{
    const SecretBytes<32> key;
    AesGcmKey sealer(key, AesGcmKey::Use::seal);
    AesGcmKey opener(key, AesGcmKey::Use::open);
    const AesGcmKey::Nonce nonce{};
    Bytes out(64);
    // 15 bytes cannot even hold a tag, so the body is refused before any plaintext length could be
    // worked out.
    EXPECT_FALSE(opener.open(nonce, {}, Bytes(15), out));
    // Sealing 10 bytes needs 10 + 16 = 26 bytes of room, and 25 is one too few.
    EXPECT_FALSE(sealer.seal(nonce, {}, Bytes(10), std::span<uint8_t>(out).first(25)));
    // The sizes are sufficient in these two calls, so only the direction chosen at construction
    // can make them fail.
    EXPECT_FALSE(opener.seal(nonce, {}, Bytes(10), out));
    EXPECT_FALSE(sealer.open(nonce, {}, Bytes(20), out));
}

TEST(X25519PrivateKeyTest, MatchesRfc7748AgreementAndRefusesBadPeers)
{
    const auto alice = X25519PrivateKey::fromRawRepresentation(
        fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    const auto bob = X25519PrivateKey::fromRawRepresentation(
        fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
    EXPECT_EQ(toHex(alice.publicKey()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(toHex(bob.publicKey()), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    // Each side combines its own private key with the other's public key, and both must arrive at
    // the same published secret.
    EXPECT_EQ(toHex(alice.sharedSecret(bob.publicKey()).span()), shared);
    EXPECT_EQ(toHex(bob.sharedSecret(alice.publicKey()).span()), shared);

    // A peer key of the wrong length raises the same error type as a failed agreement.
    EXPECT_THROW(alice.sharedSecret(Bytes(31, 1)), CryptoError);
    EXPECT_THROW(alice.sharedSecret(Bytes(33, 1)), CryptoError);
    // The zero point is of low order: the agreement is all zeros and refused.
    EXPECT_THROW(alice.sharedSecret(Bytes(32, 0)), CryptoError);
    // A private key of the wrong length is reported as an invalid argument, unlike the peer key
    // errors above, so callers have to expect two exception types.
    EXPECT_THROW(X25519PrivateKey::fromRawRepresentation(Bytes(31, 1)), std::invalid_argument);

    const auto fresh = X25519PrivateKey::generate();
    EXPECT_NE(fresh.publicKey(), X25519PrivateKey::generate().publicKey());
    // Exporting and reloading the raw private key must give the same public key, which shows that
    // the raw form is enough to restore the pair.
    const auto restored = X25519PrivateKey::fromRawRepresentation(fresh.rawRepresentation().span());
    EXPECT_EQ(restored.publicKey(), fresh.publicKey());
}

}  // namespace
}  // namespace rudodivo
