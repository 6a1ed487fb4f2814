// The menu's rows and their enabled rules over every combination of the
// four flags that decide them.

#include <gtest/gtest.h>

#include "ui/tray_menu_rows.h"

namespace rudodivo::ui {
namespace {

TEST(TrayMenuRows, ThirteenRowsInOrder)
{
    ShellFlags flags;
    // The status line is passed through as the title of row 0, unchanged.
    flags.statusLine = "Running · port 32103 · 2 online";
    const std::vector<TrayMenuRow> rows = trayMenuRows(flags);
    // Fatal on purpose: the loop below runs to rows.size() and indexes two arrays of 13 entries,
    // so a longer list would read past their ends.
    ASSERT_EQ(rows.size(), 13u);
    const char* titles[] = {"Running · port 32103 · 2 online",
                            "",
                            "About",
                            "Settings",
                            "",
                            "Save Configuration",
                            "Restore Configuration",
                            "",
                            "Manual",
                            "Check for Software Update",
                            "Check Port Status",
                            "",
                            "Quit Korvel Rudodivo Server"};
    // Separators sit at 1, 4, 7 and 11 and have empty titles. They count as rows, so adding or
    // moving one shifts the fixed indices used in both tests, such as 3 for Settings and 12 for
    // Quit.
    const bool separators[] = {false, true, false, false, true, false, false, true, false, false, false, true, false};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].title, titles[i]) << i;
        EXPECT_EQ(rows[i].separator, separators[i]) << i;
    }
    EXPECT_EQ(rows[3].shortcut, "Ctrl+,");
    EXPECT_EQ(rows[12].shortcut, "Ctrl+Q");
    EXPECT_EQ(rows[0].command, TrayCommand::none);
    EXPECT_EQ(rows[12].command, TrayCommand::quit);
}

// The first four members are the inputs and the last two the expected results, in the order the
// table's braces fill them.
struct TrayRuleCase {
    bool loading, busy, running, checking;
    bool saveAndRestore, portCheck;
};

TEST(TrayMenuRows, EnabledRulesOverTheFourFlags)
{
    // loading, busy, running, checking -> Save/Restore, Check Port Status
    const TrayRuleCase cases[] = {
        {false, false, false, false, true, false}, {false, false, false, true, true, false},
        {false, false, true, false, true, true},   {false, false, true, true, true, false},
        {false, true, false, false, false, false}, {false, true, false, true, false, false},
        {false, true, true, false, false, true},   {false, true, true, true, false, false},
        {true, false, false, false, false, false}, {true, false, false, true, false, false},
        {true, false, true, false, false, true},   {true, false, true, true, false, false},
        {true, true, false, false, false, false},  {true, true, false, true, false, false},
        {true, true, true, false, false, true},    {true, true, true, true, false, false},
    };
    // The 16 cases are the full 2^4 table. Save and Restore need both loading and busy to be
    // false; the port check needs running without checking and ignores the two configuration
    // flags. So with busy and running set, Save is off and the port check is on.
    for (const TrayRuleCase& c : cases) {
        ShellFlags flags;
        flags.isConfigLoading = c.loading;
        flags.isConfigBusy = c.busy;
        flags.isRunning = c.running;
        flags.portCheckInProgress = c.checking;
        const std::vector<TrayMenuRow> rows = trayMenuRows(flags);
        // The label spells the flags as digits in the table's order: "0110" means busy and
        // running, with loading and checking off.
        const std::string label =
            std::to_string(c.loading) + std::to_string(c.busy) + std::to_string(c.running) + std::to_string(c.checking);
        EXPECT_EQ(rows[5].enabled, c.saveAndRestore) << label;
        EXPECT_EQ(rows[6].enabled, c.saveAndRestore) << label;
        EXPECT_EQ(rows[10].enabled, c.portCheck) << label;
        // These rows stay enabled in all 16 combinations, including row 0, the status line, though
        // it carries no command. The separators are left unchecked.
        for (std::size_t i : {0u, 2u, 3u, 8u, 9u, 12u})
            EXPECT_TRUE(rows[i].enabled) << label << " row " << i;
    }
}

}  // namespace
}  // namespace rudodivo::ui
