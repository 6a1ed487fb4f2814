/*
 * Checks how the server's data folder is chosen: an absolute data home wins, and otherwise the
 * folder sits under .local/share in the account's home.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/server_data_directory.h"

namespace rudodivo {
namespace {

TEST(ServerDataDirectory, DataHomeOrTheHomeFallback)
{
    const struct {
        std::optional<std::string> xdgDataHome;
        std::optional<std::string> home;
        const char* expected;
    } rows[] = {
        {"/srv/data", "/home/op", "/srv/data/Korvel Rudodivo Server"},
        {std::nullopt, "/home/op", "/home/op/.local/share/Korvel Rudodivo Server"},
        {"", "/home/op", "/home/op/.local/share/Korvel Rudodivo Server"},
        // A relative value is not a valid data home.
        {"data", "/home/op", "/home/op/.local/share/Korvel Rudodivo Server"},
    };
    // The home is set in each row, so a result under /home/op shows that the data home was passed
    // over.
    for (const auto& row : rows) {
        EXPECT_EQ(serverDataDirectory(row.xdgDataHome, row.home).string(), row.expected);
    }
}

TEST(ServerDataDirectory, TheAccountsHomeIsAnAbsoluteFolder)
{
    // The folder depends on the machine running the test, so no exact path is expected.
    const auto home = accountHomeFolder();
    ASSERT_TRUE(home.has_value());
    EXPECT_TRUE(std::filesystem::path(*home).is_absolute());
}

}  // namespace
}  // namespace rudodivo
