// The reading of the desktop's title-bar preference: KWin's file, and
// GNOME's through a stand-in gsettings (a script in a scratch folder) that
// answers, fails, hangs or is missing.

#include "ui/desktop_title_bar_reader.h"

#include <QTest>
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/file_bytes.h"
#include "support/scratch_directory.h"
#include "ui/qt_test_application.h"

namespace rudodivo::ui {
namespace {

// Gives each test a scratch folder of its own and points both sources of the preference into it,
// so the settings of the machine running the tests play no part.
class DesktopTitleBarReaderTest : public ::testing::Test {
protected:
    rudodivo::testing::TestApplicationScope application;
    rudodivo::testing::ScratchDirectory scratch;

    // Only names the paths. Neither file exists until a test writes it, which is how a missing
    // file is tried out.
    TitleBarPreferenceSources sources(const char* desktop) const
    {
        TitleBarPreferenceSources made;
        made.currentDesktop = desktop;
        made.kwinConfig = scratch.path() / "kwinrc";
        made.gsettingsProgram = QString::fromStdString((scratch.path() / "gsettings").string());
        return made;
    }
    // A stand-in gsettings that notes its arguments and runs `body`.
    void gsettings(const std::string& body) const
    {
        // The arguments are noted before `body` runs, so they are there even if it fails or hangs.
        // Each run overwrites the note, which leaves the latest call.
        const std::string script = scratch.write(
            "gsettings", "#!/bin/sh\necho \"$@\" > " + rudodivo::testing::quoted(arguments().string()) + "\n" + body);
        // A freshly written file is not executable, and the script could not be started as a
        // program without this.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    std::filesystem::path arguments() const { return scratch.path() / "arguments"; }
    static void waitForTheAnswer(const DesktopTitleBarReader& reader)
    {
        // Keeps the event loop turning, which is where the answer arrives. The 10 seconds are a
        // limit, not a pause: the wait ends as soon as the reader is done.
        QTRY_VERIFY_WITH_TIMEOUT(!reader.reading(), 10000);
    }
};

// This file is read within refresh() itself, so the preference is checked right away, with no wait
// in between.
TEST_F(DesktopTitleBarReaderTest, KWinsCommandIsReadFromItsFileEachTime)
{
    DesktopTitleBarReader reader(sources("KDE"));
    reader.refresh();  // no file yet
    EXPECT_EQ(reader.preference(), std::nullopt);

    // The key stands between other sections and its value holds blanks and brackets: all of the
    // line after the equals sign has to come back, and nothing of what follows.
    scratch.write("kwinrc", "[Desktops]\nNumber=2\n\n[Windows]\nBorderlessMaximizedWindows=false\n"
                            "TitlebarDoubleClickCommand=Maximize (vertical only)\n\n[Xwayland]\nScale=1\n");
    reader.refresh();
    EXPECT_EQ(reader.preference(), (DesktopTitleBarPreference{TitleBarDesktop::kde, "Maximize (vertical only)"}));
    EXPECT_FALSE(reader.reading());

    // The same reader once more: a value kept from the first read would show here.
    scratch.write("kwinrc", "[Windows]\nTitlebarDoubleClickCommand=Nothing\n");
    reader.refresh();
    EXPECT_EQ(reader.preference(), (DesktopTitleBarPreference{TitleBarDesktop::kde, "Nothing"}));
}

TEST_F(DesktopTitleBarReaderTest, AKWinFileWithoutTheCommandGivesNone)
{
    // The right section without the key, then a key of similar name in another section; neither
    // may be taken for the command.
    scratch.write("kwinrc", "[Windows]\nFocusPolicy=ClickToFocus\n\n[MouseBindings]\nCommandAllKey=Meta\n");
    DesktopTitleBarReader reader(sources("KDE"));
    reader.refresh();
    EXPECT_EQ(reader.preference(), std::nullopt);
}

TEST_F(DesktopTitleBarReaderTest, GnomesPreferenceIsGsettingsAnswerWithoutItsQuotes)
{
    // Imitates gsettings, which prints a string value in single quotes.
    gsettings("echo \"'minimize'\"\n");
    // The desktop's name may be a list separated by colons, and GNOME has to be found behind
    // another entry.
    DesktopTitleBarReader reader(sources("ubuntu:GNOME"));
    reader.refresh();
    EXPECT_TRUE(reader.reading()) << "the answer comes on the event loop";
    waitForTheAnswer(reader);
    EXPECT_EQ(reader.preference(), (DesktopTitleBarPreference{TitleBarDesktop::gnome, "minimize"}));
    EXPECT_EQ(rudodivo::testing::readBytes(arguments()),
              "get org.gnome.desktop.wm.preferences action-double-click-titlebar\n");
}

// One reader reads three times: an answer, an exit code of 1, then success without output. Neither
// of the last two may wipe out the first. The text "none" is a value of the setting here, unlike
// nullopt, which means that nothing was read.
TEST_F(DesktopTitleBarReaderTest, AFailedGsettingsKeepsWhatAnEarlierReadFound)
{
    gsettings("echo \"'none'\"\n");
    DesktopTitleBarReader reader(sources("GNOME"));
    reader.refresh();
    waitForTheAnswer(reader);
    ASSERT_EQ(reader.preference(), (DesktopTitleBarPreference{TitleBarDesktop::gnome, "none"}));

    gsettings("echo \"No such schema\" >&2\nexit 1\n");
    reader.refresh();
    waitForTheAnswer(reader);
    EXPECT_EQ(reader.preference(), (DesktopTitleBarPreference{TitleBarDesktop::gnome, "none"}));

    gsettings("exit 0\n");  // answers nothing
    reader.refresh();
    waitForTheAnswer(reader);
    EXPECT_EQ(reader.preference(), (DesktopTitleBarPreference{TitleBarDesktop::gnome, "none"}));
}

TEST_F(DesktopTitleBarReaderTest, AGsettingsThatHangsIsKilledAndOneThatIsMissingGivesNone)
{
    // exec puts sleep in the shell's place, so the kill hits the sleeping process itself and
    // leaves no child behind.
    gsettings("exec sleep 60\n");
    TitleBarPreferenceSources hanging = sources("GNOME");
    // Far below both the 60 seconds of sleep and the 10 seconds of waiting, so the read can end in
    // time only through this timeout.
    hanging.gsettingsTimeout = std::chrono::milliseconds(200);
    DesktopTitleBarReader reader(hanging);
    reader.refresh();
    reader.refresh();  // one read at a time
    waitForTheAnswer(reader);
    EXPECT_EQ(reader.preference(), std::nullopt);

    TitleBarPreferenceSources missing = sources("GNOME");
    // A program that cannot be started must end the read as well, or the wait would run to its
    // limit.
    missing.gsettingsProgram = QString::fromStdString((scratch.path() / "no-such-gsettings").string());
    DesktopTitleBarReader absent(missing);
    absent.refresh();
    waitForTheAnswer(absent);
    EXPECT_EQ(absent.preference(), std::nullopt);
}

TEST_F(DesktopTitleBarReaderTest, AnotherDesktopReadsNothing)
{
    // Both sources are ready with an answer, so finding none shows that the desktop's name alone
    // decides whether they are asked.
    gsettings("echo \"'minimize'\"\n");
    scratch.write("kwinrc", "[Windows]\nTitlebarDoubleClickCommand=Minimize\n");
    for (const char* desktop : {"XFCE", ""}) {
        DesktopTitleBarReader reader(sources(desktop));
        reader.refresh();
        EXPECT_FALSE(reader.reading()) << desktop;
        EXPECT_EQ(reader.preference(), std::nullopt) << desktop;
    }
    EXPECT_FALSE(std::filesystem::exists(arguments()));
}

TEST_F(DesktopTitleBarReaderTest, AReaderGoneWhileGsettingsRunsEndsIt)
{
    const std::filesystem::path pidFile = scratch.path() / "pid";
    // The shell writes its own process id, and exec keeps that id, so the number in the file is
    // that of the running sleep.
    gsettings("echo $$ > " + rudodivo::testing::quoted(pidFile.string()) + "\nexec sleep 60\n");
    {
        DesktopTitleBarReader reader(sources("GNOME"));
        reader.refresh();
        // The reader may go only once the process is known to run; the end of this block then
        // destroys it in the middle of its read.
        QTRY_VERIFY_WITH_TIMEOUT(!rudodivo::testing::readBytes(pidFile).empty(), 10000);
    }
    const pid_t pid = std::stoi(rudodivo::testing::readBytes(pidFile));
    // Signal 0 delivers nothing and only asks whether the process exists. ESRCH means it has also
    // been reaped, since a zombie would still be found.
    EXPECT_EQ(::kill(pid, 0), -1) << "the stand-in still runs";
    EXPECT_EQ(errno, ESRCH);
    QCoreApplication::processEvents();  // nothing of the reader is left to run
}

}  // namespace
}  // namespace rudodivo::ui
