/*
 * Checks sealing and opening of encrypted link frames, and the derivation of the keys used for
 * them. Frames are sealed by one shared object and then opened with the right key, a wrong key,
 * after damage, through a long-lived opener, and with AES switched off. Derived keys are compared
 * with what the openssl command prints for the same inputs, so these tests need that program on
 * the path. Failures show up as empty optionals, not as exceptions.
 */
#include "link/native_secure_frame.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "link/connection_encryption_key.h"
#include "link/secure_handshake.h"
#include "support/hex.h"
#include "support/run_command.h"

namespace rudodivo::link {
namespace {

LinkKey keyOf(uint8_t fill)
{
    std::array<uint8_t, 32> bytes;
    bytes.fill(fill);
    return LinkKey(std::span<const uint8_t, 32>(bytes));
}

std::vector<uint8_t> bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

// The secure frame tests need the machine's AES instructions; a forced
// "no AES" is tested on its own.
const NativeSecureFrame frames(true);

TEST(NativeSecureFrameTest, OpensWithTheSealingKeyOnly)
{
    const auto packet = bytesOf("KVR1 a whole link packet");
    const auto frame = frames.seal(packet, keyOf(1));
    ASSERT_TRUE(frame);
    // A frame is 29 bytes longer than its packet, whatever the packet holds; the first of them is
    // the marker 0xE5.
    EXPECT_EQ(frame->size(), packet.size() + 29);
    EXPECT_EQ((*frame)[0], 0xE5);
    EXPECT_EQ(frames.open(*frame, keyOf(1)), packet);
    EXPECT_FALSE(frames.open(*frame, keyOf(2)));
    const auto again = frames.seal(packet, keyOf(1));
    EXPECT_NE(again, frame);  // a fresh nonce
    EXPECT_EQ(frames.open(*again, keyOf(1)), packet);
    const auto box = frames.sealCombined(packet, keyOf(1));
    ASSERT_TRUE(box);
    // The combined form is a box with more than the frame in it, so frameData has to pick the
    // frame out before open can take it.
    EXPECT_EQ(frames.open(NativeSecureFrame::frameData(*box), keyOf(1)), packet);
}

TEST(NativeSecureFrameTest, ShortUnmarkedAndDamagedFramesDoNotOpen)
{
    // An empty packet still seals to a frame of 29 bytes and opens to an empty vector, which is a
    // success and differs from the empty optional of a failure.
    const auto empty = frames.seal({}, keyOf(3));
    ASSERT_TRUE(empty);
    ASSERT_EQ(empty->size(), 29u);
    EXPECT_EQ(frames.open(*empty, keyOf(3)), std::vector<uint8_t>{});
    // One byte below the smallest frame, so there is no room for even an empty packet.
    EXPECT_FALSE(frames.open(std::span(*empty).first(28), keyOf(3)));
    auto unmarked = *empty;
    unmarked[0] = 0xE4;
    EXPECT_FALSE(frames.open(unmarked, keyOf(3)));

    const auto frame = *frames.seal(bytesOf("sixteen bytes!!!"), keyOf(3));
    // The loop starts at 1 because the marker byte was tried above. The frame has 16 + 29 = 45
    // bytes, so 44 * 8 = 352 copies, each with one flipped bit, must all fail.
    for (size_t byte = 1; byte < frame.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            auto damaged = frame;
            damaged[byte] ^= static_cast<uint8_t>(1 << bit);
            ASSERT_FALSE(frames.open(damaged, keyOf(3))) << "byte " << byte << " bit " << bit;
        }
    }
}

// The receive thread's opener keeps one cipher context for every frame: a
// frame of another key or a damaged one leaves it able to open the next.
TEST(NativeSecureFrameTest, AKeptOpenerOpensFrameAfterFrameWhateverFailedBefore)
{
    NativeFrameOpener opener(keyOf(5), true);
    std::vector<uint8_t> out(64);
    for (int i = 0; i < 3; ++i) {
        const auto packet = bytesOf("packet " + std::to_string(i));
        const auto frame = *frames.seal(packet, keyOf(5));
        // The two failures come before the good frame in each round, so the opener has to recover
        // from both a foreign key and a damaged last byte before it succeeds.
        EXPECT_FALSE(opener.open(*frames.seal(packet, keyOf(6)), out));
        auto damaged = frame;
        damaged.back() ^= 1;
        EXPECT_FALSE(opener.open(damaged, out));
        const auto length = opener.open(frame, out);
        // The result is an optional length, and an empty one compares unequal to any size. The
        // assertion therefore guards the dereference below, which cuts the plaintext out of the
        // larger buffer.
        ASSERT_EQ(length, packet.size());
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*length)), packet);
    }
    // The 20-byte packet cannot go into 4 bytes, and the opener reports that as a failure instead
    // of writing a part of it.
    EXPECT_FALSE(opener.open(*frames.seal(bytesOf("longer than the room"), keyOf(5)), std::span(out).first(4)));
    EXPECT_FALSE(NativeFrameOpener(keyOf(5), false).open(*frames.seal(bytesOf("x"), keyOf(5)), out));
}

