#pragma once

// What a double click on the window's title band does, and the policy that
// picks it: the application's own "ActionOnDoubleClick" setting when one is
// stored (it is never written by the application, so only someone who set
// it by hand has one), else the desktop's own title-bar double-click
// preference where it was read, else maximise.
//
// The desktop's preference is the text its settings hold (GNOME's
// org.gnome.desktop.wm.preferences action-double-click-titlebar, KWin's
// kwinrc [Windows] TitlebarDoubleClickCommand); reading it is
// DesktopTitleBarReader's part. Of the desktops' actions the window can
// honour the maximise toggles (one-axis ones as the whole maximise),
// minimising and doing nothing; any other (shade, lower, the window menu,
// close, ...) and any text not known falls back to maximise.
//
// Pure functions; any thread.

#include <QString>
#include <QStringView>

#include <optional>
#include <string_view>

class QSettings;

namespace rudodivo::ui {

enum class TitleBarAction {
    hide,  // minimise (hiding where minimising hides)
    zoom,  // maximise, or back from maximised
    fill,  // leave full screen, else as zoom
    none,  // nothing: the click goes on to the window
};

// The desktops whose title-bar preference can be read.
enum class TitleBarDesktop {
    gnome,  // gsettings: org.gnome.desktop.wm.preferences
    kde,    // $XDG_CONFIG_HOME/kwinrc
};

// A desktop's preference as its settings hold it (gsettings' value without
// its quotes: "toggle-maximize"; kwinrc's as written: "Maximize").
struct DesktopTitleBarPreference {
    TitleBarDesktop desktop = TitleBarDesktop::gnome;
    QString value;

    friend bool operator==(const DesktopTitleBarPreference&, const DesktopTitleBarPreference&) = default;
};

inline constexpr const char* titleBarSettingKey = "ActionOnDoubleClick";

// The desktop XDG_CURRENT_DESKTOP names (a colon-separated list, "ubuntu:GNOME"),
// the first known one in its order; none for any other desktop and for an
// empty value.
std::optional<TitleBarDesktop> titleBarDesktop(std::string_view currentDesktop);

// The action of a desktop's preference.
TitleBarAction titleBarAction(const DesktopTitleBarPreference& preference);

// The action of a stored setting's value; a missing value counts as
// "Maximize".
TitleBarAction titleBarAction(const QString* setting);

// The action the stored setting names when `settings` holds one; else that
// of the desktop's preference; else maximise.
TitleBarAction titleBarAction(const QSettings& settings,
                              const std::optional<DesktopTitleBarPreference>& desktop = std::nullopt);

}  // namespace rudodivo::ui
