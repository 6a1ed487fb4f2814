#pragma once

// rudodivo-server with its window on a private X server (Xvfb, 1280 × 720),
// laid out as an installation (<prefix>/bin/rudodivo-server beside
// <prefix>/libexec/rudodivo/rudodivo-watchdog, so crash recovery arms the
// real watchdog), with a HOME and XDG folders of its own in a scratch
// folder; with a window manager (openbox) on request. Everything it starts
// is ended by PID when it goes, also when a test fails half-way: the
// watchdogs first (so none relaunches a server), then the server and any
// server a watchdog relaunched, then the window manager and Xvfb.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/admin_config_store.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/file_bytes.h"
#include "support/sanitized_build.h"
#include "support/scratch_directory.h"
#include "ui/x_display_tools.h"
#include "ui/xvfb_server.h"

namespace rudodivo::testing {

class WindowedServer {
public:
    static constexpr const char* windowName = "Korvel Rudodivo Server";
    // A launch under the sanitizers starts Qt, the window system and the
    // engine several times slower; waits are on events and end early.
    static constexpr std::chrono::seconds launchPatience{sanitizedBuild ? 60 : 20};

    WindowedServer()
    {
        for (const std::filesystem::path& folder :
             {home(), configHome(), runtime(), prefix() / "bin", prefix() / "libexec" / "rudodivo"})
            std::filesystem::create_directories(folder);
        ::chmod(runtime().c_str(), 0700);
    }
    WindowedServer(const WindowedServer&) = delete;
    WindowedServer& operator=(const WindowedServer&) = delete;
    ~WindowedServer()
    {
        endAll(installedWatchdog());
        server_.terminate();
        endAll(installedServer());
        endAll(installedWatchdog());
        windowManager_.terminate();
        xvfb_.stop();
    }

    // Starts Xvfb (and with `windowManager` openbox on it), installs the
    // server and the watchdog and writes `config` into the data folder; ""
    // or what went wrong.
    std::string prepare(const AdminConfig& config, bool windowManager = false)
    {
        const std::string missing =
            missingXTools() + (windowManager && findProgram("openbox").empty() ? " openbox" : "");
        if (!missing.empty())
            return "not installed: " + missing + " (scripts/install-deps.sh installs them)";
        if (const std::string failed = startDisplay(windowManager); !failed.empty())
            return failed;
        install(RUDODIVO_SERVER, installedServer());
        install(RUDODIVO_WATCHDOG, installedWatchdog());
        AdminConfigStore(data()).save(config);
        return "";
    }

    // Launches the server and waits until its engine runs, its window is
    // shown and its watchdog runs; "" or what went wrong.
    std::string launch()
    {
        if (!server_.spawn({installedServer().string()}, environment(), (scratch_.path() / "server.out").string()))
            return "the server did not start";
        if (!eventually([&] { return readBytes(journal()).find("[ENGINE STARTED]") != std::string::npos; },
                        launchPatience, pollInterval))
            return "no engine: " + readBytes(scratch_.path() / "server.out");
        const XWindow window = waitForWindow(windowName);
        if (window.id.empty())
            return "no window: " + runCommand("xwininfo -display " + display() + " -root -tree").out;
        mainWindow_ = window.id;
        if (!eventually([&] { return !watchdogPids().empty(); }, launchPatience, pollInterval))
            return "no watchdog: " + readBytes(journal());
        return "";
    }

