// The web pages the shell opens: settings with defaults, and only absolute
// web addresses are handed to the browser.

#include <QSettings>
#include <gtest/gtest.h>

#include "support/scratch_directory.h"
#include "ui/qt_test_application.h"
#include "ui/shell_links.h"

namespace rudodivo::ui {
namespace {

TEST(ShellLinks, SettingsOverrideTheDefaultsOneByOne)
{
    rudodivo::testing::ScratchDirectory scratch;
    QSettings settings(QString::fromStdString((scratch.path() / "links.ini").string()), QSettings::IniFormat);
    // Nothing has been stored in the settings yet, so the first read has only the defaults to draw
    // on.
    EXPECT_EQ(ShellLinks::read(settings).releasePage, ShellLinks::defaults().releasePage);
    settings.setValue(ShellLinks::releaseKey, "https://releases.example.org/server");
    settings.setValue(ShellLinks::manualKey, "");
    const ShellLinks links = ShellLinks::read(settings);
    EXPECT_EQ(links.releasePage, "https://releases.example.org/server");
    EXPECT_EQ(links.manual, ShellLinks::defaults().manual);  // empty counts as missing
    // This key was not written at all, so overriding one page must not disturb the others.
    EXPECT_EQ(links.makerPage, ShellLinks::defaults().makerPage);
}

TEST(ShellLinks, OnlyAbsoluteWebAddressesOpen)
{
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org/manual", true},
        {"http://example.org", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"/usr/bin/xterm", false},
        {"example.org/manual", false},
        {"https://", false},
        {"", false},
        {"ftp://example.org/", false},
    };
    // Streaming the address names the failing case, as the loop reports the same line for all of
    // them.
    for (const auto& [address, opens] : cases)
        EXPECT_EQ(webPageUrl(QString::fromUtf8(address)).isValid(), opens) << address;
}

}  // namespace
}  // namespace rudodivo::ui
