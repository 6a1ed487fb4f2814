/*
 * Puts a signing identity through its whole life: a base64 seed or the default constructor yields
 * a key pair, static builders lay out the bytes of each message kind, signing methods return an
 * optional signature, and static verify methods check it against a base64 public key. Layouts are
 * pinned byte for byte first, then signatures are checked by an independent OpenSSL verifier and
 * by the class's own checks. The recurring rule is that a signature fits one kind of message with
 * its parts in one order. The last tests show that copies share the key and that signing works
 * from several threads at once.
 */
#include "control_messages/engine_identity.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "support/hex.h"
#include "support/openssl_ed25519_verifier.h"

namespace rudodivo {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::fromHex;
using testing::OpensslVerifier;

Bytes filled(size_t count, uint8_t value)
{
    return Bytes(count, value);
}
// Lends the signature's bytes without copying, so the signature must outlive the span. A temporary
// passed straight into a verify call lasts until the end of that full expression, which is long
// enough.
std::span<const uint8_t> view(const EngineIdentity::Signature& signature)
{
    return signature;
}

const std::string seed32 = base64Encode(filled(32, 0x42));

TEST(EngineIdentityTest, SeedGivesAStableIdentityAndBadSeedsGiveNone)
{
    const auto identity = EngineIdentity::fromSeedBase64(seed32);
    ASSERT_TRUE(identity);
    // A 32-byte Ed25519 public key fills eleven base64 groups, the last one padded, and 11 * 4
    // gives 44 characters.
    EXPECT_EQ(identity->publicKeyBase64().size(), 44u);
    EXPECT_EQ(EngineIdentity::fromSeedBase64(seed32)->publicKeyBase64(), identity->publicKeyBase64());
    EXPECT_NE(EngineIdentity::fromSeedBase64(base64Encode(filled(32, 0x43)))->publicKeyBase64(),
              identity->publicKeyBase64());

    // The first two decode properly but give 31 and 33 bytes, one off the required 32. The newline
    // and the trailing blank show that whitespace is not skipped. Bytes of 0xFB encode to "-_v7"
    // in the URL alphabet, where the standard one has "+/v7", so that seed has the right length
    // and fails on its characters alone.
    const std::vector<std::string> refused = {
        base64Encode(filled(31, 0x42)),
        base64Encode(filled(33, 0x42)),
        seed32.substr(0, 20) + "\n" + seed32.substr(20),
        seed32 + " ",
        "not base64 at all!!",
        "",
        base64UrlEncode(filled(32, 0xFB), Base64Padding::present),  // URL alphabet
    };
    for (const std::string& text : refused)
        EXPECT_FALSE(EngineIdentity::fromSeedBase64(text)) << text;
}

TEST(EngineIdentityTest, GeneratedSeedsAreAcceptedAndDiffer)
{
    const std::string first = EngineIdentity::generateSeedBase64();
    const std::string second = EngineIdentity::generateSeedBase64();
    EXPECT_EQ(first.size(), 44u);
    EXPECT_NE(first, second);
    EXPECT_TRUE(EngineIdentity::fromSeedBase64(first));
    // A default-constructed identity makes its own key, so two of them must not share a public
    // key.
    EXPECT_NE(EngineIdentity().publicKeyBase64(), EngineIdentity().publicKeyBase64());
}

TEST(EngineIdentityTest, MessageLayouts)
{
    const Bytes clientKey = filled(32, 0xC1);
    const Bytes ephemeralKey = filled(32, 0xE2);

    const Bytes handshake = EngineIdentity::handshakeMessage(clientKey, ephemeralKey);
    // The handshake label runs straight into the two 32-byte keys with no separator, 24 + 32 + 32
    // = 88 bytes.
    EXPECT_EQ(handshake.size(), 24u + 64u);
    EXPECT_EQ(std::string(handshake.begin(), handshake.begin() + 24), "KVRN-engine-handshake-v1");

    const auto standby = EngineIdentity::standbyAdmissionMessage(clientKey, ephemeralKey);
    ASSERT_TRUE(standby);
    // Here one zero byte stands between label and keys, hence 33 + 1 + 64 = 98.
    EXPECT_EQ(standby->size(), 98u);
    EXPECT_EQ(std::string(standby->begin(), standby->begin() + 33), "KVRN-nonstealing-standby-login-v1");
    EXPECT_EQ((*standby)[33], 0);

    const Bytes controlKey = filled(32, 0x5C);
    const auto control = EngineIdentity::controlKeyMessage(controlKey, 3, "Ring");
    ASSERT_TRUE(control);
    // After the label come the number as four big-endian bytes, the name's length as two, the
    // name, and the key last. For 3 and "Ring" that is 4 + 2 + 4 + 32 = 42 bytes, which leaves 19
    // of the 61 for the label.
    Bytes expected(EngineIdentity::controlKeyLabel.begin(), EngineIdentity::controlKeyLabel.end());
    for (const Bytes& part : {fromHex("00000003 0004"), Bytes{'R', 'i', 'n', 'g'}, controlKey}) {
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(*control, expected);
    EXPECT_EQ(control->size(), 61u);

    const Bytes command = fromHex("7B7D");
    const Bytes admin = EngineIdentity::cloudAdminCommandMessage(command);
    // Both command kinds are label, zero byte, then the command unchanged: 27 + 1 + 2 = 30 here
    // and 26 + 1 + 2 = 29 for the push kind.
    EXPECT_EQ(admin.size(), 30u);
    EXPECT_EQ(std::string(admin.begin(), admin.begin() + 27), "KVRN-cloud-admin-command-v1");
    EXPECT_EQ(Bytes(admin.begin() + 27, admin.end()), fromHex("007B7D"));
    const Bytes push = EngineIdentity::cloudPushCommandMessage(command);
    EXPECT_EQ(push.size(), 29u);
    EXPECT_EQ(Bytes(push.begin() + 26, push.end()), fromHex("007B7D"));
}

TEST(EngineIdentityTest, MessagesThatCannotBeFormedGiveNoSignature)
{
    const EngineIdentity identity = *EngineIdentity::fromSeedBase64(seed32);
    const Bytes key32 = filled(32, 1);
    // Standby admission insists on 32 bytes for each key, so one byte too few in the first or too
    // many in the second gives an empty result, not an exception.
    EXPECT_FALSE(identity.signStandbyAdmission(filled(31, 1), key32));
    EXPECT_FALSE(identity.signStandbyAdmission(key32, filled(33, 1)));
    EXPECT_TRUE(identity.sign(filled(31, 1), key32));  // the handshake takes keys as given

    // The number is written as an unsigned 32-bit field, so -1 and 2^32 are refused while 2^32 - 1
    // still signs.
    EXPECT_FALSE(identity.signControlKey(key32, -1, "Ring"));
    EXPECT_FALSE(identity.signControlKey(key32, 4'294'967'296, "Ring"));
    EXPECT_TRUE(identity.signControlKey(key32, 4'294'967'295, "Ring"));
    EXPECT_FALSE(identity.signControlKey(filled(33, 1), 3, "Ring"));
    // The name's length goes into a 16-bit field: 65,535 bytes is the longest name that fits, and
    // one more is refused instead of being cut or wrapped.
    EXPECT_FALSE(identity.signControlKey(key32, 3, std::string(65'536, 'n')));
    EXPECT_TRUE(identity.signControlKey(key32, 3, std::string(65'535, 'n')));
}

// Every kind of signature checks out with an independent Ed25519 verifier on
// the raw message, and none passes for another kind's message.
TEST(EngineIdentityTest, SignaturesVerifyIndependentlyAndOnlyForTheirOwnMessage)
{
    const EngineIdentity identity = *EngineIdentity::fromSeedBase64(EngineIdentity::generateSeedBase64());
    const Bytes clientKey = filled(32, 0xC1);
    const Bytes ephemeralKey = filled(32, 0xE2);
    const Bytes command = fromHex("7B7D");

    // Pairs each signature with the message built separately by the static layout method, so the
    // test also fails if a signing method signs other bytes than its builder returns.
    struct Signed {
        const char* kind;
        Bytes message;
        EngineIdentity::Signature signature;
    };
    // Handshake and standby get the same two keys, and both cloud kinds the same command, so only
    // the leading label and separator tell those messages apart. The "Ä" takes two bytes in UTF-8,
    // which puts a non-ASCII name through the length field.
    const std::vector<Signed> signedMessages = {
        {"handshake", EngineIdentity::handshakeMessage(clientKey, ephemeralKey),
         *identity.sign(clientKey, ephemeralKey)},
        {"standby", *EngineIdentity::standbyAdmissionMessage(clientKey, ephemeralKey),
         *identity.signStandbyAdmission(clientKey, ephemeralKey)},
        {"control key", *EngineIdentity::controlKeyMessage(clientKey, 3, "Studio Ä"),
         *identity.signControlKey(clientKey, 3, "Studio Ä")},
        {"cloud admin", EngineIdentity::cloudAdminCommandMessage(command), *identity.signCloudAdminCommand(command)},
        {"cloud push", EngineIdentity::cloudPushCommandMessage(command), *identity.signCloudPushCommand(command)},
    };

    const OpensslVerifier openssl(identity.publicKeyBase64());
    // Runs all 25 pairs of signature and message. The address comparison is true only when both
    // loops stand on the same element, so 5 pairs must verify and 20 must fail.
    for (const Signed& item : signedMessages) {
        for (const Signed& other : signedMessages) {
            EXPECT_EQ(openssl.verifies(other.message, item.signature), &item == &other)
                << item.kind << " signature over the " << other.kind << " message";
        }
    }
    // Index 2 is the control key entry, whose layout ends with the key, so flipping the last bit
    // turns the key's final 0xC1 into 0xC0.
    Bytes tampered = signedMessages[2].message;
    tampered.back() ^= 1;
    EXPECT_FALSE(openssl.verifies(tampered, signedMessages[2].signature));
}

TEST(EngineIdentityTest, ConsoleChecksAcceptTheRightPartsOnly)
{
    const EngineIdentity identity;
    const std::string& key = identity.publicKeyBase64();
    const Bytes clientKey = filled(32, 0xC1);
    const Bytes ephemeralKey = filled(32, 0xE2);
    const auto handshake = *identity.sign(clientKey, ephemeralKey);
    const auto standby = *identity.signStandbyAdmission(clientKey, ephemeralKey);
    const auto control = *identity.signControlKey(clientKey, 3, "Ring");

    EXPECT_TRUE(EngineIdentity::verify(view(handshake), clientKey, ephemeralKey, key));
    // A missing signature counts as a failed check, so callers can pass an absent field straight
    // through.
    EXPECT_FALSE(EngineIdentity::verify(std::nullopt, clientKey, ephemeralKey, key));
    // Both keys are present but swapped: their order is part of what was signed.
    EXPECT_FALSE(EngineIdentity::verify(view(handshake), ephemeralKey, clientKey, key));
    // A public key that does not decode gives false, not an exception.
    EXPECT_FALSE(EngineIdentity::verify(view(handshake), clientKey, ephemeralKey, "not*base64"));
    EXPECT_FALSE(EngineIdentity::verify(view(handshake), clientKey, ephemeralKey, EngineIdentity().publicKeyBase64()));

    EXPECT_TRUE(EngineIdentity::verifyStandbyAdmission(view(standby), clientKey, ephemeralKey, key));
    EXPECT_FALSE(EngineIdentity::verifyStandbyAdmission(view(handshake), clientKey, ephemeralKey, key));
    EXPECT_FALSE(EngineIdentity::verifyStandbyAdmission(view(standby), ephemeralKey, clientKey, key));
    // 63 bytes is one short of an Ed25519 signature and has to be refused by length.
    EXPECT_FALSE(EngineIdentity::verifyStandbyAdmission(std::span<const uint8_t>(standby).first(63), clientKey,
                                                        ephemeralKey, key));

    EXPECT_TRUE(EngineIdentity::verifyControlKey(view(control), clientKey, 3, "Ring", key));
    EXPECT_FALSE(EngineIdentity::verifyControlKey(view(control), clientKey, 2, "Ring", key));
    EXPECT_FALSE(EngineIdentity::verifyControlKey(view(control), clientKey, 3, "Rink", key));
    EXPECT_FALSE(EngineIdentity::verifyControlKey(view(handshake), clientKey, 3, "Ring", key));
    // Dropping the 44th character removes only the padding sign. The key bytes are still all
    // there, yet the unpadded form is refused.
    EXPECT_FALSE(EngineIdentity::verifyControlKey(view(control), clientKey, 3, "Ring", key.substr(0, 43)));

    EXPECT_FALSE(EngineIdentity::verify(view(standby), clientKey, ephemeralKey, key));
    EXPECT_FALSE(EngineIdentity::verify(view(control), clientKey, ephemeralKey, key));
}

TEST(EngineIdentityTest, CopiesSignWithTheSameKey)
{
    const EngineIdentity original;
    // Copying and then moving the copy must leave the original usable, since its public key is
    // read again below.
    EngineIdentity copy = original;
    EngineIdentity moved = std::move(copy);
    const Bytes keyA = filled(32, 1);
    const Bytes keyB = filled(32, 2);
    EXPECT_EQ(moved.publicKeyBase64(), original.publicKeyBase64());
    EXPECT_TRUE(EngineIdentity::verify(view(*moved.sign(keyA, keyB)), keyA, keyB, original.publicKeyBase64()));
}

// The media engine signs key-exchange answers while the control plane signs
// its control key: one identity, shared by copies, signs on several threads.
TEST(EngineIdentityTest, SharedIdentitySignsOnSeveralThreadsAtOnce)
{
    const EngineIdentity identity;
    constexpr int threadCount = 4;
    constexpr int signaturesPerThread = 50;
    std::vector<int> verified(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // Each thread captures its own copy of the identity by value and reaches the shared one by
        // reference.
        threads.emplace_back([&, t, copy = identity] {
            // The client key depends on the thread number, so a signature mixed up between threads
            // would not verify.
            const Bytes clientKey = filled(32, static_cast<uint8_t>(t));
            const Bytes ephemeralKey = filled(32, 0xE0);
            for (int i = 0; i < signaturesPerThread; ++i) {
                // Even rounds sign with the shared object and odd rounds with the thread's copy,
                // 25 of each.
                const EngineIdentity& signer = (i % 2 == 0) ? identity : copy;
                const auto signature = signer.sign(clientKey, ephemeralKey);
                if (signature &&
                    EngineIdentity::verify(view(*signature), clientKey, ephemeralKey, identity.publicKeyBase64())) {
                    // Each thread writes only its own element of a vector that is never resized
                    // meanwhile, so no lock is needed.
                    ++verified[static_cast<size_t>(t)];
                }
            }
        });
    }
    // Joining must come before the counts are read, and before the locals captured by reference go
    // out of scope.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(verified, std::vector<int>(threadCount, signaturesPerThread));
}

}  // namespace
}  // namespace rudodivo
