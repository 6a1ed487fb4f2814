/*
 * Ties the shell model, main window, menus and quit steps into one running application. Launch
 * setup runs once: it makes the window, then the menu that is installed on it, and starts watching
 * the screens. From then on model changes come in through refresh() and menu commands through
 * run(), while quit requests go to quitFlow_, whose result returns in finishQuit(). Window, root
 * view and menu are made late, so methods that can run earlier test for null. Calls put off with
 * zero timers are bound to this object and are dropped when it is destroyed.
 */
#include "ui/rudodivo_app_delegate.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTimer>

#include "ui/about_window_controller.h"
#include "ui/config_document.h"
#include "ui/qt_main_executor.h"
#include "ui/window_centering.h"
#include "ui/window_metrics.h"

namespace rudodivo::ui {

// titleBarReader_ is built from options_, not from the moved-from parameter, so options_ has to be
// declared before it in the class.
RudodivoAppDelegate::RudodivoAppDelegate(ShellModel& model, QuitSteps& quitSteps, AppDelegateOptions options,
                                         QObject* parent)
    : QObject(parent),
      model_(model),
      options_(std::move(options)),
      quitFlow_(
          quitSteps, [this](std::function<void()> work) { QTimer::singleShot(0, this, std::move(work)); },
          [this](bool quit) { finishQuit(quit); }),
      titleBarReader_(options_.titleBarSources),
      lifetime_(std::make_shared<RudodivoAppDelegate*>(this))
{
    // options_.settings stays null in this case and settings() falls back to ownSettings_; the
    // executor below is instead written back into options_, so later code uses that pointer alone.
    if (options_.settings == nullptr)
        ownSettings_ = std::make_unique<QSettings>();
    if (options_.executor == nullptr) {
        ownExecutor_ = std::make_unique<QtMainExecutor>();
        options_.executor = ownExecutor_.get();
    }
    if (!options_.openPage)
        options_.openPage = [](const QString& address) { openWebPage(address); };
    if (!options_.exitApplication)
        options_.exitApplication = [] { QCoreApplication::exit(0); };
    model_.setOnChange([this] { refresh(); });
    // Launch setup also runs from the event loop, so it happens without a call to
    // applicationDidFinishLaunching(); whichever comes first does the work.
    QTimer::singleShot(0, this, [this] { completeLaunchSetup(); });
}

RudodivoAppDelegate::~RudodivoAppDelegate()
{
    // The model's callback and the delayed save both capture this object, so they are detached
    // first. A pending save is dropped, not written; finishQuit() has stored the frame on a normal
    // quit. The window was made without a parent and is deleted here.
    model_.setOnChange({});
    frameSave_.cancel();
    delete mainWindow_.data();
}

QSettings& RudodivoAppDelegate::settings()
{
    return options_.settings != nullptr ? *options_.settings : *ownSettings_;
}

void RudodivoAppDelegate::applicationDidFinishLaunching()
{
    completeLaunchSetup();
}

void RudodivoAppDelegate::completeLaunchSetup()
{
    if (launchSetupCompleted_)
        return;
    // Set before the work, so a second call arriving during the steps below returns at once.
    launchSetupCompleted_ = true;
    journalCrashRecovery();
    // Has to come before the icon and menu lines, which dereference the window it creates.
    showMainWindow();
    // The window's own icon (taskbar, switcher); the application-wide one
    // stays as it is, so alerts keep their own look.
    mainWindow_->setWindowIcon(ShellMenu::trayIcon());
    menu_ = std::make_unique<ShellMenu>([this](TrayCommand command) { run(command); });
    menu_->install(*mainWindow_, options_.useTray);
    // Hidden, the window comes back only through the tray.
    mainWindow_->setHidesWhenMinimised(menu_->usesTray());
    // refresh() passes over the menu while there is none, so a new menu is given the current flags
    // here.
    menu_->showFlags(model_.flags());
    observeScreens();
}

void RudodivoAppDelegate::journalCrashRecovery()
{
    const auto journal = [this](LogTone tone, const std::string& message) {
        model_.appendLog(LogCategory::configuration, "CONFIG", tone, message);
    };
    // The first two statuses are only journalled. The other three go on to arming, including
    // `enabled`.
    switch (model_.crashRecoveryStatus()) {
    case CrashRecoveryStatus::requiresApproval:
        journal(LogTone::amber, approvalMessage);
        return;
    case CrashRecoveryStatus::unavailable:
        journal(LogTone::amber, statusUnavailableMessage);
        return;
    case CrashRecoveryStatus::notRegistered:
    case CrashRecoveryStatus::enabled:
    case CrashRecoveryStatus::notFound:
        break;
    }
    // The outcome may arrive after the delegate is gone; lifetime_ has then gone with it and
    // lock() gives null. The lock keeps only the boxed pointer alive, not the delegate, so the
    // outcome has to arrive on the thread that destroys the delegate.
    std::weak_ptr<RudodivoAppDelegate*> alive = lifetime_;
    model_.armCrashRecovery([alive](CrashRecoveryArming outcome) {
        const std::shared_ptr<RudodivoAppDelegate*> self = alive.lock();
        if (!self)
            return;
        // An outcome with neither an error nor a new registration writes nothing to the log.
        if (outcome.error) {
            (*self)->model_.appendLog(LogCategory::configuration, "CONFIG", LogTone::red,
                                      std::string(armFailedPrefix) + *outcome.error);
        } else if (outcome.registered) {
            (*self)->model_.appendLog(LogCategory::configuration, "CONFIG", LogTone::neutral, armedMessage);
        }
    });
}

// Runs once, under the guard in completeLaunchSetup(); a second run would connect each screen
// twice.
void RudodivoAppDelegate::observeScreens()
{
    const auto watch = [this](QScreen* screen) {
        connect(screen, &QScreen::availableGeometryChanged, this, &RudodivoAppDelegate::fitMainWindow);
    };
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    // `watch` is captured by copy because the local one ends with this function, while screens can
    // be added much later.
    connect(qApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen* screen) {
        watch(screen);
        fitMainWindow();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, [this] {
        // After the window has moved to a remaining screen.
        QTimer::singleShot(0, this, &RudodivoAppDelegate::fitMainWindow);
    });
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, &RudodivoAppDelegate::fitMainWindow);
}

