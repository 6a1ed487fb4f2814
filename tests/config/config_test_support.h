/*
 * Builds the configuration tests' input from the inside out: minimalDocument puts minimalChannel
 * and minimalUser into its arrays and uses the same fixed ids, so the group's one slot names a
 * channel that exists. Every builder returns a new json value, so a test can change one member
 * without disturbing the next test. Tests compare exact texts and counts that follow from these
 * values, so changing one here moves expectations elsewhere.
 */
#pragma once

// Helpers shared by the configuration tests: fixture files and a small
// valid document to vary one member at a time.

#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "base/uuid.h"
#include "support/file_bytes.h"

namespace rudodivo::testing {

inline std::string readFixture(const std::string& name)
{
    return readBytes(std::string(RUDODIVO_TEST_DATA_DIR) + "/" + name);
}

inline const char* const channelA = "11111111-1111-4111-8111-111111111111";
inline const char* const channelB = "22222222-2222-4222-8222-222222222222";
inline const char* const groupA = "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA";
inline const char* const groupB = "BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB";
inline const char* const userA = "CCCCCCCC-CCCC-4CCC-8CCC-CCCCCCCCCCCC";

// Precondition: the text must parse, because the optional is dereferenced without a check.
inline Uuid uuid(const char* text)
{
    return *Uuid::fromString(text);
}

inline nlohmann::json minimalChannel(const char* id = channelA)
{
    return {{"id", id},          {"label", "Main"},    {"abbreviation", "MAIN"}, {"color", "blue"}, {"mode", "normal"},
            {"inputLevelDB", 0}, {"outputLevelDB", 0}, {"ifbLevelDB", 0},        {"ifbDuck", -12},  {"inDucks", false}};
}

inline nlohmann::json minimalUser(const char* id = userA, const char* name = "op")
{
    // The empty lists are written as json::array() because an empty brace list would not produce
    // an array.
    return {{"id", id},
            {"username", name},
            {"password", "pw"},
            {"displayName", ""},
            {"enabled", true},
            {"isAdmin", false},
            {"channelsLocked", false},
            {"settingsLocked", false},
            {"micTrimDB", 0},
            {"allowedGroups", "all"},
            {"talk", nlohmann::json::array()},
            {"listen", nlohmann::json::array()},
            {"allowedFeeds", nlohmann::json::array()}};
}

// A valid current document with one channel, one group, one user and one feed.
inline nlohmann::json minimalDocument()
{
    // nlohmann turns a brace list into an object when each element is a pair starting with a
    // string; json::array keeps the record lists arrays whatever they hold.
    return {{"startAtLogin", false},
            {"showInDock", true},
            {"startupDelaySeconds", 0},
            {"serverName", "S"},
            {"disableDiscovery", false},
            {"exclusiveOutputAccess", false},
            {"channels", nlohmann::json::array({minimalChannel()})},
            {"groups", nlohmann::json::array({{{"id", groupA}, {"name", "G"}, {"slots", {channelA}}}})},
            {"users", nlohmann::json::array({minimalUser()})},
            {"feeds", nlohmann::json::array({{{"levelDB", 0}, {"name", "F"}}})}};
}

}  // namespace rudodivo::testing
