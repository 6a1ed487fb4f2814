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
    for (const auto& row : rows) {
        EXPECT_EQ(serverDataDirectory(row.xdgDataHome, row.home).string(), row.expected);
    }
}

TEST(ServerDataDirectory, FromTheEnvironmentEndsInTheServersFolder)
{
    const std::filesystem::path folder = serverDataDirectory();
    EXPECT_TRUE(folder.is_absolute());
    EXPECT_EQ(folder.filename(), "Korvel Rudodivo Server");
}

}  // namespace
}  // namespace rudodivo
