#include "model/xdg_autostart_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "../support/file_bytes.h"
#include "../support/scratch_directory.h"
#include "config/file_error.h"

namespace rudodivo {
namespace {

unsigned autostartModeOf(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777U) : 0U;
}

const AutostartLaunch watchdogLaunch{"Korvel Rudodivo Server Watchdog",
                                     "Relaunches the server after a crash",
                                     {"/opt/korvel/libexec/rudodivo/rudodivo-watchdog"}};

TEST(XdgAutostartEntryTest, WritesAnOwnerOnlyEntryInANewOwnerOnlyFolder)
{
    testing::ScratchDirectory scratch;
    const auto folder = XdgAutostartEntry::autostartDirectory(scratch.path() / "config");
    const XdgAutostartEntry entry(folder, "app.korvel.rudodivo.server.watchdog");
    EXPECT_EQ(entry.path(), scratch.path() / "config" / "autostart" / "app.korvel.rudodivo.server.watchdog.desktop");
    EXPECT_FALSE(entry.exists());
    EXPECT_EQ(entry.status(), AutostartStatus::notRegistered);

    entry.write(watchdogLaunch);

    EXPECT_TRUE(entry.exists());
    EXPECT_EQ(entry.status(), AutostartStatus::enabled);
    EXPECT_EQ(autostartModeOf(entry.path()), 0600U);
    EXPECT_EQ(autostartModeOf(folder), 0700U);
    EXPECT_EQ(testing::readBytes(entry.path()), "[Desktop Entry]\n"
                                                "Type=Application\n"
                                                "Name=Korvel Rudodivo Server Watchdog\n"
                                                "Comment=Relaunches the server after a crash\n"
                                                "Exec=\"/opt/korvel/libexec/rudodivo/rudodivo-watchdog\"\n"
                                                "Terminal=false\n"
                                                "NoDisplay=true\n"
                                                "X-GNOME-Autostart-enabled=true\n");
    // Nothing but the entry is left in the folder (no temporary file).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST(XdgAutostartEntryTest, RewritingReplacesAndRemovingDeletesOnceAndThenIsQuiet)
{
    testing::ScratchDirectory scratch;
    const XdgAutostartEntry entry(scratch.path(), "app.korvel.rudodivo.server");
    entry.write(watchdogLaunch);
    entry.write({"Korvel Rudodivo Server", "", {"/usr/bin/rudodivo-server"}});
    EXPECT_EQ(testing::readBytes(entry.path()).find("Comment="), std::string::npos);
    EXPECT_NE(testing::readBytes(entry.path()).find("Exec=\"/usr/bin/rudodivo-server\"\n"), std::string::npos);

    entry.remove();
    EXPECT_FALSE(entry.exists());
    EXPECT_NO_THROW(entry.remove());
}

TEST(XdgAutostartEntryTest, AnEntryTheUserSwitchedOffIsReportedAsSuch)
{
    testing::ScratchDirectory scratch;
    const XdgAutostartEntry entry(scratch.path(), "app.korvel.rudodivo.server.watchdog");
    const struct {
        const char* text;
        AutostartStatus status;
    } cases[] = {
        {"[Desktop Entry]\nType=Application\nHidden=true\n", AutostartStatus::disabledByUser},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled = false\n", AutostartStatus::disabledByUser},
        {"[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled=true\n", AutostartStatus::enabled},
        {"[Desktop Action x]\nHidden=true\n", AutostartStatus::enabled},
    };
    for (const auto& c : cases) {
        std::ofstream(entry.path()) << c.text;
        EXPECT_EQ(entry.status(), c.status) << c.text;
    }
}

TEST(XdgAutostartEntryTest, ExecArgumentsAreQuotedAndEscaped)
{
    const struct {
        std::vector<std::string> command;
        const char* value;
    } cases[] = {
        {{"/opt/My Apps/rudodivo-watchdog"}, R"("/opt/My Apps/rudodivo-watchdog")"},
        {{"/opt/a\"b`c$d/w", "--interval-ms=100"}, R"("/opt/a\\"b\\`c\\$d/w" "--interval-ms=100")"},
        {{"/opt/back\\slash/w"}, R"("/opt/back\\\\slash/w")"},
        {{"/opt/100%/w"}, R"("/opt/100%%/w")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XdgAutostartEntry::execValue(c.command), c.value);
    }
}

TEST(XdgAutostartEntryTest, AFolderThatCannotBeMadeGivesAFileError)
{
    testing::ScratchDirectory scratch;
    std::ofstream(scratch.path() / "config") << "a file where the folder goes";
    const XdgAutostartEntry entry(XdgAutostartEntry::autostartDirectory(scratch.path() / "config"), "x");
    EXPECT_THROW(entry.write(watchdogLaunch), FileError);
}

}  // namespace
}  // namespace rudodivo
