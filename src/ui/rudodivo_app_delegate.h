#pragma once

// The admin application's delegate: it holds the shell around the one
// server model for the life of the process. Made once by main; its launch
// set-up runs exactly once (queued on the event loop when it is made, and
// asked for again when the application has finished launching): the crash
// watchdog's autostart state is journalled (or armed), the application
// icon set, the main window shown, the menu installed (tray or menu bar)
// and the screen observer that keeps the window fitted to its screen. The
// window's taskbar entry follows the model's showsTaskbarEntry.
//
// It also turns requests into the shell's actions: the menu's commands,
// quitting (the QuitFlow), a stop without questions (SIGTERM, the session
// ending), configuration documents (the first "kvrudodivo" one is
// restored, after showing the window) and a second launch's request.
//
// The window's frame is saved half a second after it last moved or changed
// size, and once more when a quit finishes. Without a tray, minimising
// leaves the window in the taskbar; with one, it hides it. A double click
// on the window's title band follows the desktop's title-bar preference,
// read again each time the window is brought forward (title_bar_action.h).
//
// Main thread. The model and the quit steps outlive the delegate.

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/cancellable_task.h"
#include "platform/executor.h"
#include "ui/desktop_title_bar_reader.h"
#include "ui/main_window.h"
#include "ui/quit_flow.h"
#include "ui/settings_root_view.h"
#include "ui/shell_links.h"
#include "ui/shell_menu.h"
#include "ui/shell_model.h"

class QSettings;

namespace rudodivo::ui {

class AboutWindowController;

struct AppDelegateOptions {
    ShellLinks links = ShellLinks::defaults();
    QString version;
    AdminPageFactory pages = placeholderPage;
    std::function<void()> beep;  // the desktop's beep when empty
    // The page the window opens on (the "page" user default, read once).
    AdminPage initialPage = AdminPage::general;
    bool useTray = false;  // a tray icon; else the window's menu bar
    // Where the window's frame and the double-click action are kept; QSettings() when null. Outlives the delegate.
    QSettings* settings = nullptr;
    // Where the desktop's title-bar double-click preference is read, again
    // each time showMainWindow brings the window forward (none read when it
    // names no known desktop).
    TitleBarPreferenceSources titleBarSources;
    // Opens a web page (openWebPage when empty).
    std::function<void(const QString& address)> openPage;
    // Ends the application after a finished quit (QCoreApplication::exit(0)
    // when empty).
    std::function<void()> exitApplication;
    // Runs the delay of the frame's save; the Qt event loop when null.
    // Outlives the delegate.
    MainExecutor* executor = nullptr;
};

class RudodivoAppDelegate : public QObject {
    Q_OBJECT
public:
    // A drag or a resize moves the window many times: its frame is written
    // once, this long after the last change.
    static constexpr std::chrono::milliseconds frameSaveDelay{500};

    static constexpr const char* appName = "Korvel Rudodivo Server";
    static constexpr const char* tagline = "Broadcast Rudodivo Over IP";
    static constexpr const char* approvalMessage =
        "Crash recovery requires approval in the desktop's Startup Applications settings";
    static constexpr const char* statusUnavailableMessage = "Crash recovery status is unavailable";
    static constexpr const char* armedMessage = "Automatic crash recovery enabled";
    static constexpr const char* armFailedPrefix = "Crash recovery could not be enabled: ";

    RudodivoAppDelegate(ShellModel& model, QuitSteps& quitSteps, AppDelegateOptions options, QObject* parent = nullptr);
    ~RudodivoAppDelegate() override;

    // The application has finished launching: runs the launch set-up if the
    // queued run has not yet.
    void applicationDidFinishLaunching();
    bool launchSetupCompleted() const { return launchSetupCompleted_; }

    // Makes the main window on first use, fits it to its screen and brings
    // it to the front, active.
    void showMainWindow();
    // Brings the main window to the front and gives it the keyboard when
    // it is shown; nothing otherwise.
    void raiseMainWindow();
    void openAboutWindow();
    // Runs a command of the menu.
    void run(TrayCommand command);

    QuitFlow::Reply requestQuit();
    void requestStop();

    // Restores the first configuration document among `paths` (after
    // showing the window); nothing when none is one.
    void openDocuments(const std::vector<std::string>& paths);
    // A second launch: its documents, or when it names none, the window.
    void handleSecondLaunch(const std::vector<std::string>& documents);

    RudodivoMainWindow* mainWindow() const { return mainWindow_; }
    SettingsRootView* rootView() const { return rootView_; }
    ShellMenu* menu() const { return menu_.get(); }
    AboutWindowController* aboutController() const { return about_.get(); }
    QuitFlow& quitFlow() { return quitFlow_; }
    int mainWindowsMade() const { return mainWindowsMade_; }

private:
    void completeLaunchSetup();
    void journalCrashRecovery();
    void observeScreens();
    void fitMainWindow();
    RudodivoMainWindow* createMainWindow();
    void refresh();
    QSettings& settings();
    void finishQuit(bool quit);
    void scheduleFrameSave();
    void saveFrame();

    ShellModel& model_;
    AppDelegateOptions options_;
    std::unique_ptr<QSettings> ownSettings_;
    std::unique_ptr<MainExecutor> ownExecutor_;
    CancellableTask frameSave_;
    QuitFlow quitFlow_;
    DesktopTitleBarReader titleBarReader_;
    QPointer<RudodivoMainWindow> mainWindow_;
    SettingsRootView* rootView_ = nullptr;
    std::unique_ptr<ShellMenu> menu_;
    std::unique_ptr<AboutWindowController> about_;
    bool launchSetupCompleted_ = false;
    int mainWindowsMade_ = 0;
    // Expires with the delegate: the arming completion holds it weakly.
    std::shared_ptr<RudodivoAppDelegate*> lifetime_;
};

}  // namespace rudodivo::ui
