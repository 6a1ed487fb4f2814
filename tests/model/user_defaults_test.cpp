#include "model/user_defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "../support/file_bytes.h"
#include "../support/scratch_directory.h"

namespace rudodivo {
namespace {

TEST(UserDefaultsTest, ValuesRoundTripThroughAnOwnerOnlyFileAndRemovalIsSeenAtOnce)
{
    testing::ScratchDirectory scratch;
    const UserDefaults defaults(UserDefaults::defaultsFile(scratch.path() / "config"));
    EXPECT_EQ(defaults.file(), scratch.path() / "config" / "Korvel Rudodivo Server" / "defaults.json");
    EXPECT_FALSE(defaults.string("crashRecovery.registeredHelperFingerprint").has_value());

    EXPECT_TRUE(defaults.set("crashRecovery.registeredHelperFingerprint", std::string("2:abc")));
    EXPECT_TRUE(defaults.set("locked", true));
    EXPECT_EQ(defaults.string("crashRecovery.registeredHelperFingerprint"), "2:abc");
    EXPECT_EQ(defaults.boolean("locked"), true);
    EXPECT_FALSE(defaults.string("locked").has_value()) << "a value of another kind reads as none";
    struct stat info {};
    ASSERT_EQ(::stat(defaults.file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777U, 0600U);
    EXPECT_EQ(testing::readBytes(defaults.file()),
              "{\n  \"crashRecovery.registeredHelperFingerprint\": \"2:abc\",\n  \"locked\": true\n}\n");

    EXPECT_TRUE(defaults.remove("crashRecovery.registeredHelperFingerprint"));
    EXPECT_FALSE(defaults.string("crashRecovery.registeredHelperFingerprint").has_value());
    EXPECT_EQ(defaults.boolean("locked"), true);
}

TEST(UserDefaultsTest, ADamagedFileReadsAsEmptyAndIsReplacedByTheNextWrite)
{
    testing::ScratchDirectory scratch;
    const UserDefaults defaults(scratch.path() / "defaults.json");
    for (const char* text : {"[1, 2]", "{not json", ""}) {
        std::ofstream(defaults.file()) << text;
        EXPECT_FALSE(defaults.boolean("locked").has_value()) << text;
    }
    EXPECT_TRUE(defaults.set("locked", false));
    EXPECT_EQ(defaults.boolean("locked"), false);
}

}  // namespace
}  // namespace rudodivo