    // A second launch with `arguments`; its wait status, none when it has
    // not ended in time.
    std::optional<int> launchAgain(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv = {installedServer().string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ChildProcess second;
        if (!second.spawn(argv, environment(), (scratch_.path() / "second.out").string()))
            return std::nullopt;
        return second.wait(launchPatience);
    }

    // Gives the main window the keyboard and types `keys` (xdotool's names,
    // "ctrl+q").
    bool pressKeys(const std::string& keys)
    {
        return xdotool(display(), "windowfocus --sync " + mainWindow_ + " key " + keys);
    }

    // Gives `window` the keyboard and types `keys` there.
    bool pressKeysIn(const XWindow& window, const std::string& keys)
    {
        return xdotool(display(), "windowfocus --sync " + window.id + " key " + keys);
    }

    // Waits for a viewable window named `title` (an alert) that has kept
    // its place for one poll (alerts are centred again once they have their
    // frame); an empty id when none came.
    XWindow waitForWindow(const std::string& title)
    {
        XWindow found;
        XWindow before;
        const bool settled = eventually(
            [&] {
                found = windowNamed(display(), title);
                const bool same = found.viewable && before.viewable && found.id == before.id && found.x == before.x &&
                                  found.y == before.y && found.width == before.width && found.height == before.height;
                before = found;
                return same;
            },
            launchPatience, pollInterval);
        return settled ? found : XWindow{};
    }

    // Clicks an alert's confirming button: the one left of the default
    // button, which is the rightmost (alert_dialog.cpp: 20 px margins,
    // buttons at least 82 px wide, the layout's few pixels between them).
    bool clickConfirmButton(const XWindow& alert)
    {
        const int x = alert.x + alert.width - 20 - 82 - 6 - 41;
        const int y = alert.y + alert.height - 20 - 10;
        // No --sync: it waits for a motion, and there is none when the
        // pointer already stands there (two alerts of the same size).
        return xdotool(display(), "mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }

    // The processes that run the installed watchdog.
    std::vector<pid_t> watchdogPids() const { return processesRunning(installedWatchdog()); }

    ChildProcess& process() { return server_; }
    const std::string& display() const { return xvfb_.display(); }
    const std::string& mainWindow() const { return mainWindow_; }
    std::filesystem::path scratch() const { return scratch_.path(); }
    std::filesystem::path data() const { return scratch_.path() / "data" / "Korvel Rudodivo Server"; }
    std::filesystem::path journal() const { return data() / "Logs" / "server.log"; }
    std::filesystem::path configFile() const { return data() / "config.json"; }
    // Where the server keeps its window's frame and other settings.
    std::filesystem::path settingsFile() const { return configHome() / "Korvel" / "Korvel Rudodivo Server.conf"; }
    std::filesystem::path autostartEntry() const
    {
        return configHome() / "autostart" / "app.korvel.rudodivo.server.watchdog.desktop";
    }

private:
    static constexpr std::chrono::milliseconds pollInterval{50};

    std::filesystem::path home() const { return scratch_.path() / "home"; }
    std::filesystem::path configHome() const { return scratch_.path() / "config"; }
    std::filesystem::path runtime() const { return scratch_.path() / "runtime"; }
    std::filesystem::path prefix() const { return scratch_.path() / "prefix"; }
    std::filesystem::path installedServer() const { return prefix() / "bin" / "rudodivo-server"; }
    std::filesystem::path installedWatchdog() const { return prefix() / "libexec" / "rudodivo" / "rudodivo-watchdog"; }

    // Starts Xvfb and, with `windowManager`, openbox on it; "" or what went
    // wrong. An openbox that ends at once because it could not open the
    // display Xvfb had just named (seen once, with other tests' X servers
    // starting and stopping beside it) is given a fresh X server.
    std::string startDisplay(bool windowManager)
    {
        constexpr int displayAttempts = 3;
        std::string failures;
        for (int attempt = 1; attempt <= displayAttempts; ++attempt) {
            if (!xvfb_.start("1280x720x24"))
                return "Xvfb did not start" + failures;
            if (!windowManager)
                return "";
            const WindowManagerStart started = startWindowManager();
            if (started == WindowManagerStart::running)
                return "";
            failures += "\n" + xvfb_.display() + ": " + readBytes(scratch_.path() / "openbox.out");
            if (started == WindowManagerStart::stalled)
                break;
            xvfb_.stop();
        }
        return "openbox did not start:" + failures;
    }

    enum class WindowManagerStart {
        running,  // it named its check window on the root
        ended,    // it ended without doing so
        stalled,  // it still runs without having done so
    };

    WindowManagerStart startWindowManager()
    {
        std::filesystem::remove(scratch_.path() / "openbox.out");
        if (!windowManager_.spawn(
                {findProgram("openbox"), "--sm-disable"},
                {"DISPLAY=" + display(), "HOME=" + home().string(), "XDG_CONFIG_HOME=" + configHome().string()},
                (scratch_.path() / "openbox.out").string()))
            return WindowManagerStart::ended;
        const auto named = [&] {
            return windowProperty(display(), "root", "_NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
        };
        eventually([&] { return named() || !windowManager_.running(); }, launchPatience, pollInterval);
        if (named())
            return WindowManagerStart::running;
        return windowManager_.running() ? WindowManagerStart::stalled : WindowManagerStart::ended;
    }

    std::vector<std::string> environment() const
    {
        return {"DISPLAY=" + display(), "QT_QPA_PLATFORM=xcb", "HOME=" + home().string(),
                "XDG_CONFIG_HOME=" + configHome().string(), "XDG_DATA_HOME=" + (scratch_.path() / "data").string(),
                "XDG_CACHE_HOME=" + (scratch_.path() / "cache").string(),
                "XDG_STATE_HOME=" + (scratch_.path() / "state").string(), "XDG_RUNTIME_DIR=" + runtime().string(),
                // No session bus: without an address libdbus forks a
                // launcher on first use, and a child forked from a
                // process under AddressSanitizer can hang in its
                // allocator, leaving the tray check waiting for ever.
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime() / "no-session-bus").string(), "KORVEL_TICK_RT=off"};
    }

    // A hard link where the build and the scratch folder share a file
    // system, else a copy (never a symbolic link: the server finds the
    // watchdog beside its own resolved path).
    static void install(const std::string& from, const std::filesystem::path& to)
    {
        std::error_code linkFailed;
        std::filesystem::create_hard_link(from, to, linkFailed);
        if (linkFailed)
            std::filesystem::copy_file(from, to);
    }

    static std::vector<pid_t> processesRunning(const std::filesystem::path& executable)
    {
        std::vector<pid_t> pids;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::error_code unreadable;
            if (std::filesystem::read_symlink(entry.path() / "exe", unreadable) == executable)
                pids.push_back(static_cast<pid_t>(std::stol(name)));
        }
        return pids;
    }

    // Ends every process running `executable`: SIGTERM, SIGKILL after 5 s.
    static void endAll(const std::filesystem::path& executable)
    {
        for (pid_t pid : processesRunning(executable))
            ::kill(pid, SIGTERM);
        if (!eventually([&] { return processesRunning(executable).empty(); }, std::chrono::seconds(5), pollInterval))
            for (pid_t pid : processesRunning(executable))
                ::kill(pid, SIGKILL);
    }

    ScratchDirectory scratch_;
    XvfbServer xvfb_;
    ChildProcess windowManager_;
    ChildProcess server_;
    std::string mainWindow_;
};

}  // namespace rudodivo::testing