void RudodivoAppDelegate::fitMainWindow()
{
    // Deferred calls can land here after the window was hidden or destroyed, hence both tests.
    if (mainWindow_ != nullptr && mainWindow_->isVisible())
        fitWindow(*mainWindow_);
}

void RudodivoAppDelegate::showMainWindow()
{
    if (mainWindow_ == nullptr)
        mainWindow_ = createMainWindow();
    // Clears only the minimised bit, so a window that was maximised before comes back maximised.
    if (mainWindow_->isMinimized())
        mainWindow_->setWindowState(mainWindow_->windowState() & ~Qt::WindowMinimized);
    // The desktop's preference may have changed since it was last read.
    titleBarReader_.refresh();
    // Read before show(), after which it could no longer tell a newly shown window from one
    // already on screen.
    const bool shown = mainWindow_->isVisible();
    mainWindow_->show();
    // A window shown now is fitted at its first expose, with its frame.
    if (shown)
        fitWindow(*mainWindow_);
    raiseMainWindow();
}

void RudodivoAppDelegate::raiseMainWindow()
{
    if (mainWindow_ == nullptr || !mainWindow_->isVisible())
        return;
    mainWindow_->raise();
    mainWindow_->activateWindow();
}

RudodivoMainWindow* RudodivoAppDelegate::createMainWindow()
{
    ++mainWindowsMade_;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize available = screen != nullptr ? screen->availableGeometry().size() : QSize();
    const QSize minimum =
        screen != nullptr ? clampedContentSize(minimumContentDesign, available) : minimumContentDesign;
    const QSize initial =
        screen != nullptr ? clampedContentSize(initialContentDesign, available) : initialContentDesign;

    // The function is evaluated at each call, so it uses the preference last read by
    // titleBarReader_.refresh() and the current settings.
    auto* window = new RudodivoMainWindow([this] { return titleBarAction(settings(), titleBarReader_.preference()); });
    window->setWindowTitle(QString::fromLatin1(appName));
    // refresh() reaches only an existing window, so a new one takes the flag here.
    window->setTaskbarEntryShown(model_.flags().showsTaskbarEntry);
    // The window manager's frame is known only after the window is shown:
    // fitted again with it, once the event at hand is handled.
    window->setOnFrameChange([this] { QTimer::singleShot(0, this, &RudodivoAppDelegate::fitMainWindow); });
    SettingsRootView::Options frame{options_.version, options_.links.makerPage, options_.pages, options_.beep};
    rootView_ = new SettingsRootView(model_, options_.initialPage, std::move(frame));
    // The window takes ownership of its central widget, so the root view is destroyed with it.
    window->setCentralWidget(rootView_);
    // This size stands when no stored frame can be restored; the window is then centred with it.
    window->resize(initial);

    // The window's own shortcuts; the menus only show them.
    auto* settingsAction = new QAction(QStringLiteral("Settings…"), window);
    settingsAction->setShortcut(QKeySequence(QString::fromLatin1(settingsShortcut)));
    connect(settingsAction, &QAction::triggered, this, &RudodivoAppDelegate::showMainWindow);
    auto* quitAction = new QAction(QStringLiteral("Quit Korvel Rudodivo Server"), window);
    quitAction->setShortcut(QKeySequence(QString::fromLatin1(quitShortcut)));
    connect(quitAction, &QAction::triggered, this, [this] { requestQuit(); });
    window->addAction(settingsAction);
    window->addAction(quitAction);

    if (!window->restoreFrame(settings()))
        centerWindow(*window, nullptr);
    // After the frame: a restored window smaller than the minimum on this
    // screen (its frame took the rest) is not grown past it; the minimum
    // is settled with the frame when the window is fitted.
    window->setMinimumSize(minimum.boundedTo(window->size()));
    // Set last, so no geometry change made while the window is being built reaches
    // scheduleFrameSave() from within this method.
    window->setOnGeometryChange([this] { scheduleFrameSave(); });
    return window;
}

