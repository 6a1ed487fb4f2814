/*
 * Checks that a bootstrap payload survives the trip from struct to JSON and back, and pins down
 * what the decoder accepts. Tests start from one filled-in payload, change what they need, and
 * encode it. A Python expression then judges the JSON text, with the parsed document bound to d,
 * so the encoder is measured by a second parser and not just by its own decoder. Decoding is tried
 * both on text and on an already parsed JSON tree, where single values can be removed or replaced.
 * Failures on either route must surface as DecodingError.
 */
#include "control_messages/bootstrap_payload.h"

#include <gtest/gtest.h>

#include <string>

#include "base/decoding_error.h"
#include "control_messages/bootstrap_error.h"
#include "support/python_json.h"

namespace rudodivo {
namespace {

using testing::pythonJsonHolds;

// Builds the baseline with the optional fields of the payload left unset, so tests can tell absent
// from present. The data is deliberately uneven: the second channel has no colour, one slot is
// empty, a label holds quotes and a slash, and a name is not ASCII. The two entries of talkAllowed
// differ, which the ordering test relies on when it swaps them.
BootstrapPayload operatorPayload()
{
    return BootstrapPayload{
        .protocolVersion = BootstrapPayload::currentProtocolVersion,
        .serverName = "Studio A",
        .mediaPort = 32103,
        .role = "OPERATOR",
        .displayName = "Zoë",
        .channelsLocked = true,
        .settingsLocked = false,
        .channels = {{.id = "0b7f1a52-3c1e-4c55-9d2a-1f0e6b1c2d3e",
                      .label = "Production",
                      .abbreviation = "PROD",
                      .colorHex = "#FF8800",
                      .mode = "priority"},
                     {.id = "1c7f1a52-3c1e-4c55-9d2a-1f0e6b1c2d3e",
                      .label = "Camera / \"Jib\"",
                      .abbreviation = "CAM",
                      .mode = "listenOnly"}},
        .groups = {{.id = "2d7f1a52-3c1e-4c55-9d2a-1f0e6b1c2d3e", .name = "Main", .slots = {0, std::nullopt, 1}}},
        .adminGroupIndexes = {3},
        .talkAllowed = {1, 0},
        .listenAllowed = {0, 1},
        .allowedFeeds = {2},
    };
}

// A Python list literal, spliced into an expression that sorts both sides. Key order is therefore
// ignored, while a missing or an additional key makes the comparison false.
const std::string requiredKeys =
    "['protocolVersion', 'serverName', 'mediaPort', 'role', 'displayName', 'channelsLocked', 'settingsLocked', "
    "'channels', 'groups', 'adminGroupIndexes', 'talkAllowed', 'listenAllowed', 'allowedFeeds']";

TEST(PythonJsonCheckTest, RefusesFalseConditionsAndMalformedJson)
{
    EXPECT_TRUE(pythonJsonHolds(R"({"a":1})", "d == {'a': 1}"));
    EXPECT_FALSE(pythonJsonHolds(R"({"a":1})", "d == {'a': 2}"));
    // The condition here and in the next two checks is simply True, so a false result can come
    // only from refusing the JSON itself: a duplicate key, NaN, then a broken UTF-8 sequence.
    EXPECT_FALSE(pythonJsonHolds(R"({"a":1,"a":1})", "True"));
    EXPECT_FALSE(pythonJsonHolds(R"({"a":NaN})", "True"));
    EXPECT_FALSE(pythonJsonHolds("{\"a\":\"\xC3\"}", "True"));
}

TEST(BootstrapPayloadTest, AbsentOptionalFieldsAreOmittedAndTheJsonReadsBack)
{
    const BootstrapPayload payload = operatorPayload();
    const std::string json = encodeBootstrapPayload(payload);

    EXPECT_TRUE(pythonJsonHolds(json, "sorted(d) == sorted(" + requiredKeys + ")")) << json;
    // An empty slot and an unset field are encoded differently. The slot becomes null and keeps
    // its place, giving [0, None, 1], because dropping it would shift the later slots; the unset
    // colour loses its key altogether.
    EXPECT_TRUE(pythonJsonHolds(json, "d['groups'][0]['slots'] == [0, None, 1]"
                                      " and 'colorHex' not in d['channels'][1]"
                                      " and d['channels'][0]['colorHex'] == '#FF8800'"
                                      " and d['channels'][1]['label'] == 'Camera / \"Jib\"'"
                                      " and d['displayName'] == 'Zo\\u00eb' and d['channelsLocked'] is True"
                                      " and d['protocolVersion'] == 3 and d['talkAllowed'] == [1, 0]"))
        << json;
    EXPECT_EQ(decodeBootstrapPayload(json), payload);
}

TEST(BootstrapPayloadTest, AdministratorPayloadCarriesEveryOptionalField)
{
    BootstrapPayload payload = operatorPayload();
    payload.role = "ADMIN";
    payload.startupGroupIndex = 0;
    payload.defaultFeed = 2;
    payload.allowedFeedNames = std::vector<std::string>{"Program"};
    // The largest unsigned 64-bit value does not fit a signed integer and a double would round it,
    // so the exact match below shows that neither is used on the way out or back.
    payload.configEpoch = UINT64_MAX;
    // The second credential has an empty password, which must stay an empty string and not be
    // dropped as if it were absent.
    payload.crewCredentials = std::vector<BootstrapPayload::CrewCredential>{{"anna", "s3cret"}, {"bo", ""}};
    const std::string json = encodeBootstrapPayload(payload);

    EXPECT_TRUE(pythonJsonHolds(json, "d['configEpoch'] == 18446744073709551615 and d['startupGroupIndex'] == 0"
                                      " and d['defaultFeed'] == 2 and d['allowedFeedNames'] == ['Program']"
                                      " and d['crewCredentials'] == [{'username': 'anna', 'password': 's3cret'},"
                                      " {'username': 'bo', 'password': ''}]"))
        << json;
    EXPECT_EQ(decodeBootstrapPayload(json), payload);
}

TEST(BootstrapPayloadTest, RequiredKeysAndTypesAreEnforcedAndNothingElse)
{
    const nlohmann::json valid = toJson(operatorPayload());

    for (const char* key :
         {"protocolVersion", "serverName", "mediaPort", "role", "displayName", "channelsLocked", "settingsLocked",
          "channels", "groups", "adminGroupIndexes", "talkAllowed", "listenAllowed", "allowedFeeds"}) {
        // Each round starts from a fresh copy, so exactly one key is missing and the exception can
        // be put down to that key.
        nlohmann::json missing = valid;
        missing.erase(key);
        EXPECT_THROW(readBootstrapPayload(missing), DecodingError) << key;
    }

    // One replacement: the pointer says where in the valid document the value goes, and name
    // identifies the case when the expectation fails.
    struct Case {
        const char* name;
        nlohmann::json::json_pointer pointer;
        nlohmann::json value;
    };
    // Some pointers name optional keys that the baseline lacks, such as /configEpoch. Assigning
    // through the pointer creates them, so these cases show that an optional field is still type
    // checked once it is present.
    const std::vector<Case> wrongTypes = {
        {"protocol version as text", "/protocolVersion"_json_pointer, "3"},
        {"lock as number", "/settingsLocked"_json_pointer, 0},
        {"null required", "/serverName"_json_pointer, nullptr},
        {"fractional port", "/mediaPort"_json_pointer, 32103.5},
        {"channel without label", "/channels/0"_json_pointer, {{"id", "x"}, {"abbreviation", "A"}, {"mode", "normal"}}},
        {"slot as text", "/groups/0/slots/1"_json_pointer, "1"},
        {"grant as text", "/talkAllowed/0"_json_pointer, "0"},
        {"feed names not a list", "/allowedFeedNames"_json_pointer, "Program"},
        {"negative epoch", "/configEpoch"_json_pointer, -1},
        {"credential without password", "/crewCredentials"_json_pointer, {{{"username", "anna"}}}},
    };
    for (const Case& c : wrongTypes) {
        nlohmann::json broken = valid;
        broken[c.pointer] = c.value;
        EXPECT_THROW(readBootstrapPayload(broken), DecodingError) << c.name;
    }

    // Decoding checks shape, not meaning. An unknown key is ignored, and a version other than the
    // current 3, an unfamiliar role and the number 99 are passed through, so judging them is left
    // to the caller. Null counts as absent for the optional defaultFeed, although the same null in
    // the required serverName is an error above.
    nlohmann::json lenient = valid;
    lenient["unknown"] = {{"nested", true}};
    lenient["protocolVersion"] = 2;
    lenient["role"] = "ROOT";
    lenient["talkAllowed"] = {99};
    lenient["defaultFeed"] = nullptr;
    const BootstrapPayload decoded = readBootstrapPayload(lenient);
    EXPECT_EQ(decoded.protocolVersion, 2);
    EXPECT_EQ(decoded.role, "ROOT");
    EXPECT_EQ(decoded.talkAllowed, std::vector<int64_t>{99});
    EXPECT_FALSE(decoded.defaultFeed);
}

TEST(BootstrapPayloadTest, NotJsonFailsWithoutQuotingTheInput)
{
    try {
        // The text breaks off just after the password. The JSON library's own parse errors quote
        // the last input read, so passing such a message on would put credentials into logs.
        decodeBootstrapPayload(R"({"crewCredentials":[{"username":"anna","password":"hunter2")");
        FAIL() << "decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos) << error.what();
    }
    EXPECT_THROW(decodeBootstrapPayload(""), DecodingError);
    // This is well-formed JSON but not an object, so it gets past parsing and must be refused when
    // the payload is read.
    EXPECT_THROW(decodeBootstrapPayload("[]"), DecodingError);
    // Very deep nesting that is never closed must end in the same exception as other malformed
    // text, not in an exhausted stack.
    EXPECT_THROW(decodeBootstrapPayload(std::string(100'000, '[')), DecodingError);
}

TEST(BootstrapPayloadTest, EqualityIsFieldwiseAndOrdered)
{
    BootstrapPayload reordered = operatorPayload();
    // Turns {1, 0} into {0, 1}: the same elements in another order, which must compare as
    // different.
    std::swap(reordered.talkAllowed[0], reordered.talkAllowed[1]);
    EXPECT_NE(reordered, operatorPayload());
    EXPECT_EQ(operatorPayload(), operatorPayload());
    EXPECT_NE(BootstrapError::badCredentials, BootstrapError::unsupportedVersion);
}

TEST(BootstrapPayloadTest, IllFormedTextStillEncodesAsValidJson)
{
    BootstrapPayload payload = operatorPayload();
    payload.serverName = "Studio \xC3";  // cut in the middle of a character
    const std::string json = encodeBootstrapPayload(payload);
    // The stray byte 0xC3 opens a two-byte character that never follows, and written out raw it
    // would make the JSON invalid. It is encoded as the replacement character U+FFFD instead, so
    // such text does not read back equal to the original.
    EXPECT_TRUE(pythonJsonHolds(json, "d['serverName'] == 'Studio \\ufffd'")) << json;
}

}  // namespace
}  // namespace rudodivo
