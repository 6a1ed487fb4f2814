#pragma once

// Reads the desktop's own title-bar double-click preference, for the
// window's title band (title_bar_action.h maps it to an action).
//
// On KDE it is KWin's configuration file, read at once (a small local
// file); on GNOME it is the answer of `gsettings get
// org.gnome.desktop.wm.preferences action-double-click-titlebar`, which
// runs as a child process and answers later on the event loop, so the
// main thread never waits on it: a gsettings that has not answered
// within the timeout is killed. Until a read succeeds there is no
// preference; a read that fails keeps what an earlier one found. On any
// other desktop there is none.
//
// Main thread (a QObject; its gsettings process is its child).

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "ui/title_bar_action.h"

class QProcess;

namespace rudodivo::ui {

// Where the preference is read from; the application gives its
// deployment's values, tests their own.
struct TitleBarPreferenceSources {
    // XDG_CURRENT_DESKTOP: which desktop's preference is read; an unknown
    // or empty one reads none.
    std::string currentDesktop;
    // KWin's configuration file ($XDG_CONFIG_HOME/kwinrc).
    std::filesystem::path kwinConfig;
    // The gsettings program (found on PATH when it names no folder).
    QString gsettingsProgram = QStringLiteral("gsettings");
    // gsettings answers in milliseconds; one that has not after this long
    // is stuck (a hung settings backend) and is killed.
    std::chrono::milliseconds gsettingsTimeout{2000};
};

class DesktopTitleBarReader : public QObject {
    Q_OBJECT
public:
    explicit DesktopTitleBarReader(TitleBarPreferenceSources sources, QObject* parent = nullptr);
    ~DesktopTitleBarReader() override;

    // Reads the preference again: KWin's at once, GNOME's when gsettings
    // answers (a read still under way is left to finish instead).
    void refresh();
    // The preference last read; none before any read succeeded.
    const std::optional<DesktopTitleBarPreference>& preference() const { return preference_; }
    // Whether a gsettings read is under way.
    bool reading() const { return !process_.isNull(); }

private:
    void readKWin();
    void startGsettings();
    void finishGsettings(bool succeeded);

    TitleBarPreferenceSources sources_;
    std::optional<TitleBarDesktop> desktop_;
    std::optional<DesktopTitleBarPreference> preference_;
    QPointer<QProcess> process_;
};

}  // namespace rudodivo::ui