void RudodivoAppDelegate::openAboutWindow()
{
    // Made at the first request and kept, so later requests present the same controller again.
    if (about_ == nullptr)
        about_ = std::make_unique<AboutWindowController>(QString::fromLatin1(appName), QString::fromLatin1(tagline));
    about_->present(mainWindow_);
}

void RudodivoAppDelegate::run(TrayCommand command)
{
    switch (command) {
    case TrayCommand::none:
        break;
    case TrayCommand::about:
        openAboutWindow();
        break;
    case TrayCommand::settings:
        showMainWindow();
        break;
    case TrayCommand::saveConfiguration:
        model_.exportConfig();
        break;
    case TrayCommand::restoreConfiguration:
        model_.importConfig();
        break;
    case TrayCommand::manual:
        // openPage can be called without a test, since the constructor fills in a default when
        // none was given.
        options_.openPage(options_.links.manual);
        break;
    case TrayCommand::makerPage:
        options_.openPage(options_.links.makerPage);
        break;
    case TrayCommand::checkForUpdate:
        options_.openPage(options_.links.releasePage);
        break;
    case TrayCommand::checkPortStatus:
        model_.checkPortStatus();
        break;
    case TrayCommand::quit:
        // The reply is not needed here: a quit that goes on ends in finishQuit(), and a refused
        // one changes nothing.
        requestQuit();
        break;
    }
}

QuitFlow::Reply RudodivoAppDelegate::requestQuit()
{
    return quitFlow_.requestQuit();
}

void RudodivoAppDelegate::requestStop()
{
    quitFlow_.requestStop();
}

void RudodivoAppDelegate::finishQuit(bool quit)
{
    // Runs for both results, so a quit that was called off also brings the window and menu up to
    // date with the model.
    refresh();
    if (!quit)
        return;
    // Written before the exit, because a delayed save would need the event loop that is about to
    // end.
    saveFrame();
    options_.exitApplication();
}

void RudodivoAppDelegate::scheduleFrameSave()
{
    // Each change restarts the delay, so a drag made of many moves leads to one save,
    // frameSaveDelay after the last of them.
    frameSave_.cancel();
    frameSave_ = CancellableTask::after(*options_.executor, frameSaveDelay, [this] { saveFrame(); });
}

void RudodivoAppDelegate::saveFrame()
{
    // A save still waiting would only repeat the one made now.
    frameSave_.cancel();
    if (mainWindow_ != nullptr)
        mainWindow_->saveFrame(settings());
    // QSettings otherwise writes from the event loop at a later time; at quit that time may not
    // come.
    settings().sync();
}

void RudodivoAppDelegate::openDocuments(const std::vector<std::string>& paths)
{
    // Only one document is restored, however many paths are given. When none qualifies, the window
    // is not shown either.
    const std::optional<std::string> document = firstConfigDocument(paths);
    if (!document)
        return;
    showMainWindow();
    model_.restoreConfig(*document);
}

void RudodivoAppDelegate::handleSecondLaunch(const std::vector<std::string>& documents)
{
    // A launch with paths goes through openDocuments() alone, so one with no configuration
    // document among them leaves the window as it is.
    if (documents.empty())
        showMainWindow();
    else
        openDocuments(documents);
}

void RudodivoAppDelegate::refresh()
{
    // Read once, so the taskbar entry and the menu show the same state. The model may report a
    // change before launch setup, when window, root view and menu are still null.
    const ShellFlags flags = model_.flags();
    if (mainWindow_ != nullptr)
        mainWindow_->setTaskbarEntryShown(flags.showsTaskbarEntry);
    if (rootView_ != nullptr)
        rootView_->refresh();
    if (menu_ != nullptr)
        menu_->showFlags(flags);
}

}  // namespace rudodivo::ui
