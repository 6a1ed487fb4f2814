// The title band's double-click policy: the desktop named by
// XDG_CURRENT_DESKTOP, each desktop preference's action, the stored setting
// before the desktop's preference and maximise when neither is known.

#include "ui/title_bar_action.h"

#include <QSettings>
#include <gtest/gtest.h>

#include "support/scratch_directory.h"

namespace rudodivo::ui {
namespace {

TEST(TitleBarAction, TheDesktopIsTheFirstKnownNameOfTheList)
{
    struct Case {
        const char* currentDesktop;
        std::optional<TitleBarDesktop> desktop;
    };
    // Names are compared whole and without regard to case, from left to right: "kde" matches,
    // "GNOME-Flashback" does not match by its beginning, and "KDE:GNOME" and "GNOME:KDE" differ
    // only in which name comes first. Empty entries are skipped, so "::KDE:" still finds KDE.
    const Case cases[] = {
        {"GNOME", TitleBarDesktop::gnome},
        {"ubuntu:GNOME", TitleBarDesktop::gnome},
        {"GNOME-Classic:GNOME", TitleBarDesktop::gnome},
        {"KDE", TitleBarDesktop::kde},
        {"kde", TitleBarDesktop::kde},
        {"KDE:GNOME", TitleBarDesktop::kde},
        {"GNOME:KDE", TitleBarDesktop::gnome},
        {"::KDE:", TitleBarDesktop::kde},
        {"XFCE", std::nullopt},
        {"GNOME-Flashback", std::nullopt},
        {"", std::nullopt},
        {":", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(titleBarDesktop(c.currentDesktop), c.desktop) << '"' << c.currentDesktop << '"';
    }
}

TEST(TitleBarAction, EachDesktopPreferenceHasItsAction)
{
    struct Case {
        TitleBarDesktop desktop;
        const char* value;
        TitleBarAction action;
    };
    const TitleBarDesktop gnome = TitleBarDesktop::gnome, kde = TitleBarDesktop::kde;
    // Each desktop has its own vocabulary and here the letter case counts: "Minimize" hides on KDE
    // but is an unknown text on GNOME, where only "minimize" hides. Unknown and empty texts fall
    // back to zoom, not to none.
    const Case cases[] = {
        // What the window honours.
        {gnome, "toggle-maximize", TitleBarAction::zoom},
        {gnome, "toggle-maximize-horizontally", TitleBarAction::zoom},
        {gnome, "toggle-maximize-vertically", TitleBarAction::zoom},
        {gnome, "minimize", TitleBarAction::hide},
        {gnome, "none", TitleBarAction::none},
        {kde, "Maximize", TitleBarAction::zoom},
        {kde, "Maximize (vertical only)", TitleBarAction::zoom},
        {kde, "Maximize (horizontal only)", TitleBarAction::zoom},
        {kde, "Minimize", TitleBarAction::hide},
        {kde, "Nothing", TitleBarAction::none},
        // What it cannot honour, and texts not known: maximise.
        {gnome, "lower", TitleBarAction::zoom},
        {gnome, "menu", TitleBarAction::zoom},
        {gnome, "toggle-shade", TitleBarAction::zoom},
        {gnome, "Minimize", TitleBarAction::zoom},
        {gnome, "Nothing", TitleBarAction::zoom},
        {gnome, "", TitleBarAction::zoom},
        {kde, "Shade", TitleBarAction::zoom},
        {kde, "Lower", TitleBarAction::zoom},
        {kde, "Close", TitleBarAction::zoom},
        {kde, "OnAllDesktops", TitleBarAction::zoom},
        {kde, "Operations", TitleBarAction::zoom},
        {kde, "minimize", TitleBarAction::zoom},
        {kde, "none", TitleBarAction::zoom},
        {kde, "", TitleBarAction::zoom},
    };
    for (const Case& c : cases) {
        const DesktopTitleBarPreference preference{c.desktop, QString::fromUtf8(c.value)};
        // The label names the desktop as well as the text, since the same text appears under both
        // with different results.
        EXPECT_EQ(titleBarAction(preference), c.action)
            << (c.desktop == gnome ? "GNOME " : "KDE ") << '"' << c.value << '"';
    }
}

TEST(TitleBarAction, AStoredSettingComesBeforeTheDesktopAndNeitherIsMaximise)
{
    // QSettings writes pending changes in its destructor, so the directory object is declared
    // first and outlives the settings.
    rudodivo::testing::ScratchDirectory scratch;
    QSettings settings(QString::fromStdString((scratch.path() / "shell.ini").string()), QSettings::IniFormat);
    const DesktopTitleBarPreference minimise{TitleBarDesktop::gnome, "minimize"};
    const DesktopTitleBarPreference nothing{TitleBarDesktop::kde, "Nothing"};

    // The file is still empty here, so these three lines show the fallback chain: without a
    // preference the result is zoom, and with one the preference decides. They must run before the
    // loop below stores a value.
    EXPECT_EQ(titleBarAction(settings), TitleBarAction::zoom);
    EXPECT_EQ(titleBarAction(settings, minimise), TitleBarAction::hide);
    EXPECT_EQ(titleBarAction(settings, nothing), TitleBarAction::none);

    struct Case {
        const char* stored;
        TitleBarAction action;
    };
    // The stored setting has its own rules for texts outside its list: "Lower" gives none here,
    // while the desktops' own "lower" and "Lower" give zoom. An empty stored text still counts as
    // stored and gives none, so it does not fall through to the desktop's preference.
    const Case cases[] = {
        {"Maximize", TitleBarAction::zoom}, {"Minimize", TitleBarAction::hide}, {"Fill", TitleBarAction::fill},
        {"Lower", TitleBarAction::none},    {"", TitleBarAction::none},
    };
    for (const Case& c : cases) {
        settings.setValue(titleBarSettingKey, QString::fromUtf8(c.stored));
        // The preference alone would give hide, so zoom, fill and none can only come from the
        // stored text. The next line repeats the check without a preference, which proves the
        // "Minimize" case too, as the fallback there would be zoom.
        EXPECT_EQ(titleBarAction(settings, minimise), c.action) << '"' << c.stored << '"';
        EXPECT_EQ(titleBarAction(settings), c.action) << '"' << c.stored << '"';
    }
}

}  // namespace
}  // namespace rudodivo::ui
