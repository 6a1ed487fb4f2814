// rudodivo-server: the server application. With a display (and without
// --headless) it opens the admin window and the tray menu; without one, or
// with --headless, it runs headless on Qt Core. Either way the server model
// runs on Qt's event loop, starting the engine once the configuration in
// the data folder is loaded (recovery, identity, delay), writing its
// journal to the Logs folder and to standard output.
//
// Either way SIGTERM and SIGINT take the one stop path (the quit flow
// without questions): save what the model holds, trying a failed save
// again, stop the engine, write what the journal still owes and exit 0.
// With the window, a quit (Ctrl+Q, the tray's Quit) asks first, and the end
// of the desktop session stops as a signal does. A second launch with the
// window hands its request (show the window, or the configuration documents
// on its command line) to the running one and ends; a second server on the
// same data folder that cannot (headless, or another runtime folder) says
// why and exits 1. A closed standard output (a pipe whose reader left)
// costs the journal's mirror there only.

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QSessionManager>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "deployment/deployment_settings.h"
#include "platform/log.h"
#include "server_model_shell.h"
#include "server_quit_steps.h"
#include "server_runtime.h"
#include "stop_signals.h"
#include "ui/admin_pages.h"
#include "ui/design_file_choosers.h"
#include "ui/design_operator_dialogs.h"
#include "ui/design_palette.h"
#include "ui/instance_channel.h"
#include "ui/quit_flow.h"
#include "ui/rudodivo_app_delegate.h"
#include "ui/server_page_model.h"
#include "watchdog/server_lock.h"

