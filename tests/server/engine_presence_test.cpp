/*
 * Pins the JSON text EnginePresence encodes to, what its decoder takes and refuses, and how
 * publishing puts that text on disk. threeUsers() and the string after it describe one and the
 * same value, and both the encoding and the publishing tests compare them, so a change to one
 * needs the matching change to the other. The publishing tests work in a scratch directory.
 */
#include "server/engine_presence.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/decoding_error.h"
#include "support/file_bytes.h"
#include "support/scratch_directory.h"

namespace rudodivo {
namespace engine_presence_test_cases {

const Uuid bravoGroup = *Uuid::fromString("6f1c2a10-0000-4000-8000-0000000000a1");

EnginePresence threeUsers()
{
    // Unsorted names, plus a group for "nobody", who is not among the users: the expected text
    // orders the names and has no entry for "nobody".
    return EnginePresence({"zulu", "Alpha", "bravo"}, {{"bravo", bravoGroup}, {"nobody", bravoGroup}}, 1765712400);
}

// The file of threeUsers(), byte for byte.
constexpr const char* threeUsersFile =
    R"({"at":1765712400,"people":[{"user":"Alpha"},)"
    R"({"group":"6F1C2A10-0000-4000-8000-0000000000A1","user":"bravo"},{"user":"zulu"}]})";

mode_t modeOf(const std::filesystem::path& file)
{
    // st_mode also carries the file type; masking leaves the permission bits, so a regular file's
    // 0100600 becomes 0600.
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return info.st_mode & 07777;
}

TEST(EnginePresence, PeopleAreSortedUpperCaseFirstAndOnlyUsersWithAGroupCarryOne)
{
    const EnginePresence presence = threeUsers();
    EXPECT_EQ(presence.encoded(), threeUsersFile);
    EXPECT_EQ(EnginePresence::decode(threeUsersFile), presence);
}

TEST(EnginePresence, ANameListedTwiceAppearsTwiceAndNoNamesGiveAnEmptyList)
{
    EXPECT_EQ(EnginePresence({"b", "a", "b"}, {}, 7).encoded(),
              R"({"at":7,"people":[{"user":"a"},{"user":"b"},{"user":"b"}]})");
    EXPECT_EQ(EnginePresence({}, {{"a", bravoGroup}}, 0).encoded(), R"({"at":0,"people":[]})");
}

TEST(EnginePresence, ReadingBackWantsAtPeopleAndEveryUser)
{
    // An unknown key such as "extra" is skipped, not refused.
    EXPECT_EQ(EnginePresence::decode(R"({"at":1,"people":[{"user":"a","extra":2}]})"), EnginePresence({"a"}, {}, 1));
    for (const char* bad : {R"({"people":[]})", R"({"at":1})", R"({"at":1,"people":[{"group":null}]})",
                            R"({"at":"1","people":[]})", R"({"at":1,"people":[{"user":"a","group":"x"}]})", "[]"}) {
        EXPECT_THROW(EnginePresence::decode(bad), DecodingError) << bad;
    }
}

TEST(EnginePresence, PublishWritesTheFileOwnerOnlyAlsoOverAWorldReadableOne)
{
    testing::ScratchDirectory scratch;
    const auto file = scratch.path() / "presence.json";
    {
        // The stream is a temporary, closed at the end of this statement, so "old" is on disk
        // before the mode changes.
        std::ofstream(file) << "old";
    }
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    threeUsers().publish(file);
    EXPECT_EQ(testing::readBytes(file), threeUsersFile);
    EXPECT_EQ(modeOf(file), 0600u);
    // Nothing else is left in the folder (no temporary file).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 1);
}

TEST(EnginePresence, AFailedPublishLeavesNoFile)
{
    testing::ScratchDirectory scratch;
    const auto file = scratch.path() / "missing-folder" / "presence.json";
    EXPECT_ANY_THROW(threeUsers().publish(file));
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace engine_presence_test_cases
}  // namespace rudodivo
