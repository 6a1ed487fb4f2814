/*
 * Compares MediaDispatcher's payload builders and raw-byte converters with literal bytes and
 * numbers, so a change made on both the building and the reading side still shows. Short payloads
 * are compared whole. A user state has too many fields for that, so it is decoded with
 * TLVField::decode: tagsOf then shows which fields are present and in what order, and valueOf
 * picks out single values. The remaining tests cover clamping, the conditions under which a field
 * is left out, and raw numbers that belong to no enumerator.
 */
#include "packet/media_dispatcher.h"

#include <gtest/gtest.h>

#include <string>

#include "packet/tlv_field.h"

namespace rudodivo {
namespace {

namespace MD = MediaDispatcher;
using Bytes = std::vector<uint8_t>;

// Keeps the tags in wire order, repeats included, so one vector comparison catches a missing, an
// extra and a misplaced field alike.
std::vector<uint16_t> tagsOf(const Bytes& payload)
{
    std::vector<uint16_t> tags;
    for (const TLVField& field : TLVField::decode(payload))
        tags.push_back(field.tag);
    return tags;
}

Bytes valueOf(const Bytes& payload, uint16_t tag)
{
    // The first field with the tag wins. A field that is present but empty gives the same result
    // as a missing one; only the recorded failure tells them apart.
    for (const TLVField& field : TLVField::decode(payload)) {
        if (field.tag == tag)
            return field.value;
    }
    // ADD_FAILURE marks the test as failed but lets it run on, so a value must still be returned
    // for the caller's comparison.
    ADD_FAILURE() << "no field " << tag;
    return {};
}

// Tag numbers as consoles send and read them; a changed constant breaks the
// wire even when builder and reader agree with each other.
TEST(MediaDispatcherTest, TagNumbersAreTheWireNumbers)
{
    const std::vector<std::pair<uint16_t, uint16_t>> tags = {
        {MD::TLVTag::username, 0x01},
        {MD::TLVTag::secret, 0x02},
        {MD::TLVTag::status, 0x03},
        {MD::TLVTag::message, 0x04},
        {MD::TLVTag::role, 0x05},
        {MD::TLVTag::talk, 0x06},
        {MD::TLVTag::echoBack, 0x07},
        {MD::TLVTag::displayName, 0x08},
        {MD::TLVTag::talkMask, 0x0A},
        {MD::TLVTag::listenMask, 0x0B},
        {MD::TLVTag::groupIndex, 0x0C},
        {MD::TLVTag::channelsLocked, 0x0D},
        {MD::TLVTag::settingsLocked, 0x0E},
        {MD::TLVTag::adminCommand, 0x0F},
        {MD::TLVTag::slotVolumes, 0x13},
        {MD::TLVTag::privateTalkTarget, 0x10},
        {MD::TLVTag::privateFrom, 0x11},
        {MD::TLVTag::privateDuckDB, 0x12},
        {MD::TLVTag::alert, 0x13},
        {MD::TLVTag::feedIndex, 0x14},
        {MD::TLVTag::slotTrims, 0x1A},
        {MD::TLVTag::adminUserCommand, 0x18},
        {MD::TLVTag::adminUserPassword, 0x19},
        {MD::TLVTag::pushToken, 0x1B},
        {MD::TLVTag::alertUser, 0x1C},
        {MD::TLVTag::alertStandby, 0x1D},
        {MD::TLVTag::configEpoch, 0x1E},
    };
    // EXPECT lets the remaining rows run after a mismatch. The row printed is the zero-based
    // position in the table, not the tag number.
    for (size_t i = 0; i < tags.size(); ++i)
        EXPECT_EQ(tags[i].first, tags[i].second) << "row " << i;
}

TEST(MediaDispatcherTest, FixedPayloadsHaveTheirExactBytes)
{
    EXPECT_EQ(MD::alertPayload(), (Bytes{0x00, 0x13, 0x00, 0x01, 0x01}));
    // A field is a two-byte tag, a two-byte length and the value, both numbers big-endian: 00 04,
    // 00 02, 'A', 'l' is the message field with two bytes of text.
    EXPECT_EQ(MD::alertPayload("Al"), (Bytes{0x00, 0x13, 0x00, 0x01, 0x01, 0x00, 0x04, 0x00, 0x02, 'A', 'l'}));
    // A false lock is sent as a field with value 0 rather than left out, so the reader can tell
    // unlocked from not mentioned.
    EXPECT_EQ(MD::locksPayload(true, false), (Bytes{0x00, 0x0D, 0x00, 0x01, 0x01, 0x00, 0x0E, 0x00, 0x01, 0x00}));
    EXPECT_EQ(MD::privateFromPayload("bo"), (Bytes{0x00, 0x11, 0x00, 0x02, 'b', 'o'}));
    EXPECT_EQ(MD::bigEndianBytes(0x0102030405060708ull), (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(MediaDispatcherTest, TrimEncodingClampsBothWays)
{
    // The byte is the half-dB value held to -40..24, plus 40: -50 becomes -40 and gives 0, 30
    // becomes 24 and gives 64. -128 is the lowest int8_t, where arithmetic before clamping would
    // be most likely to go wrong.
    const std::vector<std::pair<int8_t, uint8_t>> toByte = {{-50, 0}, {-40, 0}, {0, 40}, {24, 64}, {30, 64}, {-128, 0}};
    for (auto [halfDB, byte] : toByte)
        EXPECT_EQ(MD::trimByte(halfDB), byte) << int(halfDB);
    // The way back subtracts 40 and stops at 24: 63 gives 23, while 200 would give 160, which an
    // int8_t can't hold. The casts to int in both messages print numbers instead of characters.
    const std::vector<std::pair<uint8_t, int8_t>> toHalfDB = {{0, -40}, {40, 0},   {63, 23},
                                                              {64, 24}, {200, 24}, {255, 24}};
    for (auto [byte, halfDB] : toHalfDB)
        EXPECT_EQ(MD::trimHalfDB(byte), halfDB) << int(byte);
}

TEST(MediaDispatcherTest, UserStateKeepsTheFixedFieldOrder)
{
    // Designated initializers must follow the declaration order of the struct, which differs from
    // the wire order expected below. Rearranging the members therefore must not rearrange the
    // payload.
    const Bytes payload = MD::userStatePayload({
        .talk = true,
        .echoBack = false,
        .talkMask = 0x0102,
        .listenMask = 0x0304,
        .groupIndex = 5,
        .configEpoch = 9,
        .adminCommand = MD::AdminCommand::alertAll,
        .adminUserCommand = MD::AdminUserCommand::setMicTrim,
        .adminUserTarget = "ann",
        .adminUserParam = -3,
        .adminSetPassword = MD::UserStateParts::PasswordChange{"bob", "pw"},
        .privateTalkTarget = "cy",
        .privateDuckDB = 12,
        .feedIndex = MD::noFeedIndex,
        .slotVolumes = Bytes(10, 7),
        .slotTrims = std::vector<int8_t>(10, -50),
        .pushToken = MD::UserStateParts::PushTokenPart{MD::PushPlatform::fcm, "tok"},
        .alertUser = "di",
        .alertStandby = true,
    });
    using namespace MD::TLVTag;
    // Slot fields and admin commands come first and the alert fields last. An extra field anywhere
    // would fail this too.
    EXPECT_EQ(tagsOf(payload),
              (std::vector<uint16_t>{slotVolumes, slotTrims, adminCommand, adminUserCommand, adminUserPassword,
                                     privateTalkTarget, privateDuckDB, feedIndex, talk, echoBack, talkMask, listenMask,
                                     groupIndex, configEpoch, pushToken, alertUser, alertStandby}));
    // Each of the ten trims of -50 is clamped to -40 before encoding, hence ten zero bytes.
    EXPECT_EQ(valueOf(payload, slotTrims), Bytes(10, 0));
    // Command byte, then the parameter as a signed byte (-3 is 0xFD), then the target's text up to
    // the end of the field.
    EXPECT_EQ(valueOf(payload, adminUserCommand), (Bytes{3, 0xFD, 'a', 'n', 'n'}));
    // Two texts share this value, so the first carries a length byte: 3 covers "bob", and what
    // remains is the password.
    EXPECT_EQ(valueOf(payload, adminUserPassword), (Bytes{3, 'b', 'o', 'b', 'p', 'w'}));
    EXPECT_EQ(valueOf(payload, feedIndex), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(valueOf(payload, configEpoch), (Bytes{0, 0, 0, 0, 0, 0, 0, 9}));
    EXPECT_EQ(valueOf(payload, pushToken), (Bytes{2, 't', 'o', 'k'}));
}

TEST(MediaDispatcherTest, UserStateLeavesOutFieldsByTheirConditions)
{
    using namespace MD::TLVTag;
    EXPECT_TRUE(MD::userStatePayload({}).empty());
    // An epoch by itself isn't worth a payload, and echoBack doesn't bring it along either. Nine
    // slot volumes do, although the volumes field itself is dropped for not having ten entries.
    EXPECT_TRUE(MD::userStatePayload({.configEpoch = 1}).empty());
    EXPECT_EQ(tagsOf(MD::userStatePayload({.echoBack = true, .configEpoch = 1})), std::vector<uint16_t>{echoBack});
    EXPECT_EQ(tagsOf(MD::userStatePayload({.configEpoch = 1, .slotVolumes = Bytes(9, 0)})),
              std::vector<uint16_t>{configEpoch});
    // A user command without a target writes nothing.
    EXPECT_TRUE(MD::userStatePayload({.adminUserCommand = MD::AdminUserCommand::kickUser}).empty());
    // The parameter is clamped to a signed byte, not cut to its low bits: 300 gives 0x7F, where
    // keeping the low byte would give 0x2C. Below, -300 gives 0x80.
    EXPECT_EQ(valueOf(MD::userStatePayload({.adminUserCommand = MD::AdminUserCommand::kickUser,
                                            .adminUserTarget = "x",
                                            .adminUserParam = 300}),
                      adminUserCommand),
              (Bytes{2, 0x7F, 'x'}));
    EXPECT_EQ(valueOf(MD::userStatePayload({.adminUserCommand = MD::AdminUserCommand::kickUser,
                                            .adminUserTarget = "x",
                                            .adminUserParam = -300}),
                      adminUserCommand),
              (Bytes{2, 0x80, 'x'}));
    // A name of 256 bytes doesn't fit the one-byte length, so that field alone is dropped and its
    // neighbours are still sent. 255 is the longest that fits.
    const Bytes longTarget = MD::userStatePayload({
        .talk = true,
        .adminSetPassword = MD::UserStateParts::PasswordChange{std::string(256, 'a'), "pw"},
        .alertUser = "z",
    });
    EXPECT_EQ(tagsOf(longTarget), (std::vector<uint16_t>{talk, alertUser}));
    EXPECT_EQ(tagsOf(MD::userStatePayload(
                  {.adminSetPassword = MD::UserStateParts::PasswordChange{std::string(255, 'a'), "pw"}})),
              std::vector<uint16_t>{adminUserPassword});
}

TEST(MediaDispatcherTest, TextTooLongForAFieldIsLeftOutNotWrapped)
{
    using namespace MD::TLVTag;
    // A 16-bit length ends at 65535; 70000 would wrap to 4464 and the reader would take the rest
    // of the text for further fields.
    const std::string huge(70000, 'q');
    EXPECT_EQ(MD::alertPayload(huge), MD::alertPayload());
    EXPECT_EQ(tagsOf(MD::userStatePayload({.talk = false, .alertUser = huge, .alertStandby = true})),
              (std::vector<uint16_t>{talk, alertStandby}));
}

TEST(MediaDispatcherTest, EnumerationsAcceptOnlyTheirOwnBytes)
{
    EXPECT_FALSE(MD::pushPlatformFromRaw(0));
    EXPECT_FALSE(MD::pushPlatformFromRaw(7));
    EXPECT_EQ(MD::pushPlatformFromRaw(6), MD::PushPlatform::wns);
    EXPECT_FALSE(MD::errorCodeFromRaw(0));
    // The accepted login values have a gap: 2 is refused although 3 is valid, so a plain range
    // check would not do.
    EXPECT_FALSE(MD::loginStatusFromRaw(2));
    EXPECT_FALSE(MD::loginStatusFromRaw(4));
    EXPECT_EQ(MD::loginStatusFromRaw(3), MD::LoginStatus::foregroundActive);
    EXPECT_EQ(MD::adminUserCommandFromRaw(6), MD::AdminUserCommand::setDisabled);
    EXPECT_FALSE(MD::adminCommandFromRaw(3));
    int apple = 0;
    int sandbox = 0;
    // Dereferencing an empty optional is undefined, so the loop must stay within 1 to 6, the raw
    // values that name a platform.
    for (uint8_t raw = 1; raw <= 6; ++raw) {
        apple += MD::isApple(*MD::pushPlatformFromRaw(raw));
        sandbox += MD::isAppleSandbox(*MD::pushPlatformFromRaw(raw));
    }
    EXPECT_EQ(apple, 4);
    EXPECT_EQ(sandbox, 2);
    EXPECT_TRUE(MD::isAppleSandbox(MD::PushPlatform::apnsMacSandbox));
    EXPECT_FALSE(MD::isApple(MD::PushPlatform::fcm));
}

}  // namespace
}  // namespace rudodivo