namespace rudodivo {
namespace {

constexpr const char* usage =
    "usage: rudodivo-server [--headless] [DOCUMENT.kvrudodivo ...]\n"
    "Runs the server on the configuration in its data folder: with the admin window and tray menu where\n"
    "there is a display, else (and with --headless) headless, its journal on standard output. Documents\n"
    "name exported configurations for the window to open.\n";
// The exit status of a launch that finds another server on its data folder.
constexpr int alreadyRunningStatus = 1;
constexpr const char* alreadyRunningTitle = "Korvel Rudodivo Server Is Already Running";

struct LaunchArguments {
    bool headless = false;
    std::vector<std::string> documents;
};

// The lock the crash watchdog looks for; held until the process ends.
std::optional<ServerLock> takeServerLock(const DeploymentSettings& deployment)
{
    if (deployment.runtimeDirectory.empty()) {
        logLine(LogLevel::notice, "watchdog",
                "no XDG_RUNTIME_DIR (or not an absolute path): the crash watchdog cannot see this server");
        return std::nullopt;
    }
    ServerLock::Result result = ServerLock::acquire(deployment.runtimeDirectory.string());
    switch (result.status) {
    case ServerLockStatus::acquired:
        return std::move(result.lock);
    case ServerLockStatus::heldByAnother:
        logLine(LogLevel::error, "watchdog", "another server of this build already holds the server lock");
        break;
    case ServerLockStatus::unavailable:
        logLine(LogLevel::error, "watchdog", "the server lock is unavailable: " + result.error);
        break;
    }
    return std::nullopt;
}

// One server per data folder, whatever its runtime folder: the lock of the
// folder itself (made owner-only when missing), held until the process
// ends. Without it a second server would write the first one's
// configuration and journal. The lock, or why this launch must end (empty
// lock and empty text: the lock could not be taken, which is logged and
// let pass).
struct DataFolderLock {
    std::optional<ServerLock> lock;
    std::string refusal;
};

DataFolderLock takeDataFolderLock(const DeploymentSettings& deployment)
{
    DataFolderLock taken;
    try {
        AdminConfigStore(deployment.dataDirectory).createFolder();
    } catch (const std::exception& error) {
        logLine(LogLevel::error, "server", std::string("the data folder cannot be made: ") + error.what());
        return taken;
    }
    ServerLock::Result result = ServerLock::acquire(deployment.dataDirectory.string(), serverIdentifier);
    switch (result.status) {
    case ServerLockStatus::acquired:
        taken.lock = std::move(result.lock);
        break;
    case ServerLockStatus::heldByAnother:
        taken.refusal = "Another Korvel Rudodivo Server is running on the data folder " +
                        deployment.dataDirectory.string() + ". Stop it before starting this one.";
        break;
    case ServerLockStatus::unavailable:
        logLine(LogLevel::error, "server", "the data folder's lock is unavailable: " + result.error);
        break;
    }
    return taken;
}

void reportRefusal(const std::string& refusal)
{
    logLine(LogLevel::error, "server", refusal);
    std::fprintf(stderr, "rudodivo-server: %s\n", refusal.c_str());
}

int runHeadless(int argc, char** argv, const DeploymentSettings& deployment)
{
    QCoreApplication application(argc, argv);
    const DataFolderLock dataFolder = takeDataFolderLock(deployment);
    if (!dataFolder.refusal.empty()) {
        reportRefusal(dataFolder.refusal);
        return alreadyRunningStatus;
    }
    const std::optional<ServerLock> lock = takeServerLock(deployment);

    ServerRuntime runtime(deployment);
    ServerModel& model = runtime.model();
    PersistentJournal& journal = runtime.journal();
    // Without a window, the launch settings apply once loading has ended.
    model.state().isConfigLoading.observe([&model] {
        if (!model.state().isConfigLoading.get()) {
            model.applyLaunchLockArgument();
            model.reconcileLoginItem();
        }
    });

    ServerQuitSteps quitSteps(model);
    ui::QuitFlow quitFlow(
        quitSteps, [&application](std::function<void()> work) { QTimer::singleShot(0, &application, std::move(work)); },
        [](bool quit) {
            if (quit)
                QCoreApplication::quit();
        });
    StopSignals stopSignals([&](int) { quitFlow.requestStop(); });
    const int status = application.exec();
    model.stop();
    journal.flush();
    return status;
}

int runWindowed(int argc, char** argv, const DeploymentSettings& deployment, const std::vector<std::string>& documents)
{
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Korvel"));
    QApplication::setApplicationName(QStringLiteral("Korvel Rudodivo Server"));
    QApplication::setApplicationVersion(QStringLiteral(RUDODIVO_VERSION));
    // Closing or hiding the window leaves the server running.
    QApplication::setQuitOnLastWindowClosed(false);

    // A second launch hands its request to the first and ends.
    const QString runtimeFolder = QString::fromLocal8Bit(deployment.runtimeDirectory.c_str());
    if (!runtimeFolder.isEmpty() &&
        ui::InstanceChannel::forward(runtimeFolder, ui::InstanceChannel::request(documents, QDir::currentPath()))) {
        return 0;
    }
    ui::RudodivoAppDelegate* delegate = nullptr;
    ui::InstanceChannel instances([&delegate](std::vector<std::string> forwarded) {
        if (delegate != nullptr)
            delegate->handleSecondLaunch(forwarded);
    });
    if (runtimeFolder.isEmpty() || !instances.listen(runtimeFolder)) {
        logLine(LogLevel::notice, "server",
                "no instance socket: a second launch will not find this one (" + instances.error().toStdString() + ")");
    }
    ui::applyDesign(application);

    ui::DesignOperatorDialogs dialogs;
    const DataFolderLock dataFolder = takeDataFolderLock(deployment);
    if (!dataFolder.refusal.empty()) {
        reportRefusal(dataFolder.refusal);
        dialogs.presentWarning(alreadyRunningTitle, dataFolder.refusal);
        return alreadyRunningStatus;
    }
    const std::optional<ServerLock> lock = takeServerLock(deployment);

    ui::DesignFileChoosers fileChoosers;
    ServerShellHooks hooks;
    hooks.beep = [] { QApplication::beep(); };
    hooks.dialogs = &dialogs;
    hooks.fileChoosers = &fileChoosers;
    hooks.raiseMainWindow = [&delegate] {
        if (delegate != nullptr)
            delegate->raiseMainWindow();
    };
    ServerRuntime runtime(deployment, std::move(hooks));
    ServerModel& model = runtime.model();
    ServerModelShell shell(model, dialogs, runtime.crashRecovery());
    ui::ServerPageModel pageModel(model, dialogs, [] { QApplication::beep(); });
    ServerQuitSteps quitSteps(model, &dialogs, &runtime.crashRecovery(), [] { QApplication::beep(); });

    QSettings settings;
    ui::AppDelegateOptions options;
    options.links = ui::ShellLinks::read(settings);
    options.version = QApplication::applicationVersion();
    options.useTray = QSystemTrayIcon::isSystemTrayAvailable();
    options.initialPage = ui::initialAdminPage(runtime.defaults().string(ui::adminPageSettingKey));
    options.pages = ui::adminPages(pageModel);
    options.titleBarSources.currentDesktop = deployment.currentDesktop;
    options.titleBarSources.kwinConfig = deployment.configHome / "kwinrc";
    ui::RudodivoAppDelegate shellDelegate(shell, quitSteps, options);
    delegate = &shellDelegate;

    StopSignals stopSignals([&](int) { shellDelegate.requestStop(); });
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &shellDelegate,
                     [&](QSessionManager&) { shellDelegate.requestStop(); });
    QTimer::singleShot(0, &shellDelegate, [&] {
        shellDelegate.applicationDidFinishLaunching();
        shellDelegate.openDocuments(documents);
    });
    const int status = application.exec();
    // However the loop ended, nothing of the engine outlives it.
    model.stop();
    runtime.journal().flush();
    return status;
}

}  // namespace
}  // namespace rudodivo

int main(int argc, char** argv)
{
    // A write to a pipe or socket whose reader left fails with EPIPE
    // instead of ending the server: standard output read by `head`, a
    // console that hung up.
    std::signal(SIGPIPE, SIG_IGN);
    // Before any thread exists, so every thread inherits the mask.
    rudodivo::StopSignals::block();
    rudodivo::LaunchArguments launch;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--headless") {
            launch.headless = true;
        } else if ((argument == "--help" || argument == "-h") && argc == 2) {
            std::fputs(rudodivo::usage, stdout);
            return 0;
        } else if (argument.rfind("-", 0) == 0) {
            std::fprintf(stderr, "rudodivo-server: unknown option %s\n%s", argument.c_str(), rudodivo::usage);
            return 2;
        } else {
            launch.documents.push_back(argument);
        }
    }
    // The one reading of the environment, before any thread exists.
    const rudodivo::DeploymentSettings deployment = rudodivo::DeploymentSettings::fromEnvironment();
    rudodivo::setLogMirrorsToStderr(deployment.logToStderr);
    if (launch.headless || !deployment.windowSystem) {
        if (!launch.documents.empty()) {
            rudodivo::logLine(rudodivo::LogLevel::notice, "server",
                              "headless: configuration documents on the command line are not opened");
        }
        return rudodivo::runHeadless(argc, argv, deployment);
    }
    return rudodivo::runWindowed(argc, argv, deployment, launch.documents);
}