TEST(NativeSecureFrameTest, WithoutHardwareAESNothingSealsOrOpens)
{
    const NativeSecureFrame noAES(false);
    // Sealed by the object that has AES, so the refusal to open it below comes from the switch and
    // not from a bad frame.
    const auto frame = *frames.seal(bytesOf("packet"), keyOf(4));
    EXPECT_FALSE(noAES.encryptionIsAvailable());
    EXPECT_FALSE(noAES.seal(bytesOf("packet"), keyOf(4)));
    EXPECT_FALSE(noAES.sealCombined(bytesOf("packet"), keyOf(4)));
    EXPECT_FALSE(noAES.open(frame, keyOf(4)));
}

#if defined(__x86_64__)
TEST(NativeSecureFrameTest, HardwareAESAgreesWithTheKernelsCPUFlags)
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    bool flagged = false;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) == 0) {
            // The spaces on both sides make this a whole-word search: " vaes " does not match. The
            // space added to the line lets the flag match when it stands last.
            flagged = (line + " ").find(" aes ") != std::string::npos;
            break;
        }
    }
    EXPECT_EQ(hardwareAESAvailable(), flagged);
    EXPECT_EQ(NativeSecureFrame().encryptionIsAvailable(), flagged);
}
#endif

// The key openssl's HKDF gives for the same inputs, as lower-case hex.
std::string opensslHKDF(const std::string& keyOption, const std::string& saltOption, const std::string& infoOption)
{
    const auto result = testing::runCommand("openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt " + keyOption +
                                            " -kdfopt " + saltOption + " -kdfopt " + infoOption + " HKDF");
    std::string hex;
    for (const char c : result.out) {
        // Keeps the hex digits and drops separators and line ends, so the text compares directly
        // with toHex. The casts matter because the ctype functions are undefined for negative char
        // values.
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return hex;
}

std::string hexOf(const LinkKey& key)
{
    return testing::toHex(key.span());
}

TEST(ConnectionEncryptionKeyTest, EqualsOpensslHKDFOfTheLowerCasedPassword)
{
    const auto key = ConnectionEncryptionKey::derive("  Open Sesame\n");
    ASSERT_TRUE(key);
    EXPECT_EQ(hexOf(*key),
              opensslHKDF("key:'open sesame'", "salt:QZ-MARE-PLUME-R7-WHEY", "info:korvel.audio.encryption"));
}

TEST(ConnectionEncryptionKeyTest, CaseAndSurroundingSpaceGiveOneKey)
{
    const auto key = ConnectionEncryptionKey::derive("hunter2");
    ASSERT_TRUE(key);
    // Trimming covers Unicode spaces such as U+3000 as well as ASCII ones. A space inside the
    // password is part of it, so "hun ter2" gives another key.
    for (const char* variant : {"HUNTER2", "Hunter2", " hunter2", "hunter2\n", "\t HuNtEr2 \r\n", "\u3000hunter2"})
        EXPECT_EQ(ConnectionEncryptionKey::derive(variant), key) << variant;
    EXPECT_NE(ConnectionEncryptionKey::derive("hun ter2"), key);
    EXPECT_FALSE(ConnectionEncryptionKey::derive(""));
    EXPECT_FALSE(ConnectionEncryptionKey::derive(" \t\r\n "));
}

TEST(ConnectionEncryptionKeyTest, NormalisesWithTheFullUnicodeLowerCase)
{
    EXPECT_EQ(ConnectionEncryptionKey::normalise(" \u0130STANBUL\n"), "i\u0307stanbul");  // İ → i + combining dot
    // Lower-casing depends on the neighbours: a capital sigma after a letter at the end of a word
    // becomes U+03C2, while one followed by a letter becomes U+03C3, as in the next case.
    EXPECT_EQ(ConnectionEncryptionKey::normalise("\u1E9E\u03A3"), "\u00DF\u03C2");        // final sigma
    EXPECT_EQ(ConnectionEncryptionKey::normalise("\u03A3A"), "\u03C3a");
    EXPECT_EQ(ConnectionEncryptionKey::normalise("in ner"), "in ner");
}

TEST(SecureHandshakeTest, DeriveKeyEqualsOpensslHKDF)
{
    // Raw bytes, including a leading zero, go to openssl in its hex options because they could not
    // be passed as plain text.
    const auto secret = testing::fromHex("000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0");
    const auto salt = testing::fromHex("a0a1a2a3");
    const auto info = testing::fromHex("6c696e6b");
    EXPECT_EQ(hexOf(SecureHandshake::deriveKey(secret, salt, info)),
              opensslHKDF("hexkey:000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0", "hexsalt:a0a1a2a3",
                          "hexinfo:6c696e6b"));
}

}  // namespace
}  // namespace rudodivo::link
